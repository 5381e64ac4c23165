/* Local output files on POSIX systems. The path is walked once (path_walk.h); every
 * check is made on what the walk found, and the write goes to what was checked: a
 * new file in a private directory beside the name, renamed over it, or where that
 * cannot be, the name's own file opened again relative to the held directory,
 * without following a link, and accepted only when it is the file the walk found. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "local_output.h"

#if QUORVA_OUTPUT_POSIX
#include "file_metadata.h"
#include "protected_files.h"

extern "C" {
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

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

// Names a crash may leave behind are never looked at again; a name that is taken
// is simply drawn anew.
constexpr int NAME_ATTEMPTS = 16;
// At most this much of the name goes into the temporary name, leaving room in
// one path component (255 bytes on most systems) for what surrounds it.
constexpr size_t NAME_KEPT = 128;

enum class Plan { replace, in_place, refuse };

/* ".<name>.quorva-<16 hex digits>" for the last component name. */
void temporary_name(const char *name, int attempt, char *out, size_t out_size)
{
    const size_t kept = strlen(name) < NAME_KEPT ? strlen(name) : NAME_KEPT;
    unsigned long long salt = 0;
    if (php_random_bytes_silent(&salt, sizeof salt) == FAILURE) {
        // Exclusive creation keeps a predictable name safe; it only collides more.
        salt = (static_cast<unsigned long long>(getpid()) << 8) + static_cast<unsigned>(attempt);
    }
    snprintf(out, out_size, ".%.*s.quorva-%016llx", static_cast<int>(kept), name, salt);
}

/* path made absolute from the script's working directory, which a thread-safe host
 * keeps apart from the process's; links are left for the walk to meet. */
bool absolute_path(const char *path, char *out, size_t size)
{
    if (path[0] == '/') {
        return static_cast<size_t>(snprintf(out, size, "%s", path)) < size;
    }
    char directory[MAXPATHLEN];
    if (!VCWD_GETCWD(directory, sizeof directory)) {
        return false;
    }
    return static_cast<size_t>(snprintf(out, size, "%s/%s", directory, path)) < size;
}

/* Whether the place the walk found lies inside open_basedir. It is judged on the
 * path the walk took, every link resolved, by the host's rule for a path it has
 * resolved itself; nothing is looked up again, so a link swapped in after the walk
 * cannot change the answer. */
bool inside_open_basedir(const WalkedPath &target)
{
    if (!PG(open_basedir) || !*PG(open_basedir)) {
        return true;
    }
    char name[MAXPATHLEN];
    if (target.detached) {
        // A file held by the process (a pipe has no path): judged on its own path.
        if (target.canonical[0] != '/') {
            return false;
        }
        snprintf(name, sizeof name, "%s", target.canonical);
    } else {
        const bool at_root = strcmp(target.canonical, "/") == 0;
        if (static_cast<size_t>(snprintf(name, sizeof name, "%s/%s", at_root ? "" : target.canonical,
                                         target.name)) >= sizeof name) {
            return false;
        }
    }
    const size_t name_length = strlen(name);
    char *list = estrdup(PG(open_basedir));
    bool inside = false;
    char *next = list;
    while (!inside && next && *next) {
        char *entry = next;
        next = strchr(entry, DEFAULT_DIR_SEPARATOR);
        if (next) {
            *next++ = '\0';
        }
        if (!*entry) {
            continue;
        }
        // "." is the script's working directory, as the host takes it.
        char local[MAXPATHLEN];
        if (strcmp(entry, ".") != 0 || !VCWD_GETCWD(local, sizeof local)) {
            snprintf(local, sizeof local, "%s", entry);
        }
        char base[MAXPATHLEN + 1];
        if (!expand_filepath(local, base)) {
            continue;
        }
        size_t length = strlen(base);
        if (length == 0 || length + 1 >= sizeof base) {
            continue;
        }
        // An entry names a directory: the path must be it or lie below it.
        if (entry[strlen(entry) - 1] != '/' || base[length - 1] != '/') {
            base[length++] = '/';
            base[length] = '\0';
        }
        inside = strncmp(base, name, length) == 0 ||
                 (length == name_length + 1 && strncmp(base, name, name_length) == 0);
    }
    efree(list);
    return inside;
}

/* Decides, on what the walk found, how the name is written. Whatever makes a
 * replacement doubtful leaves the file to be written in place, which then opens it
 * or fails as a plain write would. */
