/* File handling shared by quorva_diff and quorva_patch. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "host_files.h"

extern "C" {
#include "php_streams.h"
#include "main/streams/php_stream_plain_wrapper.h"
#include "fopen_wrappers.h"
}

#ifndef PHP_WIN32
#include <sys/stat.h>
#endif

#include <string.h>

void *host_alloc_fallible(size_t size)
{
#ifdef ZEND_HAS_OOM
    return femalloc(size, 1);
#else
    return emalloc(size);
#endif
}

void *host_realloc_fallible(void *block, size_t size)
{
#ifdef ZEND_HAS_OOM
    return ferealloc(block, size, 1);
#else
    return erealloc(block, size);
#endif
}

bool host_memory_limited(void)
{
    // memory_limit=-1 is stored as -1, or as the largest value on hosts that keep it
    // unsigned.
    return PG(memory_limit) > 0 && PG(memory_limit) != ZEND_LONG_MAX;
}

bool host_out_of_memory(void)
{
#ifdef ZEND_HAS_OOM
    return ZEND_HAS_OOM();
#else
    return false;
#endif
}

bool host_path_allowed(const char *path)
{
    if (PG(open_basedir) && *PG(open_basedir) && strlen(path) >= MAXPATHLEN) {
        // The host would warn about the length even when asked to stay quiet; a path
        // that long cannot be checked, so it counts as outside.
        return false;
    }
    return php_check_open_basedir_ex(path, 0) == 0;
}

php_stream *host_open_quiet(const char *path, const char *mode)
{
    // The host's file opener warns about a local path outside open_basedir even when
    // asked for no warning, so such a path is refused here first, quietly.
    const char *local_path = nullptr;
    if (PG(open_basedir) && *PG(open_basedir) &&
        php_stream_locate_url_wrapper(path, &local_path, 0) == &php_plain_files_wrapper &&
        !host_path_allowed(local_path)) {
        return nullptr;
    }
    php_stream *stream = php_stream_open_wrapper_ex(path, mode, 0, nullptr, nullptr);
    if (stream) {
        stream->flags |= PHP_STREAM_FLAG_SUPPRESS_ERRORS;
    }
    return stream;
}

bool host_read_whole(const char *path, zend_string **contents)
{
    *contents = nullptr;
    php_stream *stream = host_open_quiet(path, "rb");
    if (!stream) {
        return false;
    }
    // Asked of the open stream, not of the path, so that it is the file being read
    // that is judged. Streams that cannot tell are read as they are.
    php_stream_statbuf status;
    if (php_stream_stat(stream, &status) == 0 && S_ISDIR(status.sb.st_mode)) {
        php_stream_close(stream);
        return false;
    }
    *contents = php_stream_copy_to_mem(stream, PHP_STREAM_COPY_ALL, 0);
    php_stream_close(stream);
    return true;
}

const uint8_t *host_contents_bytes(const zend_string *contents)
{
    static const uint8_t no_bytes[1] = {0};
    return contents ? reinterpret_cast<const uint8_t *>(ZSTR_VAL(contents)) : no_bytes;
}

int64_t host_contents_size(const zend_string *contents)
{
    return contents ? static_cast<int64_t>(ZSTR_LEN(contents)) : 0;
}

void host_release_contents(zend_string *contents)
{
    if (contents) {
        zend_string_release(contents);
    }
}

bool host_stat_local(const char *path, zend_stat_t *status)
{
    return host_path_allowed(path) && VCWD_STAT(path, status) == 0;
}

/* Changes the mode through the open stream when it is a plain local file, so that
 * it is the file just written that gets the mode even if the name is swapped
 * meanwhile. Returns false when the stream is not such a file and the mode must be
 * changed by name instead. */
static bool change_mode_of_open_file(php_stream *stream, unsigned int mode)
{
#ifdef PHP_WIN32
    (void)stream;
    (void)mode;
    return false;
#else
    if (stream->wrapper != &php_plain_files_wrapper || !php_stream_is(stream, PHP_STREAM_IS_STDIO)) {
        return false;
    }
    int fd = -1;
    if (php_stream_cast(stream, PHP_STREAM_AS_FD, reinterpret_cast<void **>(&fd), 0) != SUCCESS) {
        return false;
    }
    // The outcome is ignored, as for a change by name: the file is complete either way.
    (void)fchmod(fd, static_cast<mode_t>(mode & 07777));
    return true;
#endif
}

static void change_mode_by_path(const char *path, unsigned int mode)
{
    if (host_path_allowed(path)) {
        (void)VCWD_CHMOD(path, mode);
    }
}

NewFileResult host_write_new_file(const char *path, const uint8_t *data, size_t size,
                                  unsigned int mode)
{
    php_stream *stream = host_open_quiet(path, "wb");
    if (!stream) {
        return NEW_FILE_NOT_CREATED;
    }
    if (size > 0) {
        const ssize_t written = php_stream_write(stream, reinterpret_cast<const char *>(data), size);
        if (written < 0 || static_cast<size_t>(written) != size) {
            php_stream_close(stream);
            return NEW_FILE_NOT_WRITTEN;
        }
    }
    const bool mode_handled = change_mode_of_open_file(stream, mode);
    php_stream_close(stream);
    if (!mode_handled) {
        change_mode_by_path(path, mode);
    }
    return NEW_FILE_WRITTEN;
}
