/* Writing a local file in place on POSIX systems, through the name's own file as the
 * walk found it. */
#include "posix_output_parts.h"

#if QUORVA_OUTPUT_POSIX
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/sendfile.h>
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

/* In place, the mode is changed only through the file actually opened (fd), and
 * only when it is a regular file; a device or a pipe keeps its own. With final
 * unset it is the bits a new file keeps, given before any data reach it, or the
 * permission bits asked for, given before the file is changed at all, so that a
 * mode the system refuses fails the call while the file is as it was; with final
 * set the bits given at the end (after the write, which would clear set-user-ID
 * and set-group-ID bits given before it). False when the system refuses them. */
bool in_place_mode(const LocalOutput *out, int fd, bool final)
{
	struct stat status;
	if (fstat(fd, &status) != 0) {
		return false;
	}
	if (!S_ISREG(status.st_mode)) {
		return true;
	}
	if (out->mode.give) {
		const mode_t mode = static_cast<mode_t>(out->mode.mode & (final ? 07777 : 0777));
		// Only its owner may change another user's file: written in place, it keeps
		// the mode its owner gave it, as with a plain write.
		return posix_give_mode(fd, mode) || (errno == EPERM && status.st_uid != geteuid());
	}
	if (!final && !out->target.exists && (status.st_mode & 07777 & ~out->mode.limit) != 0) {
		return posix_give_mode(fd, static_cast<mode_t>(status.st_mode & out->mode.limit & 07777));
	}
	return true;
}

/* Empties the name's own file where it is a regular one, as an open for writing
 * would. */
bool empty_name_file(const LocalOutput *out)
{
	struct stat status;
	return fstat(out->name_file, &status) == 0 && (!S_ISREG(status.st_mode) || ftruncate(out->name_file, 0) == 0);
}

} // namespace

/* Opens the name's own file for writing, relative to the directory the walk holds
 * and without following a link, and keeps it (as name_file) only when it is the
 * file the walk found there, or, where the walk found nothing, a file it creates
 * itself. Nothing in it is changed yet. */
bool in_place_open_name_file(LocalOutput *out)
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
		posix_close(&out->name_file);
		return false;
	}
	// A file created here keeps no wider bits than it may, or is not kept at all.
	if (!target.exists && !in_place_mode(out, out->name_file, false)) {
		struct stat now;
		if (fstatat(target.directory, target.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, status)) {
			(void)unlinkat(target.directory, target.name, 0);
		}
		posix_close(&out->name_file);
		return false;
	}
	return true;
}

/* Sets up a write in place. An existing regular file is written only once all of the
 * data stand complete in a new file beside it (where one can be made there), so that
 * a failure or a call stopped before then leaves it as it was; anything else (a
 * device, a pipe, a file in a directory closed to new files) is emptied now and
 * written as the data come. */
bool in_place_begin(LocalOutput *out)
{
	if (!in_place_open_name_file(out)) {
		posix_drop_file(out);
		return false;
	}
	out->in_place = true;
	if (out->fd < 0 && out->target.exists && !out->target.detached && S_ISREG(out->target.status.st_mode)) {
		(void)replacement_create(out);
	}
	if (out->fd >= 0) {
		return true;
	}
	if (out->target.exists && !in_place_mode(out, out->name_file, false)) {
		posix_close(&out->name_file);
		return false;
	}
	if (!empty_name_file(out)) {
		posix_close(&out->name_file);
		return false;
	}
	out->fd = out->name_file;
	out->name_file = -1;
	return true;
}

/* Completes a file written in place as the data came; the close is checked, since
 * some file systems (network ones) report a failed write only there. */
NewFileResult in_place_commit(LocalOutput *out)
{
	bool complete = true;
	if (out->handle) {
		complete = fclose(out->handle) == 0;
		out->handle = nullptr;
	}
	complete = in_place_mode(out, out->fd, true) && complete;
	complete = close(out->fd) == 0 && complete;
	out->fd = -1;
	posix_release(out);
	return complete ? NEW_FILE_WRITTEN : NEW_FILE_NOT_WRITTEN;
}

namespace {

/* Copies count bytes of from, at offset at, to the end of to, in the kernel where it
 * can: within one file system without passing through memory (or by sharing
 * blocks, where the file system can), else from one file's pages to the other's. */
ssize_t copy_piece(int from, off_t at, int to, size_t count, uint8_t **buffer)
{
#ifdef __linux__
	off_t in = at;
	ssize_t copied = copy_file_range(from, &in, to, nullptr, count, 0);
	if (copied >= 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF &&
						   errno != EPERM)) {
		return copied;
	}
	in = at;
	copied = sendfile(to, from, &in, count);
	if (copied >= 0 || (errno != EINVAL && errno != ENOSYS)) {
		return copied;
	}
#endif
	constexpr size_t buffer_size = size_t{1} << 20;
	if (!*buffer) {
		*buffer = static_cast<uint8_t *>(malloc(buffer_size));
		if (!*buffer) {
			return -1;
		}
	}
	const ssize_t got = pread(from, *buffer, count < buffer_size ? count : buffer_size, at);
	if (got <= 0) {
		return got;
	}
	return posix_write_all(to, *buffer, static_cast<size_t>(got)) ? got : -1;
}

/* Flushes the file's data to the disk, without the times where the system can. */
int flush_data(int fd)
{
#ifdef __linux__
	return fdatasync(fd);
#else
	return fsync(fd);
#endif
}

} // namespace

/* Copies the complete new file (fd, beside the name) into the name's own file
 * (name_file), which then fails or succeeds as any write in place would. Only the
 * copy can leave the name's file torn, so it is made as short as the system allows:
 * the new file is flushed first, its mode is given (a refusal leaves the name's
 * file as it was), and the bytes go in large pieces through the kernel. The copied
 * parts of the new file are given back to the file system as they go, where it
 * can, so that the copy needs little more room than the data. */
NewFileResult in_place_copy_into_name(LocalOutput *out)
{
	struct stat status;
	if (flush_data(out->fd) != 0 || fstat(out->fd, &status) != 0 || !in_place_mode(out, out->name_file, false) ||
		!empty_name_file(out)) {
		posix_release(out);
		return NEW_FILE_NOT_WRITTEN;
	}
	constexpr size_t piece = size_t{64} << 20;
	uint8_t *buffer = nullptr; // only where the kernel cannot copy
	bool copied = true;
	for (off_t at = 0; copied && at < status.st_size;) {
		const off_t left = status.st_size - at;
		const ssize_t got = copy_piece(out->fd, at, out->name_file,
			static_cast<size_t>(left) < piece ? static_cast<size_t>(left) : piece, &buffer);
		if (got < 0 && errno == EINTR) {
			continue;
		}
		if (got <= 0) {
			copied = false;
			break;
		}
#ifdef FALLOC_FL_PUNCH_HOLE
		(void)fallocate(out->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, got);
#endif
		at += got;
	}
	free(buffer);
	if (!copied) {
		posix_release(out);
		return NEW_FILE_NOT_WRITTEN;
	}
	posix_drop_file(out);
	out->fd = out->name_file;
	out->name_file = -1;
	return in_place_commit(out);
}

/* Completes a file written in place from a complete new file beside it. */
NewFileResult in_place_commit_staged(LocalOutput *out)
{
	bool complete = true;
	if (out->handle) {
		complete = fclose(out->handle) == 0;
		out->handle = nullptr;
	}
	if (!complete) {
		posix_release(out);
		return NEW_FILE_NOT_WRITTEN;
	}
	return in_place_copy_into_name(out);
}
#endif
