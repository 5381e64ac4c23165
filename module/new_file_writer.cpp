/* Writing the new file of quorva_patch: a plain local file is replaced whole, by a
 * rename, so that no failure or crash can leave it torn. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "new_file_writer.h"

extern "C" {
#include "php_streams.h"
#include "main/streams/php_stream_plain_wrapper.h"
#include "fopen_wrappers.h"
// From PHP 8.4 the random extension's main header holds C that is not C++; its
// byte source has a header of its own.
#if PHP_VERSION_ID >= 80400
#include "ext/random/php_random_csprng.h"
#elif PHP_VERSION_ID >= 80200
#include "ext/random/php_random.h"
#else
#include "ext/standard/php_random.h"
#endif
}

#ifdef PHP_WIN32
#include <io.h>
#include <windows.h>
extern "C" {
#include "win32/ioutil.h"
}
#else
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#endif

#include <stdio.h>
#include <string.h>

namespace {

// Names a crash may leave behind are never looked at again; a name that is taken
// is simply drawn anew.
constexpr int NAME_ATTEMPTS = 16;
// At most this much of the name goes into the temporary name, leaving room in
// one path component (255 bytes on most systems) for what surrounds it.
constexpr size_t NAME_KEPT = 128;

enum class Outcome { done, in_place };

struct Written {
    Outcome outcome;
    NewFileResult result; // meaningful when done
};

Written done(NewFileResult result)
{
    return {Outcome::done, result};
}

Written in_place()
{
    return {Outcome::in_place, NEW_FILE_NOT_CREATED};
}

bool is_separator(char c)
{
#ifdef PHP_WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

/* Length of the directory part of an absolute path, its last separator included. */
size_t directory_length(const char *path)
{
    size_t length = strlen(path);
    while (length > 0 && !is_separator(path[length - 1])) {
        length--;
    }
    return length;
}

/* ".<name>.quorva-<16 hex digits>" in target's directory. The name is cut so that
 * the result stays within one path component's limit. False when it does not fit. */
bool temporary_name(const char *target, int attempt, char out[MAXPATHLEN])
{
    const size_t directory = directory_length(target);
    const char *name = target + directory;
    const size_t kept = strlen(name) < NAME_KEPT ? strlen(name) : NAME_KEPT;
    unsigned long long salt = 0;
    if (php_random_bytes_silent(&salt, sizeof salt) == FAILURE) {
        // Exclusive creation keeps a predictable name safe; it only collides more.
#ifdef PHP_WIN32
        const unsigned long long process = GetCurrentProcessId();
#else
        const unsigned long long process = static_cast<unsigned long long>(getpid());
#endif
        salt = (process << 8) + static_cast<unsigned>(attempt);
    }
    const int length =
        snprintf(out, MAXPATHLEN, "%.*s.%.*s.quorva-%016llx", static_cast<int>(directory), target,
                 static_cast<int>(kept), name, salt);
    return length > 0 && length < MAXPATHLEN;
}

#ifndef PHP_WIN32

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

/* The file whose name is replaced. */
struct Target {
    char path[MAXPATHLEN]; // absolute, with a symbolic link at the end resolved
    bool exists;
    struct stat status; // of the existing file
};

bool may_write(const char *path)
{
#ifdef AT_EACCESS
    return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
#else
    return access(path, W_OK) == 0;
#endif
}

/* A replacement would get its directory's default list, not the file's own. */
bool has_access_list(const char *path)
{
#ifdef __linux__
    return getxattr(path, "system.posix_acl_access", nullptr, 0) > 0;
#else
    (void)path;
    return false;
#endif
}

/* Finds the file that path names and whether it may be replaced. Whatever makes
 * that doubtful leaves the file to the stream layer, which writes it or fails as
 * it always did. */
bool replaceable_target(const char *path, Target *target)
{
    struct stat link_status;
    if (lstat(path, &link_status) != 0) {
        if (errno != ENOENT) {
            return false;
        }
        // A missing directory fails the creation below with the same message.
        snprintf(target->path, sizeof target->path, "%s", path);
        target->exists = false;
        return true;
    }
    if (S_ISLNK(link_status.st_mode)) {
        // A link that leads nowhere is followed by the stream layer, which creates
        // the file it names, as it always did.
        if (!realpath(path, target->path) || stat(target->path, &target->status) != 0) {
            return false;
        }
    } else {
        snprintf(target->path, sizeof target->path, "%s", path);
        target->status = link_status;
    }
    target->exists = true;
    // A count of 0 is a file another process has just replaced: the name is no
    // longer its, so it has no other name to keep.
    return S_ISREG(target->status.st_mode) && target->status.st_nlink <= 1 &&
           may_write(target->path) && !has_access_list(target->path);
}

