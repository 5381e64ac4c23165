/* Replacing a local file on POSIX systems: the data go to a new file in a directory
 * beside the name that only this process's user may enter, which is renamed over
 * the name once complete. */
#include "posix_output_parts.h"

#if QUORVA_OUTPUT_POSIX
#include "file_metadata.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "worker_threads.h"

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

/* ".<name>.quorva-<16 hex digits>" for the last component name. */
void temporary_name(const OutputHost *host, const char *name, int attempt, char *out, size_t out_size)
{
	const size_t kept = strlen(name) < NAME_KEPT ? strlen(name) : NAME_KEPT;
	unsigned long long salt = 0;
	if (!host->random_bytes(host, &salt, sizeof salt)) {
		// Exclusive creation keeps a predictable name safe; it only collides more.
		salt = (static_cast<unsigned long long>(getpid()) << 8) + static_cast<unsigned>(attempt);
	}
	snprintf(out, out_size, ".%.*s.quorva-%016llx", static_cast<int>(kept), name, salt);
}

/* The permission bits the complete replacement is given: the mode asked for, or
 * the replaced file's, or (for a file that did not exist) what a plain open would
 * have created it with, within the limit. */
mode_t replacement_mode(const LocalOutput *out)
{
	if (out->mode.give) {
		return static_cast<mode_t>(out->mode.mode & 07777);
	}
	if (out->target.exists) {
		return static_cast<mode_t>(out->target.status.st_mode & 0777);
	}
	return static_cast<mode_t>(out->created_mode & out->mode.limit & 07777);
}

// The bits a set-user-ID or set-group-ID replacement holds while it has a name
// beside the name: a call killed right then leaves no copy that runs with them,
// nor one that anybody else may run or read.
constexpr mode_t kWithheldWhileBeside = 07077;

/* Gives the complete replacement its bits before it gets a name: the file was
 * created with the owner's bits alone, and takes the name with its own bits or not
 * at all. A set-user-ID or set-group-ID mode is given once to learn that the system
 * takes it, then held back to the owner's bits until the rename. False when the
 * system refuses. */
bool give_replacement_mode(const LocalOutput *out)
{
	const mode_t mode = replacement_mode(out);
	if (!posix_give_mode(out->fd, mode)) {
		return false;
	}
	return (mode & 06000) == 0 || posix_give_mode(out->fd, mode & ~kWithheldWhileBeside);
}

/* Gives a set-user-ID or set-group-ID replacement, now at the name, the bits held
 * back while it was beside it. */
bool give_withheld_mode(const LocalOutput *out)
{
	const mode_t mode = replacement_mode(out);
	return (mode & 06000) == 0 || posix_give_mode(out->fd, mode);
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

// The write-behind thread writes in pieces of at least this, each a write and the
// start of its writeback.
constexpr size_t kBehindPiece = size_t{1} << 20;

} // namespace

/* The thread that writes the new data to the replacement as they are produced. The
 * producer raises complete under the lock; the thread writes what lies below it
 * with the lock released, since those bytes no longer change. */
struct PosixWriteBehind {
	int fd;
	const uint8_t *data;
	std::mutex lock;
	std::condition_variable wakes;
	size_t complete; // guarded: the bytes of data that are final
	bool finishing;  // guarded: complete is all; write it and end
	bool stopping;   // guarded: end now
	size_t written;  // guarded while the thread runs: the bytes written
	bool failed;     // the thread's own until it is joined
	size_t told;     // the producer's own: complete as it was last raised
	quorva::EngineThread thread;
};