Plan plan_for(const WalkedPath &target)
{
    if (!target.exists) {
        return Plan::replace;
    }
    // The system refuses such an open for writing, root included, so that nobody
    // hands another user a file that user then reads.
    if (creation_open_refused(target.directory_status, target.status)) {
        return Plan::refuse;
    }
    // A count of 0 is a file another process has just replaced: the name is no
    // longer its, so it has no other name to keep.
    if (target.detached || !S_ISREG(target.status.st_mode) || target.status.st_nlink > 1 || !may_write(target)) {
        return Plan::in_place;
    }
    return Plan::replace;
}

void close_if_open(int *fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

/* Closes the file written and, where it lies in the private directory beside the
 * name, removes it and that directory. The walked path, and the name's own file
 * where it is held, stay. */
void drop_file(LocalOutput *out)
{
    if (out->handle) {
        fclose(out->handle);
        out->handle = nullptr;
    }
    close_if_open(&out->fd);
    if (out->private_directory >= 0) {
        (void)unlinkat(out->private_directory, out->target.name, 0);
        close_if_open(&out->private_directory);
        (void)unlinkat(out->target.directory, out->private_name, AT_REMOVEDIR);
    }
}

/* Gives back everything; a name's own file held for writing in place is closed as
 * it stands. */
void release(LocalOutput *out)
{
    drop_file(out);
    close_if_open(&out->name_file);
    walked_path_release(&out->target);
}

/* Makes a directory beside the name that only this process's user may enter, and
 * in it the new file, created as a plain open would create one (its bits from the
 * umask or from the directory's default access list), since nobody else can reach
 * it there. errno tells why it failed. */
bool create_replacement(LocalOutput *out)
{
    const int directory = out->target.directory;
    int made = -1;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && made != 0; attempt++) {
        temporary_name(out->target.name, attempt, out->private_name, sizeof out->private_name);
        made = mkdirat(directory, out->private_name, 0700);
        if (made != 0 && errno != EEXIST) {
            break;
        }
    }
    if (made != 0) {
        return false;
    }
    out->private_directory = openat(directory, out->private_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (out->private_directory < 0 || fstat(out->private_directory, &status) != 0 || status.st_uid != geteuid() ||
        (status.st_mode & 077) != 0) {
        // Not the directory just made: someone who may write the directory swapped it.
        if (out->private_directory < 0) {
            (void)unlinkat(directory, out->private_name, AT_REMOVEDIR);
        } else {
            close_if_open(&out->private_directory);
        }
        errno = EACCES;
        return false;
    }
    out->fd = openat(out->private_directory, out->target.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out->fd < 0) {
        const int error = errno;
        drop_file(out);
        errno = error;
        return false;
    }
    return true;
}

/* Sets up the replacement, or says why there is none. Where the name's file is
 * to be written in place after all because its owner or attributes cannot be given
 * to a new file, the new file stays, to take the data until they are complete. */
Plan open_replacement(LocalOutput *out)
{
    if (!create_replacement(out)) {
        // A file the process may write in a directory it may not add to.
        if (errno == ENAMETOOLONG || (out->target.exists && (errno == EACCES || errno == EPERM))) {
            return Plan::in_place;
        }
        return Plan::refuse;
    }
    if (out->target.exists &&
        (!keep_ownership(out->fd, out->target) || !keep_attributes(out->fd, out->target))) {
        return Plan::in_place;
    }
    return Plan::replace;
}

/* In place, the mode is changed only through the file actually opened (fd), and
 * only when it is a regular file; a device or a pipe keeps its own. With final
 * unset it is the bits a new file keeps, given before any data reach it; with final
 * set the bits given at the end (after the write, which would clear set-user-ID and
 * set-group-ID bits given before it). A mode the system refuses is no failure: the
 * file is complete, with the mode the system gave it. */
void in_place_mode(const LocalOutput *out, int fd, bool final)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    if (final && out->mode.give) {
        (void)fchmod(fd, static_cast<mode_t>(out->mode.mode & 07777));
    } else if (!final && !out->mode.give && !out->target.exists && (status.st_mode & 07777 & ~out->mode.limit) != 0) {
        (void)fchmod(fd, static_cast<mode_t>(status.st_mode & out->mode.limit & 07777));
    }
}

/* Opens the name's own file for writing, relative to the directory the walk holds
 * and without following a link, and keeps it (as name_file) only when it is the
 * file the walk found there, or, where the walk found nothing, a file it creates
 * itself. Nothing in it is changed yet. */
