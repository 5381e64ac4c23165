/* Writing the files the functions produce: a plain local file is replaced whole, by
 * a rename, so that no failure or crash can leave it torn; anything else is written
 * in place through the stream layer. */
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

/* ".<name>.quorva-<16 hex digits>" for the last component name. The name is cut so
 * that the result stays within one path component's limit. */
void temporary_name(const char *name, int attempt, char *out, size_t out_size)
{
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
    snprintf(out, out_size, ".%.*s.quorva-%016llx", static_cast<int>(kept), name, salt);
}

/* The file descriptor of a stream that is a plain local file, or -1. */
int plain_descriptor(php_stream *stream)
{
#ifdef PHP_WIN32
    (void)stream;
    return -1;
#else
    if (stream->wrapper != &php_plain_files_wrapper || !php_stream_is(stream, PHP_STREAM_IS_STDIO)) {
        return -1;
    }
    int fd = -1;
    if (php_stream_cast(stream, PHP_STREAM_AS_FD, reinterpret_cast<void **>(&fd), 0) != SUCCESS) {
        return -1;
    }
    return fd;
#endif
}

/* Whether path names a local file that exists, as the in-place open will see it. */
bool local_file_exists(const char *path)
{
    const char *local_path = nullptr;
    zend_stat_t status;
    return php_stream_locate_url_wrapper(path, &local_path, 0) == &php_plain_files_wrapper &&
           host_stat_local(local_path, &status);
}

/* In place: the mode is changed only through the file actually opened, and only
 * when it is a regular file; a device or a pipe keeps its own. With final unset it
 * is the bits a new file keeps, given before any data reach it; with final set the
 * bits given at the end (after the write, which would clear set-user-ID and
 * set-group-ID bits given before it). A mode the system refuses is no failure: the
 * file is complete, with the mode the system gave it. */
void in_place_mode(OutputFile *out, bool final)
{
#ifdef PHP_WIN32
    if (final && out->mode.give) {
        const char *local_path = nullptr;
        if (php_stream_locate_url_wrapper(out->path, &local_path, 0) == &php_plain_files_wrapper &&
            host_path_allowed(local_path)) {
            (void)VCWD_CHMOD(local_path, out->mode.mode);
        }
    }
#else
    const int fd = plain_descriptor(out->stream);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    if (final && out->mode.give) {
        (void)fchmod(fd, static_cast<mode_t>(out->mode.mode & 07777));
    } else if (!final && !out->mode.give && !out->existed &&
               (status.st_mode & 07777 & ~out->mode.limit) != 0) {
        (void)fchmod(fd, static_cast<mode_t>(status.st_mode & out->mode.limit & 07777));
    }
#endif
}

bool open_in_place(OutputFile *out)
{
    out->existed = local_file_exists(out->path);
    out->stream = host_open_quiet(out->path, "wb");
    if (!out->stream) {
        return false;
    }
    in_place_mode(out, false);
    return true;
}

bool write_stream(php_stream *stream, const uint8_t *data, size_t size)
{
    if (size == 0) {
        return true;
    }
    const ssize_t written = php_stream_write(stream, reinterpret_cast<const char *>(data), size);
    return written >= 0 && static_cast<size_t>(written) == size;
}

/* Completes a file written in place; the close is checked, since some file systems
 * (network ones) report a failed write only there. */
NewFileResult commit_in_place(OutputFile *out)
{
    in_place_mode(out, true);
    php_stream *stream = out->stream;
    out->stream = nullptr;
    out->handle = nullptr;
    return php_stream_close(stream) == 0 ? NEW_FILE_WRITTEN : NEW_FILE_NOT_WRITTEN;
}

#ifndef PHP_WIN32

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

enum class Plan { replace, in_place, refuse };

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

/* A level of the system's fs.protected_* settings, as "/proc/sys/fs/protected_regular":
 * 0 where it has none. */
int protection_level(const char *name)
{
#ifdef __linux__
    FILE *setting = fopen(name, "re");
    if (!setting) {
        return 0;
    }
    int level = 0;
    if (fscanf(setting, "%d", &level) != 1) {
        level = 0;
    }
    fclose(setting);
    return level;
#else
    (void)name;
    return 0;
#endif
}

/* Whether the system would refuse this process an open for writing of the existing
 * regular file: in a sticky directory that others may write, a file that belongs
 * neither to this process's user nor to the directory's owner is not opened with
 * creation allowed, root included, so that nobody hands another user a file that
 * user then reads. */
