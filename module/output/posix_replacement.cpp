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
	if (out->in_place || out->fd < 0 || out->private_directory < 0 || out->handle || out->behind) {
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

/* Makes a directory beside the name that only this process's user may enter, and
 * in it the new file, created as a plain open would create one (its bits from the
 * umask or from the directory's default access list), since nobody else can reach
 * it there. errno tells why it failed. */
bool replacement_create(LocalOutput *out)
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
	out->fd = openat(out->private_directory, out->target.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	if (out->fd < 0) {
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
	if (complete) {
		give_replacement_mode(out);
		complete = fsync(out->fd) == 0;
	}
	// Some file systems (network ones) report a failed write only at the close.
	complete = close(out->fd) == 0 && complete;
	out->fd = -1;
	if (!complete) {
		posix_release(out);
		return NEW_FILE_NOT_WRITTEN;
	}
	const WalkedPath &target = out->target;
	if (renameat(out->private_directory, target.name, target.directory, target.name) != 0) {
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
		// remove, such as an append-only one), the complete new file is copied into
		// the name's own file, opened again as the walk found it.
		if (error == EBUSY || error == EXDEV || error == EPERM) {
			// Read-write where it may, so that the copied parts can be given back.
			out->fd = openat(out->private_directory, target.name, O_RDWR | O_CLOEXEC);
			if (out->fd < 0) {
				out->fd = openat(out->private_directory, target.name, O_RDONLY | O_CLOEXEC);
			}
			if (out->fd < 0) {
				posix_release(out);
				return NEW_FILE_NOT_WRITTEN;
			}
			if (!in_place_open_name_file(out)) {
				posix_release(out);
				return NEW_FILE_NOT_CREATED;
			}
			return in_place_copy_into_name(out);
		}
		posix_release(out);
		return NEW_FILE_NOT_WRITTEN;
	}
	sync_directory(target);
	posix_release(out);
	return NEW_FILE_WRITTEN;
}
#endif