bool write_all(int fd, const uint8_t *data, size_t size)
{
    constexpr size_t largest_write = size_t{1} << 30;
    while (size > 0) {
        const ssize_t written = write(fd, data, size < largest_write ? size : largest_write);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

int create_temporary(const char *target, char temporary[MAXPATHLEN])
{
    for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++) {
        if (!temporary_name(target, attempt, temporary)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // Private until it is complete and given its mode.
        const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

/* Gives the replacement the owner and group of the file it replaces, which the
 * system allows a user only for a group of their own, and root always. */
bool keep_ownership(int fd, const Target &target)
{
    struct stat fresh;
    if (fstat(fd, &fresh) != 0) {
        return false;
    }
    if (fresh.st_uid == target.status.st_uid && fresh.st_gid == target.status.st_gid) {
        return true;
    }
    return fchown(fd, target.status.st_uid, target.status.st_gid) == 0;
}

/* Makes the rename itself durable. A failure here is not reported: the name already
 * holds the complete new data, and a crash could at worst bring back the complete
 * old file. */
void sync_directory(const char *target)
{
    char directory[MAXPATHLEN];
    const size_t length = directory_length(target);
    snprintf(directory, sizeof directory, "%.*s",
             static_cast<int>(length > 1 ? length - 1 : length), target);
    const int fd = open(directory, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

Written replace(const char *path, const uint8_t *data, size_t size, unsigned int mode)
{
    Target target;
    if (!replaceable_target(path, &target)) {
        return in_place();
    }
    char temporary[MAXPATHLEN];
    const int fd = create_temporary(target.path, temporary);
    if (fd < 0) {
        // A path too long for the name beside it, or a file the process may write
        // in a directory it may not add to.
        if (errno == ENAMETOOLONG || (target.exists && (errno == EACCES || errno == EPERM))) {
            return in_place();
        }
        return done(NEW_FILE_NOT_CREATED);
    }
    if (target.exists && !keep_ownership(fd, target)) {
        close(fd);
        unlink(temporary);
        return in_place();
    }
    bool complete = write_all(fd, data, size);
    if (complete) {
        // Given after the write, which would clear set-user-ID and set-group-ID
        // bits given before it. A mode the system refuses is no failure, as for a
        // file written in place.
        (void)fchmod(fd, static_cast<mode_t>(mode & 07777));
        complete = fsync(fd) == 0;
    }
    // Some file systems (network ones) report a failed write only at the close.
    complete = close(fd) == 0 && complete;
    if (!complete || rename(temporary, target.path) != 0) {
        unlink(temporary);
        return done(NEW_FILE_NOT_WRITTEN);
    }
    sync_directory(target.path);
    return done(NEW_FILE_WRITTEN);
}

#else /* PHP_WIN32 */

php_stream *create_temporary(const char *target, char temporary[MAXPATHLEN])
{
    for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++) {
        if (!temporary_name(target, attempt, temporary)) {
            return nullptr;
        }
        php_stream *stream = host_open_quiet(temporary, "xb");
        zend_stat_t taken;
        if (stream || php_sys_lstat(temporary, &taken) != 0) {
            return stream;
        }
    }
    return nullptr;
}

bool move_over(const char *temporary, const char *target)
{
    wchar_t *from = php_win32_ioutil_any_to_w(temporary);
    wchar_t *to = php_win32_ioutil_any_to_w(target);
    const bool moved =
        from && to && MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    free(from);
    free(to);
    return moved;
}

/* Links and files with several names are written in place, like a file that is
 * read-only (which the system would not let a move replace). */
Written replace(const char *path, const uint8_t *data, size_t size, unsigned int mode)
{
    zend_stat_t status;
    if (php_sys_lstat(path, &status) == 0 &&
        (!S_ISREG(status.st_mode) || status.st_nlink > 1 || VCWD_ACCESS(path, W_OK) != 0)) {
        return in_place();
    }
    char temporary[MAXPATHLEN];
    php_stream *stream = create_temporary(path, temporary);
    if (!stream) {
        return done(NEW_FILE_NOT_CREATED);
    }
    const char *bytes = reinterpret_cast<const char *>(data);
    bool complete =
        size == 0 || php_stream_write(stream, bytes, size) == static_cast<ssize_t>(size);
    int fd = -1;
    complete =
        complete && php_stream_flush(stream) == 0 &&
        php_stream_cast(stream, PHP_STREAM_AS_FD, reinterpret_cast<void **>(&fd), 0) == SUCCESS &&
        _commit(fd) == 0;
    php_stream_close(stream);
    if (complete) {
        (void)VCWD_CHMOD(temporary, mode);
    }
    if (!complete || !move_over(temporary, path)) {
        (void)VCWD_UNLINK(temporary);
        return done(NEW_FILE_NOT_WRITTEN);
    }
    return done(NEW_FILE_WRITTEN);
}

#endif /* PHP_WIN32 */

} // namespace

NewFileResult write_new_file(const char *path, const uint8_t *data, size_t size,
                             unsigned int mode)
{
    const char *local_path = nullptr;
    char expanded[MAXPATHLEN];
    if (php_stream_locate_url_wrapper(path, &local_path, 0) != &php_plain_files_wrapper ||
        !expand_filepath(local_path, expanded)) {
        return host_write_new_file(path, data, size, mode);
    }
    // The stream layer checks open_basedir for what it opens; the direct calls here
    // must do so themselves.
    if (!host_path_allowed(expanded)) {
        return NEW_FILE_NOT_CREATED;
    }
    const Written written = replace(expanded, data, size, mode);
    return written.outcome == Outcome::in_place ? host_write_new_file(path, data, size, mode)
                                                : written.result;
}