bool open_for_writing_refused(const Target &target)
{
    char directory[MAXPATHLEN];
    const size_t length = directory_length(target.path);
    snprintf(directory, sizeof directory, "%.*s", static_cast<int>(length > 1 ? length - 1 : length),
             target.path);
    struct stat status;
    if (stat(directory, &status) != 0 || (status.st_mode & S_ISVTX) == 0 ||
        target.status.st_uid == status.st_uid || target.status.st_uid == geteuid()) {
        return false;
    }
    const int level = protection_level("/proc/sys/fs/protected_regular");
    return level >= 1 && ((status.st_mode & S_IWOTH) != 0 || (level >= 2 && (status.st_mode & S_IWGRP) != 0));
}

/* Whether the system's fs.protected_symlinks rule would refuse this process to
 * follow a symbolic link named in path: one in a sticky directory that others may
 * write, belonging neither to this process's user nor to the directory's owner.
 * The host resolves links itself before it opens a path, so the system's own check
 * never sees them; without this, a link planted in /tmp would hand root's output to
 * any file it names. */
bool planted_link_refused(const char *given)
{
    if (protection_level("/proc/sys/fs/protected_symlinks") < 1) {
        return false;
    }
    // A relative path is taken from the script's working directory, which a
    // thread-safe host keeps apart from the process's.
    char path[MAXPATHLEN];
    if (given[0] == '/') {
        snprintf(path, sizeof path, "%s", given);
    } else if (!VCWD_GETCWD(path, sizeof path) ||
               strlen(path) + 1 + strlen(given) >= sizeof path) {
        return false;
    } else {
        const size_t directory = strlen(path);
        snprintf(path + directory, sizeof path - directory, "/%s", given);
    }
    const size_t length = strlen(path);
    char prefix[MAXPATHLEN];
    for (size_t end = 1; end <= length; end++) {
        if (end < length && path[end] != '/') {
            continue;
        }
        memcpy(prefix, path, end);
        prefix[end] = '\0';
        struct stat link;
        if (lstat(prefix, &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid == geteuid()) {
            continue;
        }
        size_t directory = end;
        while (directory > 0 && prefix[directory - 1] != '/') {
            directory--;
        }
        if (directory == 0) {
            snprintf(prefix, sizeof prefix, ".");
        } else {
            prefix[directory > 1 ? directory - 1 : 1] = '\0';
        }
        struct stat status;
        if (stat(prefix, &status) == 0 && (status.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) &&
            status.st_uid != link.st_uid) {
            return true;
        }
    }
    return false;
}

/* Finds the file that path names and whether it may be replaced. Whatever makes
 * that doubtful leaves the file to the stream layer, which writes it or fails as
 * it always did. */
Plan plan_replacement(const char *path, Target *target)
{
    struct stat link_status;
    if (lstat(path, &link_status) != 0) {
        if (errno != ENOENT) {
            return Plan::in_place;
        }
        // A missing directory fails the creation below with the same message.
        snprintf(target->path, sizeof target->path, "%s", path);
        target->exists = false;
        return Plan::replace;
    }
    if (S_ISLNK(link_status.st_mode)) {
        // The host resolves links while it makes the path absolute, so this is a
        // link swapped in meanwhile: it is followed to the file it leads to.
        if (!realpath(path, target->path) || stat(target->path, &target->status) != 0) {
            return Plan::in_place;
        }
    } else {
        snprintf(target->path, sizeof target->path, "%s", path);
        target->status = link_status;
    }
    target->exists = true;
    // A count of 0 is a file another process has just replaced: the name is no
    // longer its, so it has no other name to keep.
    if (!S_ISREG(target->status.st_mode) || target->status.st_nlink > 1 || !may_write(target->path)) {
        return Plan::in_place;
    }
    return open_for_writing_refused(*target) ? Plan::refuse : Plan::replace;
}

/* Gives the replacement the owner and group of the file it replaces, which the
 * system allows a user only for a group of their own, and root always. */
bool keep_ownership(int fd, const struct stat &existing)
{
    struct stat fresh;
    if (fstat(fd, &fresh) != 0) {
        return false;
    }
    if (fresh.st_uid == existing.st_uid && fresh.st_gid == existing.st_gid) {
        return true;
    }
    return fchown(fd, existing.st_uid, existing.st_gid) == 0;
}

#ifdef __linux__
constexpr const char ACCESS_LIST[] = "system.posix_acl_access";

/* Copies one attribute of the file at path to fd; a link swapped in at path
 * meanwhile is not followed, so it cannot lend the replacement another file's
 * access list. The buffers here come from the process heap, not the request's
 * memory, so that the memory limit cannot end the request while the directory
 * beside the name exists. */
bool copy_attribute(const char *path, const char *name, int fd)
{
    const ssize_t size = lgetxattr(path, name, nullptr, 0);
    if (size < 0) {
        return false;
    }
    char *value = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
    if (!value) {
        return false;
    }
    const ssize_t read = lgetxattr(path, name, value, static_cast<size_t>(size));
    const bool copied = read >= 0 && fsetxattr(fd, name, value, static_cast<size_t>(read), 0) == 0;
    free(value);
    return copied;
}
#endif

/* Gives the replacement what a write in place would have left the file: its user.*
 * extended attributes and its access control list, or none where it has none (the
 * replacement would otherwise keep the one it got from its directory's default
 * list). Other attributes belong to the system (security labels) or are dropped by
 * any write (file capabilities). */
bool keep_attributes(int fd, const char *path)
{
#ifdef __linux__
    const ssize_t size = llistxattr(path, nullptr, 0);
    if (size < 0 && errno != ENOTSUP) {
        return false;
    }
    bool has_list = false;
    bool kept = true;
    if (size > 0) {
        char *names = static_cast<char *>(malloc(static_cast<size_t>(size)));
        const ssize_t listed = names ? llistxattr(path, names, static_cast<size_t>(size)) : -1;
        kept = listed >= 0;
        for (ssize_t at = 0; kept && at < listed; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
            const char *name = names + at;
            const bool is_list = strcmp(name, ACCESS_LIST) == 0;
            if (is_list || strncmp(name, "user.", 5) == 0) {
                kept = copy_attribute(path, name, fd);
                has_list = has_list || is_list;
            }
        }
        free(names);
    }
    if (kept && !has_list && fremovexattr(fd, ACCESS_LIST) != 0 && errno != ENODATA &&
        errno != ENOTSUP) {
        kept = false;
    }
    return kept;
#else
    (void)fd;
    (void)path;
    return true;
#endif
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

/* Removes the replacement and its private directory, and closes what is open. */
void drop_replacement(OutputFile *out)
{
    if (out->handle) {
        fclose(out->handle);
        out->handle = nullptr;
    }
    if (out->fd >= 0) {
        close(out->fd);
        out->fd = -1;
    }
    if (out->private_directory >= 0) {
        (void)unlinkat(out->private_directory, out->name, 0);
        close(out->private_directory);
        out->private_directory = -1;
        (void)unlinkat(out->directory, out->private_name, AT_REMOVEDIR);
    }
    if (out->directory >= 0) {
        close(out->directory);
        out->directory = -1;
    }
}

/* Makes a directory beside the name that only this process's user may enter, and
 * in it the new file, created as the stream layer would create one (its bits from
 * the umask or from the directory's default access list), since nobody else can
 * reach it there. errno tells why it failed. */
bool create_replacement(OutputFile *out, const Target &target)
{
    char directory[MAXPATHLEN];
    const size_t length = directory_length(target.path);
    snprintf(directory, sizeof directory, "%.*s", static_cast<int>(length > 1 ? length - 1 : length),
             target.path);
    if (strlen(target.path + length) >= sizeof out->name) {
        errno = ENAMETOOLONG;
        return false;
    }
    snprintf(out->name, sizeof out->name, "%s", target.path + length);
    out->directory = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out->directory < 0) {
        return false;
    }
    int made = -1;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && made != 0; attempt++) {
        temporary_name(out->name, attempt, out->private_name, sizeof out->private_name);
        made = mkdirat(out->directory, out->private_name, 0700);
        if (made != 0 && errno != EEXIST) {
            break;
        }
    }
    if (made != 0) {
        const int error = errno;
        drop_replacement(out);
        errno = error;
        return false;
    }
    out->private_directory =
        openat(out->directory, out->private_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (out->private_directory < 0 || fstat(out->private_directory, &status) != 0 ||
        status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
        // Not the directory just made: someone who may write the directory swapped it.
        if (out->private_directory < 0) {
            (void)unlinkat(out->directory, out->private_name, AT_REMOVEDIR);
        } else {
            close(out->private_directory);
            out->private_directory = -1;
        }
        drop_replacement(out);
        errno = EACCES;
        return false;
    }
    out->fd = openat(out->private_directory, out->name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out->fd < 0) {
        const int error = errno;
        drop_replacement(out);
        errno = error;
        return false;
    }
    return true;
}

/* Sets up the replacement of target, or says why there is none. */
Plan open_replacement(OutputFile *out, const Target &target)
{
    if (!create_replacement(out, target)) {
        // A file the process may write in a directory it may not add to.
        if (errno == ENAMETOOLONG || (target.exists && (errno == EACCES || errno == EPERM))) {
            return Plan::in_place;
        }
        return Plan::refuse;
    }
    out->existed = target.exists;
    if (target.exists) {
        out->existing_mode = target.status.st_mode;
        if (!keep_ownership(out->fd, target.status) || !keep_attributes(out->fd, target.path)) {
            drop_replacement(out);
            return Plan::in_place;
        }
    }
    return Plan::replace;
}

/* Gives the complete replacement its permission bits: the mode asked for, or the
 * replaced file's, or (for a file that did not exist) what it was created with
 * within the limit. */
void give_replacement_mode(const OutputFile *out)
{
    mode_t mode;
    if (out->mode.give) {
        mode = static_cast<mode_t>(out->mode.mode & 07777);
    } else if (out->existed) {
        mode = static_cast<mode_t>(out->existing_mode & 0777);
    } else {
        struct stat status;
        if (fstat(out->fd, &status) != 0 || (status.st_mode & 07777 & ~out->mode.limit) == 0) {
            return;
        }
        mode = static_cast<mode_t>(status.st_mode & out->mode.limit & 07777);
    }
    (void)fchmod(out->fd, mode);
}

/* Makes the rename itself durable. A failure here is not reported: the name already
 * holds the complete new data, and a crash could at worst bring back the complete
 * old file. */
void sync_directory(int directory)
{
    (void)fsync(directory);
}

/* Where the rename cannot replace the name (a mount point, as containers mount
 * single files; another file system; a file the system lets no one remove, such as
 * an append-only one), the complete replacement is copied into the name in place,
 * which then fails or succeeds as any write in place would. */
NewFileResult copy_in_place(OutputFile *out)
{
    const int source = openat(out->private_directory, out->name, O_RDONLY | O_CLOEXEC);
    drop_replacement(out);
    if (source < 0) {
        return NEW_FILE_NOT_WRITTEN;
    }
    if (!open_in_place(out)) {
        close(source);
        return NEW_FILE_NOT_CREATED;
    }
    constexpr size_t chunk = size_t{1} << 16;
    uint8_t *buffer = static_cast<uint8_t *>(malloc(chunk));
    bool copied = buffer != nullptr;
    while (copied) {
        const ssize_t got = read(source, buffer, chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        if (!write_stream(out->stream, buffer, static_cast<size_t>(got))) {
            copied = false;
            break;
        }
    }
    free(buffer);
    close(source);
    if (!copied) {
        php_stream_close(out->stream);
        out->stream = nullptr;
        return NEW_FILE_NOT_WRITTEN;
    }
    return commit_in_place(out);
}

NewFileResult commit_replacement(OutputFile *out)
{
    bool complete = true;
    if (out->handle) {
        complete = fclose(out->handle) == 0;
        out->handle = nullptr;
    }
    if (complete) {
        give_replacement_mode(out);
        complete = fsync(out->fd) == 0;
    }
    // Some file systems (network ones) report a failed write only at the close.
    complete = close(out->fd) == 0 && complete;
    out->fd = -1;
    if (!complete) {
        drop_replacement(out);
        return NEW_FILE_NOT_WRITTEN;
    }
    if (renameat(out->private_directory, out->name, out->directory, out->name) != 0) {
        if (errno == EBUSY || errno == EXDEV || errno == EPERM) {
            return copy_in_place(out);
        }
        drop_replacement(out);
        return NEW_FILE_NOT_WRITTEN;
    }
    sync_directory(out->directory);
    drop_replacement(out);
    return NEW_FILE_WRITTEN;
}

#endif /* !PHP_WIN32 */

void clear(OutputFile *out, const char *path, OutputMode mode)
{
    out->stream = nullptr;
    out->handle = nullptr;
    out->mode = mode;
    out->existed = false;
    out->path = path;
#ifndef PHP_WIN32
    out->existing_mode = 0;
    out->fd = -1;
    out->directory = -1;
    out->private_directory = -1;
    out->private_name[0] = '\0';
    out->name[0] = '\0';
#endif
}

} // namespace

bool output_open(OutputFile *out, const char *path, OutputMode mode)
{
    clear(out, path, mode);
#ifndef PHP_WIN32
    const char *local_path = nullptr;
    char expanded[MAXPATHLEN];
    if (php_stream_locate_url_wrapper(path, &local_path, 0) == &php_plain_files_wrapper &&
        expand_filepath(local_path, expanded)) {
        // The stream layer checks open_basedir for what it opens; the direct calls
        // here must do so themselves.
        if (!host_path_allowed(expanded) || planted_link_refused(local_path)) {
            return false;
        }
        Target target;
        Plan plan = plan_replacement(expanded, &target);
        if (plan == Plan::replace) {
            plan = open_replacement(out, target);
        }
        if (plan == Plan::refuse) {
            return false;
        }
        if (plan == Plan::replace) {
            return true;
        }
    }
#endif
    return open_in_place(out);
}

FILE *output_stdio(OutputFile *out)
{
    if (out->handle) {
        return out->handle;
    }
#ifndef PHP_WIN32
    if (!out->stream) {
        const int copy = dup(out->fd);
        if (copy >= 0) {
            out->handle = fdopen(copy, "wb");
            if (!out->handle) {
                close(copy);
            }
        }
        return out->handle;
    }
#endif
    FILE *handle = nullptr;
    if (php_stream_cast(out->stream, PHP_STREAM_AS_STDIO, reinterpret_cast<void **>(&handle), 0) == SUCCESS) {
        out->handle = handle;
    }
    return out->handle;
}

bool output_write(OutputFile *out, const uint8_t *data, size_t size)
{
#ifndef PHP_WIN32
    if (!out->stream) {
        return write_all(out->fd, data, size);
    }
#endif
    return write_stream(out->stream, data, size);
}

NewFileResult output_commit(OutputFile *out)
{
#ifndef PHP_WIN32
    if (!out->stream) {
        return commit_replacement(out);
    }
#endif
    return commit_in_place(out);
}

void output_abandon(OutputFile *out, bool bailing)
{
#ifndef PHP_WIN32
    if (!out->stream) {
        drop_replacement(out);
        return;
    }
#endif
    if (!bailing) {
        php_stream_close(out->stream);
    }
    out->stream = nullptr;
    out->handle = nullptr;
}

#ifdef PHP_WIN32

namespace {

php_stream *create_temporary(const char *target, char temporary[MAXPATHLEN])
{
    const size_t directory = directory_length(target);
    for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++) {
        char name[256];
        temporary_name(target + directory, attempt, name, sizeof name);
        if (snprintf(temporary, MAXPATHLEN, "%.*s%s", static_cast<int>(directory), target, name) >= MAXPATHLEN) {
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
 * read-only (which the system would not let a move replace). Returns false for
 * those. */
bool replace(const char *path, const uint8_t *data, size_t size, OutputMode mode, NewFileResult *result)
{
    zend_stat_t status;
    if (php_sys_lstat(path, &status) == 0 &&
        (!S_ISREG(status.st_mode) || status.st_nlink > 1 || VCWD_ACCESS(path, W_OK) != 0)) {
        return false;
    }
    char temporary[MAXPATHLEN];
    php_stream *stream = create_temporary(path, temporary);
    if (!stream) {
        *result = NEW_FILE_NOT_CREATED;
        return true;
    }
    const char *bytes = reinterpret_cast<const char *>(data);
    bool complete =
        size == 0 || php_stream_write(stream, bytes, size) == static_cast<ssize_t>(size);
    int fd = -1;
    complete =
        complete && php_stream_flush(stream) == 0 &&
        php_stream_cast(stream, PHP_STREAM_AS_FD, reinterpret_cast<void **>(&fd), 0) == SUCCESS &&
        _commit(fd) == 0;
    complete = php_stream_close(stream) == 0 && complete;
    if (complete && mode.give) {
        (void)VCWD_CHMOD(temporary, mode.mode);
    }
    if (!complete || !move_over(temporary, path)) {
        (void)VCWD_UNLINK(temporary);
        *result = NEW_FILE_NOT_WRITTEN;
        return true;
    }
    *result = NEW_FILE_WRITTEN;
    return true;
}

} // namespace

#endif /* PHP_WIN32 */

NewFileResult write_new_file(const char *path, const uint8_t *data, size_t size,
                             unsigned int old_mode)
{
    OutputMode mode = {false, 0, 0777};
    if (S_ISREG(old_mode)) {
        mode = {true, old_mode, 0};
    }
#ifdef PHP_WIN32
    const char *local_path = nullptr;
    char expanded[MAXPATHLEN];
    if (php_stream_locate_url_wrapper(path, &local_path, 0) == &php_plain_files_wrapper &&
        expand_filepath(local_path, expanded)) {
        if (!host_path_allowed(expanded)) {
            return NEW_FILE_NOT_CREATED;
        }
        NewFileResult result;
        if (replace(expanded, data, size, mode, &result)) {
            return result;
        }
    }
#endif
    OutputFile out;
    if (!output_open(&out, path, mode)) {
        return NEW_FILE_NOT_CREATED;
    }
    if (!output_write(&out, data, size)) {
        output_abandon(&out);
        return NEW_FILE_NOT_WRITTEN;
    }
    return output_commit(&out);
}
