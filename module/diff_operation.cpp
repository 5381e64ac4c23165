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
#include "diff_body.h"
#include "host_files.h"
#include "new_file_writer.h"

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

/* Has the engine write the body through the compressor and closes it, throwing
 * when either fails; returns true when both succeed. When the host refuses the engine's working memory, it ends the
 * request with its own error: the stream is dropped unfinished and nothing is
 * thrown. The host may also end the request by a long jump (a memory limit reached
 * at once, or a fatal error in a stream wrapper's script code while the file is
 * written, both on this thread); the compressor is then abandoned before the host
 * goes on, which joins its worker thread, so that no worker outlives the call, and
 * gives back libbz2's memory, which is not the host's to reclaim. The worker itself
 * never calls into the host. */
bool write_body(BodyCompressor *compressor, const uint8_t *old, int64_t old_size,
                const uint8_t *new_data, int64_t new_size)
{
    volatile bool compressor_open = true;
    volatile bool written = false;
    zend_try {
        DeltaSink sink = {compressor, host_alloc, host_release, body_compressor_sink_write};
        int32_t created = delta_create(old, old_size, new_data, new_size, &sink);
        if (created == 0) {
            // What the worker still holds of the body is compressed and written now,
            // so that a write error in it fails the body, as it does inline.
            created = body_compressor_end_body(compressor);
        }
        if (created != 0 && host_out_of_memory()) {
            diff_body_close(compressor, true);
            compressor_open = false;
        } else if (created != 0) {
            zend_throw_exception_ex(quorva_exception_ce, 0, "Failed to create diff data");
            diff_body_close(compressor, false);
            compressor_open = false;
        } else {
            const int error = diff_body_close(compressor, false);
            compressor_open = false;
            if (error != BZ_OK) {
                zend_throw_exception_ex(quorva_exception_ce, 0,
                                        "Failed to complete writing data to the diff file (bz2err=%d)", error);
            } else {
                written = true;
            }
        }
    } zend_catch {
        if (compressor_open) {
            diff_body_close(compressor, true);
        }
        zend_bailout();
    } zend_end_try();
    return written;
}

/* Writes the whole patch through the handle: the header, then the body. Throws and
 * returns false when anything fails (or returns false with the host's memory error
 * pending, as write_body does). */
bool write_patch(FILE *handle, const zend_string *old_contents, const zend_string *new_contents)
{
    const int64_t new_size = host_contents_size(new_contents);
    uint8_t header[PATCH_HEADER_SIZE];
    patch_header_write(new_size, header);
    if (fwrite(header, PATCH_HEADER_SIZE, 1, handle) != 1) {
        zend_throw_exception_ex(quorva_exception_ce, 0, "Failed to write header to the diff file");
        return false;
    }
    int bz_error = BZ_OK;
    BodyCompressor *compressor = diff_body_open(handle, new_size, &bz_error);
    if (!compressor) {
        if (!host_out_of_memory()) {
            zend_throw_exception_ex(quorva_exception_ce, 0,
                                    "Failed to prepare to write data to the diff file (bz2err=%d)", bz_error);
        }
        return false;
    }
    return write_body(compressor, host_contents_bytes(old_contents), host_contents_size(old_contents),
                      host_contents_bytes(new_contents), new_size);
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
    unsigned int new_mode = 0;
    if (!host_read_whole(new_file, &new_contents, &new_mode)) {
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

    // The patch carries the new file's bytes, so a diff file that did not exist gets
    // no permission bit the new file lacks, and only its owner's where the new
    // file's wrapper cannot tell its mode (compress.zlib:// over a private file). A
    // local diff file is written beside its name and replaces it only when complete:
    // a failure leaves it as it was, even when it is one of the inputs.
    const OutputMode mode = {false, 0, new_mode != 0 ? (new_mode & 0777) : 0600};
    OutputFile diff;
    if (!output_open(&diff, diff_file, mode)) {
        zend_throw_exception_ex(quorva_exception_ce, 0, "Cannot open the diff file \"%s\" in write mode", diff_file);
        host_release_contents(new_contents);
        host_release_contents(old_contents);
        return;
    }
    // The header is written to the stdio handle that the bzip2 writer then carries
    // on, so the body starts right behind it.
    FILE *diff_handle = output_stdio(&diff);
    if (!diff_handle) {
        zend_throw_exception_ex(quorva_exception_ce, 0, "Cannot open the diff file \"%s\" in write mode", diff_file);
        output_abandon(&diff);
        host_release_contents(new_contents);
        host_release_contents(old_contents);
        return;
    }
    // A fatal error while the patch is written (the memory limit, or a stream
    // wrapper's script) leaves the diff file as it was before the host goes on.
    // A diff file behind another wrapper is written through the host's streams, in a
    // quiet section: what they would warn about fails the patch instead.
    volatile bool written = false;
    volatile NewFileResult committed = NEW_FILE_NOT_WRITTEN;
    HostQuiet quiet;
    host_quiet_begin(&quiet);
    zend_try {
        written = write_patch(diff_handle, old_contents, new_contents);
        if (written) {
            committed = output_commit(&diff);
        }
    } zend_catch {
        host_quiet_end(&quiet);
        if (!written) {
            output_abandon(&diff, true);
        }
        zend_bailout();
    } zend_end_try();
    if (!host_quiet_end(&quiet) && written && !EG(exception) && committed == NEW_FILE_WRITTEN) {
        committed = NEW_FILE_NOT_WRITTEN;
    }
    if (!written) {
        output_abandon(&diff);
    } else {
        switch (committed) {
        case NEW_FILE_NOT_CREATED:
            zend_throw_exception_ex(quorva_exception_ce, 0, "Cannot open the diff file \"%s\" in write mode", diff_file);
            break;
        case NEW_FILE_NOT_WRITTEN:
            zend_throw_exception_ex(quorva_exception_ce, 0,
                                    "Failed to complete writing data to the diff file (bz2err=%d)", BZ_IO_ERROR);
            break;
        case NEW_FILE_WRITTEN:
            break;
        }
    }
    host_release_contents(new_contents);
    host_release_contents(old_contents);
}