bool open_name_file(LocalOutput *out)
{
    const WalkedPath &target = out->target;
    const int create = target.exists ? 0 : O_CREAT | O_EXCL;
    if (target.detached) {
        // Opened again through the process file system from the walk's own
        // descriptor, which holds exactly the file found.
        char held[64];
        snprintf(held, sizeof held, "/proc/self/fd/%d", target.file);
        out->name_file = open(held, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } else {
        out->name_file =
            openat(target.directory, target.name, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | create, 0666);
    }
    if (out->name_file < 0) {
        return false;
    }
    struct stat status;
    if (fstat(out->name_file, &status) != 0 || (target.exists && !same_file(status, target.status))) {
        close_if_open(&out->name_file);
        return false;
    }
    in_place_mode(out, out->name_file, false);
    return true;
}

/* Empties the name's own file where it is a regular one, as an open for writing
 * would. */
bool empty_name_file(const LocalOutput *out)
{
    struct stat status;
    return fstat(out->name_file, &status) == 0 && (!S_ISREG(status.st_mode) || ftruncate(out->name_file, 0) == 0);
}

/* Sets up a write in place. An existing regular file is written only once all of the
 * data stand complete in a new file beside it (where one can be made there), so that
 * a failure or a call stopped before then leaves it as it was; anything else (a
 * device, a pipe, a file in a directory closed to new files) is emptied now and
 * written as the data come. */
bool begin_in_place(LocalOutput *out)
{
    if (!open_name_file(out)) {
        drop_file(out);
        return false;
    }
    out->in_place = true;
    if (out->fd < 0 && out->target.exists && !out->target.detached && S_ISREG(out->target.status.st_mode)) {
        (void)create_replacement(out);
    }
    if (out->fd >= 0) {
        return true;
    }
    if (!empty_name_file(out)) {
        close_if_open(&out->name_file);
        return false;
    }
    out->fd = out->name_file;
    out->name_file = -1;
    return true;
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

/* Completes a file written in place as the data came; the close is checked, since
 * some file systems (network ones) report a failed write only there. */
NewFileResult commit_in_place(LocalOutput *out)
{
    bool complete = true;
    if (out->handle) {
        complete = fclose(out->handle) == 0;
        out->handle = nullptr;
    }
    in_place_mode(out, out->fd, true);
    complete = close(out->fd) == 0 && complete;
    out->fd = -1;
    release(out);
    return complete ? NEW_FILE_WRITTEN : NEW_FILE_NOT_WRITTEN;
}

/* Gives the complete replacement its permission bits: the mode asked for, or the
 * replaced file's, or (for a file that did not exist) what it was created with
 * within the limit. */
void give_replacement_mode(const LocalOutput *out)
{
    mode_t mode;
    if (out->mode.give) {
        mode = static_cast<mode_t>(out->mode.mode & 07777);
    } else if (out->target.exists) {
        mode = static_cast<mode_t>(out->target.status.st_mode & 0777);
    } else {
        struct stat status;
        if (fstat(out->fd, &status) != 0 || (status.st_mode & 07777 & ~out->mode.limit) == 0) {
            return;
        }
        mode = static_cast<mode_t>(status.st_mode & out->mode.limit & 07777);
    }
    (void)fchmod(out->fd, mode);
}

/* Whether the name still holds what the walk found there: the same file, or still
 * nothing. */
bool name_unchanged(const WalkedPath &target)
{
    struct stat now;
    if (fstatat(target.directory, target.name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT && !target.exists;
    }
    return target.exists && same_file(now, target.status);
}

/* Makes the rename itself durable. A failure here is not reported: the name already
 * holds the complete new data, and a crash could at worst bring back the complete
 * old file. The walk's descriptor may only name the directory, so it is opened. */
void sync_directory(const WalkedPath &target)
{
    const int directory = openat(target.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        (void)fsync(directory);
        close(directory);
    }
}

/* Copies the complete new file (fd, in the private directory) into the name's own
 * file (name_file), which then fails or succeeds as any write in place would. The
 * copied parts of the new file are given back to the file system as they go, where
 * it can, so that the copy needs little more room than the data. */
NewFileResult copy_into_name(LocalOutput *out)
{
    if (!empty_name_file(out)) {
        release(out);
        return NEW_FILE_NOT_WRITTEN;
    }
    constexpr size_t chunk = size_t{1} << 16;
    uint8_t *buffer = static_cast<uint8_t *>(malloc(chunk));
    bool copied = buffer != nullptr;
    for (off_t at = 0; copied;) {
        const ssize_t got = pread(out->fd, buffer, chunk, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        copied = write_all(out->name_file, buffer, static_cast<size_t>(got));
#ifdef FALLOC_FL_PUNCH_HOLE
        (void)fallocate(out->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, got);
#endif
        at += got;
    }
    free(buffer);
    if (!copied) {
        release(out);
        return NEW_FILE_NOT_WRITTEN;
    }
    drop_file(out);
    out->fd = out->name_file;
    out->name_file = -1;
    return commit_in_place(out);
}

/* Completes a file written in place from a complete new file beside it. */
NewFileResult commit_staged(LocalOutput *out)
{
    bool complete = true;
    if (out->handle) {
        complete = fclose(out->handle) == 0;
        out->handle = nullptr;
    }
    if (!complete) {
        release(out);
        return NEW_FILE_NOT_WRITTEN;
    }
    return copy_into_name(out);
}

NewFileResult commit_replacement(LocalOutput *out)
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
        release(out);
        return NEW_FILE_NOT_WRITTEN;
    }
    const WalkedPath &target = out->target;
    if (renameat(out->private_directory, target.name, target.directory, target.name) != 0) {
        const int error = errno;
        // In a sticky directory the rename is refused over another user's entry. When
        // the name no longer holds what the walk found, someone else's entry has
        // taken it (a link planted meanwhile): nothing is written through it.
        if (error == EPERM && (target.directory_status.st_mode & S_ISVTX) != 0 && !name_unchanged(target)) {
            release(out);
            return NEW_FILE_NOT_CREATED;
        }
        // Where the rename cannot replace the name (a mount point, as containers
        // mount single files; another file system; a file the system lets no one
        // remove, such as an append-only one), the complete new file is copied into
        // the name's own file, opened again as the walk found it.
        if (error == EBUSY || error == EXDEV || error == EPERM) {
            // Read-write where it may, so that the copied parts can be given back.
            out->fd = openat(out->private_directory, target.name, O_RDWR | O_CLOEXEC);
            if (out->fd < 0) {
                out->fd = openat(out->private_directory, target.name, O_RDONLY | O_CLOEXEC);
            }
            if (out->fd < 0) {
                release(out);
                return NEW_FILE_NOT_WRITTEN;
            }
            if (!open_name_file(out)) {
                release(out);
                return NEW_FILE_NOT_CREATED;
            }
            return copy_into_name(out);
        }
        release(out);
        return NEW_FILE_NOT_WRITTEN;
    }
    sync_directory(target);
    release(out);
    return NEW_FILE_WRITTEN;
}

} // namespace

bool local_output_open(LocalOutput *out, const char *path, OutputMode mode)
{
    out->mode = mode;
    out->handle = nullptr;
    out->in_place = false;
    out->fd = -1;
    out->name_file = -1;
    out->private_directory = -1;
    out->private_name[0] = '\0';
    // The host takes no path, given or resolved, of MAXPATHLEN - 1 bytes or more.
    char absolute[MAXPATHLEN - 1];
    if (!absolute_path(path, absolute, sizeof absolute) || !walk_path(absolute, &out->target)) {
        return false;
    }
    if (strlen(out->target.canonical) + 1 + strlen(out->target.name) >= MAXPATHLEN - 1) {
        release(out);
        return false;
    }
    Plan plan = inside_open_basedir(out->target) ? plan_for(out->target) : Plan::refuse;
    if (plan == Plan::replace) {
        plan = open_replacement(out);
    }
    if (plan == Plan::in_place && !begin_in_place(out)) {
        plan = Plan::refuse;
    }
    if (plan == Plan::refuse) {
        release(out);
        return false;
    }
    return true;
}

FILE *local_output_stdio(LocalOutput *out)
{
    if (!out->handle) {
        const int copy = dup(out->fd);
        if (copy >= 0) {
            out->handle = fdopen(copy, "wb");
            if (!out->handle) {
                close(copy);
            }
        }
    }
    return out->handle;
}

bool local_output_write(LocalOutput *out, const uint8_t *data, size_t size)
{
    return write_all(out->fd, data, size);
}

NewFileResult local_output_commit(LocalOutput *out)
{
    if (!out->in_place) {
        return commit_replacement(out);
    }
    return out->name_file >= 0 ? commit_staged(out) : commit_in_place(out);
}

void local_output_abandon(LocalOutput *out)
{
    release(out);
}
#endif