namespace {

void write_behind_main(void *opaque)
{
	auto *behind = static_cast<PosixWriteBehind *>(opaque);
	std::unique_lock<std::mutex> hold(behind->lock);
	for (;;) {
		behind->wakes.wait(hold, [behind] {
			return behind->stopping || behind->finishing || behind->complete - behind->written >= kBehindPiece;
		});
		const size_t from = behind->written;
		const size_t to = behind->complete;
		if (behind->stopping || from == to) {
			return;
		}
		hold.unlock();
		const bool written = posix_write_all(behind->fd, behind->data + from, to - from);
#ifdef SYNC_FILE_RANGE_WRITE
		// Starts the writeback of the piece without waiting for it; the commit's
		// fsync waits for all of it, as before.
		if (written) {
			(void)sync_file_range(
				behind->fd, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
		}
#endif
		hold.lock();
		if (!written) {
			behind->failed = true;
			return;
		}
		behind->written = to;
	}
}

/* Joins the thread and frees it. Returns whether it wrote exactly size bytes and
 * every write succeeded. */
bool end_behind(LocalOutput *out, size_t size)
{
	quorva::engine_thread_join(&out->behind->thread);
	const bool complete = !out->behind->failed && out->behind->written == size;
	delete out->behind;
	out->behind = nullptr;
	return complete;
}

} // namespace

bool replacement_write_behind(LocalOutput *out, const uint8_t *data)
{
	if (out->in_place || out->fd < 0 || (!out->unnamed && out->private_directory < 0) || out->handle || out->behind) {
		return false;
	}
	auto *behind = new (std::nothrow) PosixWriteBehind();
	if (!behind) {
		return false;
	}
	behind->fd = out->fd;
	behind->data = data;
	behind->complete = behind->written = behind->told = 0;
	behind->finishing = behind->stopping = behind->failed = false;
	if (!quorva::engine_thread_start(&behind->thread, write_behind_main, behind)) {
		delete behind;
		return false;
	}
	out->behind = behind;
	return true;
}

void replacement_produced(LocalOutput *out, size_t complete)
{
	PosixWriteBehind *behind = out->behind;
	if (!behind || complete < behind->told + kBehindPiece) {
		return;
	}
	behind->told = complete;
	std::lock_guard<std::mutex> hold(behind->lock);
	behind->complete = complete;
	behind->wakes.notify_one();
}

bool replacement_write_rest(LocalOutput *out, size_t size)
{
	PosixWriteBehind *behind = out->behind;
	if (!behind) {
		return false;
	}
	{
		std::lock_guard<std::mutex> hold(behind->lock);
		behind->complete = size;
		behind->finishing = true;
		behind->wakes.notify_one();
	}
	return end_behind(out, size);
}

void replacement_stop_behind(LocalOutput *out)
{
	if (!out->behind) {
		return;
	}
	{
		std::lock_guard<std::mutex> hold(out->behind->lock);
		out->behind->stopping = true;
		out->behind->wakes.notify_one();
	}
	(void)end_behind(out, 0);
}

namespace {

/* The bits a plain open with 0666 would give a new file in the directory (from the
 * umask, or from the directory's default access list), read from an empty file
 * made there for the purpose, which nobody else can reach and which is gone again
 * at once: the unnamed one where the file system has them, else one in the
 * private directory, whose default list is the directory's. */
bool read_created_mode(LocalOutput *out)
{
	int probe = -1;
	const char *probe_name = strcmp(out->target.name, "m") == 0 ? "n" : "m";
#ifdef O_TMPFILE
	if (out->unnamed) {
		probe = openat(out->target.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
	}
#endif
	if (!out->unnamed) {
		probe = openat(out->private_directory, probe_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	}
	if (probe < 0) {
		return false;
	}
	struct stat status;
	const bool read = fstat(probe, &status) == 0;
	close(probe);
	if (!out->unnamed) {
		(void)unlinkat(out->private_directory, probe_name, 0);
	}
	out->created_mode = static_cast<unsigned int>(status.st_mode & 07777);
	return read;
}

/* The new file as an unnamed one in the name's directory, where the file system
 * has them: a call killed before its commit then leaves nothing behind. */
bool create_unnamed(LocalOutput *out)
{
#ifdef O_TMPFILE
	out->fd = openat(out->target.directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
	if (out->fd < 0) {
		return false;
	}
	// The commit names it through the process file system where the system's own
	// call is not allowed to this process; without either it is not used.
	char held[64];
	snprintf(held, sizeof held, "/proc/self/fd/%d", out->fd);
	struct stat status;
	if (fstatat(AT_FDCWD, held, &status, 0) != 0) {
		posix_close(&out->fd);
		return false;
	}
	out->unnamed = true;
#endif
	return out->unnamed;
}

/* Makes a directory beside the name that only this process's user may enter, and
 * in it the new file. errno tells why it failed. */
bool create_in_private_directory(LocalOutput *out)
{
	const int directory = out->target.directory;
	int made = -1;
	for (int attempt = 0; attempt < NAME_ATTEMPTS && made != 0; attempt++) {
		temporary_name(out->host, out->target.name, attempt, out->private_name, sizeof out->private_name);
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
			posix_close(&out->private_directory);
		}
		errno = EACCES;
		return false;
	}
	out->fd = openat(out->private_directory, out->target.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (out->fd < 0) {
		const int error = errno;
		posix_drop_file(out);
		errno = error;
		return false;
	}
	return true;
}

/* Links the unnamed new file to name in the name's directory; the file system's
 * own call where the process may use it, else through the process file system. */
int link_unnamed(const LocalOutput *out, const char *name)
{
#ifdef AT_EMPTY_PATH
	if (linkat(out->fd, "", out->target.directory, name, AT_EMPTY_PATH) == 0) {
		return 0;
	}
	if (errno == EEXIST) {
		return -1;
	}
#endif
	char held[64];
	snprintf(held, sizeof held, "/proc/self/fd/%d", out->fd);
	return linkat(AT_FDCWD, held, out->target.directory, name, AT_SYMLINK_FOLLOW);
}

/* Moves the new file out of the private directory to name in the name's directory,
 * never over an entry already there. */
int move_out_of_private_directory(const LocalOutput *out, const char *name)
{
#ifdef RENAME_NOREPLACE
	if (renameat2(out->private_directory, out->target.name, out->target.directory, name, RENAME_NOREPLACE) == 0) {
		return 0;
	}
	if (errno != EINVAL && errno != ENOSYS) {
		return -1;
	}
#endif
	// A file system that cannot refuse to replace: the name drawn is checked free
	// first. Drawn at random, it is not one that another's entry takes meanwhile.
	struct stat status;
	if (fstatat(out->target.directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
		errno = EEXIST;
		return -1;
	}
	if (errno != ENOENT) {
		return -1;
	}
	return renameat(out->private_directory, out->target.name, out->target.directory, name);
}

/* Gives the complete new file a name of its own beside the name, to be renamed
 * over it: the unnamed file is linked there; a file in the private directory is
 * moved there, and the private directory removed, so that nothing of the call is
 * left once the rename succeeds. False, with nothing named, when either fails. */
bool name_beside(LocalOutput *out)
{
	struct stat status;
	if (fstat(out->fd, &status) != 0) {
		return false;
	}
	out->new_device = status.st_dev;
	out->new_inode = status.st_ino;
	int named = -1;
	for (int attempt = 0; attempt < NAME_ATTEMPTS && named != 0; attempt++) {
		temporary_name(out->host, out->target.name, attempt, out->beside_name, sizeof out->beside_name);
		// The private directory's own name is taken, by that directory.
		if (!out->unnamed && strcmp(out->beside_name, out->private_name) == 0) {
			continue;
		}
		named =
			out->unnamed ? link_unnamed(out, out->beside_name) : move_out_of_private_directory(out, out->beside_name);
		if (named != 0 && errno != EEXIST) {
			break;
		}
	}
	if (named != 0) {
		return false;
	}
	out->named_beside = true;
	if (!out->unnamed) {
		posix_close(&out->private_directory);
		if (unlinkat(out->target.directory, out->private_name, AT_REMOVEDIR) != 0) {
			// The directory stays (something else was put in it); the call fails
			// rather than leave it behind unreported.
			return false;
		}
	}
	return true;
}

/* Checks, by closing a copy of fd, what some file systems (network ones) report
 * only at a close: a write that failed. The file itself stays open. */
bool close_reports_no_error(int fd)
{
	const int copy = dup(fd);
	return copy >= 0 && close(copy) == 0;
}

} // namespace

/* Makes the new file where nobody else can reach it: unnamed where the file
 * system has such files, else in a private directory beside the name. It is
 * created with the owner's bits alone and given its own at the commit; for a name
 * that held nothing, the bits a plain open would have given it are read now.
 * errno tells why it failed. */
bool replacement_create(LocalOutput *out)
{
	if (!create_unnamed(out) && !create_in_private_directory(out)) {
		return false;
	}
	if (!out->target.exists && !out->mode.give && !read_created_mode(out)) {
		const int error = errno;
		posix_drop_file(out);
		errno = error;
		return false;
	}
	return true;
}

/* Sets up the replacement, or says why there is none. Where the name's file is
 * to be written in place after all because its owner or attributes cannot be given
 * to a new file, the new file stays, to take the data until they are complete. */
OutputPlan replacement_open(LocalOutput *out)
{
	if (!replacement_create(out)) {
		// A file the process may write in a directory it may not add to.
		if (errno == ENAMETOOLONG || (out->target.exists && (errno == EACCES || errno == EPERM))) {
			return OutputPlan::in_place;
		}
		return OutputPlan::refuse;
	}
	if (out->target.exists && (!keep_ownership(out->fd, out->target) || !keep_attributes(out->fd, out->target))) {
		return OutputPlan::in_place;
	}
	return OutputPlan::replace;
}

NewFileResult replacement_commit(LocalOutput *out)
{
	bool complete = true;
	if (out->handle) {
		complete = fclose(out->handle) == 0;
		out->handle = nullptr;
	}
	complete = complete && give_replacement_mode(out) && fsync(out->fd) == 0 && close_reports_no_error(out->fd);
	if (!complete || !name_beside(out)) {
		posix_release(out);
		return NEW_FILE_NOT_WRITTEN;
	}
	const WalkedPath &target = out->target;
	if (renameat(target.directory, out->beside_name, target.directory, target.name) != 0) {
		const int error = errno;
		// In a sticky directory the rename is refused over another user's entry. When
		// the name no longer holds what the walk found, someone else's entry has
		// taken it (a link planted meanwhile): nothing is written through it.
		if (error == EPERM && (target.directory_status.st_mode & S_ISVTX) != 0 && !name_unchanged(target)) {
			posix_release(out);
			return NEW_FILE_NOT_CREATED;
		}
		// Where the rename cannot replace the name (a mount point, as containers
		// mount single files; another file system; a file the system lets no one
		// remove, such as an append-only one), the complete new file, still open,
		// is copied into the name's own file, opened again as the walk found it.
		if (error == EBUSY || error == EXDEV || error == EPERM) {
			if (!in_place_open_name_file(out)) {
				posix_release(out);
				return NEW_FILE_NOT_CREATED;
			}
			return in_place_copy_into_name(out);
		}
		posix_release(out);
		return NEW_FILE_NOT_WRITTEN;
	}
	out->named_beside = false;
	// The system took these bits a moment ago; a refusal now leaves the name with
	// the new data and the owner's bits alone, and fails the call.
	const bool moded = give_withheld_mode(out) && fsync(out->fd) == 0;
	sync_directory(target);
	posix_release(out);
	return moded ? NEW_FILE_WRITTEN : NEW_FILE_NOT_WRITTEN;
}
#endif
