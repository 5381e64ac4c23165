/* quorva_diff: writes a patch file that turns an old file into a new file. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_quorva.h"

extern "C" {
#include "zend_exceptions.h"
}

#include <bzlib.h>
#include <stdint.h>
#include <stdio.h>

#include "delta.h"
#include "host_files.h"

namespace {

/* DeltaSink alloc: the engine's working memory comes from the request's memory and
 * counts against its limit. */
void *host_alloc(uint64_t size)
{
#if SIZE_MAX < UINT64_MAX
    if (size > SIZE_MAX) {
        return host_alloc_fallible(SIZE_MAX);
    }
#endif
    return host_alloc_fallible(static_cast<size_t>(size));
}

void host_release(void *block)
{
    efree(block);
}

/* DeltaSink write: compresses the next piece of the body into the patch file. */
int32_t bzip2_sink_write(DeltaSink *sink, const uint8_t *bytes, int32_t length)
{
    int error = BZ_OK;
    BZ2_bzWrite(&error, sink->opaque, const_cast<uint8_t *>(bytes), length);
    return error == BZ_OK || error == BZ_STREAM_END ? 0 : -1;
}

/* Closes the writer, ending its stream, or dropping what it holds when abandon is
 * set; returns libbz2's error code of the close. A close that fails (as after a
 * write error on the handle) keeps the writer's memory, several MiB of the process
 * heap; the handle's error is then cleared and the writer dropped, which frees it. */
int close_writer(BZFILE *writer, FILE *handle, int abandon)
{
    int error = BZ_OK;
    BZ2_bzWriteClose(&error, writer, abandon, nullptr, nullptr);
    if (error != BZ_OK) {
        int ignored;
        clearerr(handle);
        BZ2_bzWriteClose(&ignored, writer, 1, nullptr, nullptr);
    }
    return error;
}

/* Has the engine write the body through the writer and closes the writer, throwing
 * when either fails. When the host refuses the engine's working memory, it ends the
 * request with its own error: the stream is dropped unfinished and nothing is
 * thrown. The host may also end the request by a long jump (a memory limit reached
 * at once, or a fatal error in a stream wrapper's script code while the file is
 * written); the writer's memory is not the host's to reclaim, so it is given back
 * before the host goes on. */
void write_body(BZFILE *writer, FILE *handle, const uint8_t *old, int64_t old_size,
                const uint8_t *new_data, int64_t new_size)
{
    volatile bool writer_open = true;
    zend_try {
        DeltaSink sink = {writer, host_alloc, host_release, bzip2_sink_write};
        const int32_t created = delta_create(old, old_size, new_data, new_size, &sink);
        if (created != 0 && host_out_of_memory()) {
            close_writer(writer, handle, 1);
            writer_open = false;
        } else if (created != 0) {
            zend_throw_exception_ex(quorva_exception_ce, 0, "Failed to create diff data");
            close_writer(writer, handle, 0);
            writer_open = false;
        } else {
            const int error = close_writer(writer, handle, 0);
            writer_open = false;
            if (error != BZ_OK) {
                zend_throw_exception_ex(quorva_exception_ce, 0,
                                        "Failed to complete writing data to the diff file (bz2err=%d)", error);
            }
        }
    } zend_catch {
        if (writer_open) {
            close_writer(writer, handle, 1);
        }
        zend_bailout();
    } zend_end_try();
}

} // namespace

PHP_FUNCTION(quorva_diff)
{
    char *old_file;
    size_t old_file_len;
    char *new_file;
    size_t new_file_len;
    char *diff_file;
    size_t diff_file_len;

    ZEND_PARSE_PARAMETERS_START(3, 3)
        Z_PARAM_PATH(old_file, old_file_len)
        Z_PARAM_PATH(new_file, new_file_len)
        Z_PARAM_PATH(diff_file, diff_file_len)
    ZEND_PARSE_PARAMETERS_END();

    // Both inputs are read whole and closed before the diff file is opened, so either
    // may be the diff file itself.
    zend_string *old_contents;
    if (!host_read_whole(old_file, &old_contents)) {
        zend_throw_exception_ex(quorva_exception_ce, 0, "Failed to open the old file \"%s\"", old_file);
        return;
    }
    zend_string *new_contents;
    if (!host_read_whole(new_file, &new_contents)) {
        zend_throw_exception_ex(quorva_exception_ce, 0, "Failed to open the new file \"%s\"", new_file);
        host_release_contents(old_contents);
        return;
    }
    // Reading passed the memory limit and the host ends the request with its own
    // error: the diff file is left alone.
    if (host_out_of_memory()) {
        host_release_contents(new_contents);
        host_release_contents(old_contents);
        return;
    }

    php_stream *diff_stream = host_open_quiet(diff_file, "wb");
    if (!diff_stream) {
        zend_throw_exception_ex(quorva_exception_ce, 0, "Cannot open the diff file \"%s\" in write mode", diff_file);
        host_release_contents(new_contents);
        host_release_contents(old_contents);
        return;
    }
    // The header is written to the stdio handle that the bzip2 writer then carries
    // on, so the body starts right behind it.
    FILE *diff_handle = nullptr;
    if (php_stream_cast(diff_stream, PHP_STREAM_AS_STDIO, reinterpret_cast<void **>(&diff_handle), 0) != SUCCESS) {
        zend_throw_exception_ex(quorva_exception_ce, 0, "Cannot open the diff file \"%s\" in write mode", diff_file);
        php_stream_close(diff_stream);
        host_release_contents(new_contents);
        host_release_contents(old_contents);
        return;
    }

    const int64_t new_size = host_contents_size(new_contents);
    uint8_t size_field[8];
    encode_int64(new_size, size_field);
    if (fwrite(PATCH_MAGIC, PATCH_MAGIC_SIZE, 1, diff_handle) != 1 ||
        fwrite(size_field, sizeof size_field, 1, diff_handle) != 1) {
        zend_throw_exception_ex(quorva_exception_ce, 0, "Failed to write header to the diff file");
        php_stream_close(diff_stream);
        host_release_contents(new_contents);
        host_release_contents(old_contents);
        return;
    }

    int bz_error = BZ_OK;
    BZFILE *writer = BZ2_bzWriteOpen(&bz_error, diff_handle, 9, 0, 0);
    if (!writer) {
        zend_throw_exception_ex(quorva_exception_ce, 0,
                                "Failed to prepare to write data to the diff file (bz2err=%d)", bz_error);
        php_stream_close(diff_stream);
        host_release_contents(new_contents);
        host_release_contents(old_contents);
        return;
    }
    write_body(writer, diff_handle, host_contents_bytes(old_contents), host_contents_size(old_contents),
               host_contents_bytes(new_contents), new_size);
    php_stream_close(diff_stream);
    host_release_contents(new_contents);
    host_release_contents(old_contents);
}
