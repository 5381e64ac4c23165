/* Writing a local file in place on POSIX systems, through the name's own file as the
 * walk found it. */
#include "posix_output_parts.h"

#if QUORVA_OUTPUT_POSIX
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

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
	in_place_mode(out, out->name_file, false);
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
	in_place_mode(out, out->fd, true);
	complete = close(out->fd) == 0 && complete;
	out->fd = -1;
	posix_release(out);
	return complete ? NEW_FILE_WRITTEN : NEW_FILE_NOT_WRITTEN;
}

/* Copies the complete new file (fd, in the private directory) into the name's own
 * file (name_file), which then fails or succeeds as any write in place would. The
 * copied parts of the new file are given back to the file system as they go, where
 * it can, so that the copy needs little more room than the data. */
NewFileResult in_place_copy_into_name(LocalOutput *out)
{
	if (!empty_name_file(out)) {
		posix_release(out);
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
		copied = posix_write_all(out->name_file, buffer, static_cast<size_t>(got));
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
