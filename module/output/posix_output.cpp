/* Local output files on POSIX systems. The path is walked once (path_walk.h); every
 * check is made on what the walk found, and the write goes to what was checked: a
 * new file in a private directory beside the name, renamed over it
 * (posix_replacement.cpp), or where that cannot be, the name's own file opened
 * again relative to the held directory, without following a link, and accepted only
 * when it is the file the walk found (posix_in_place.cpp). */
#include "posix_output_parts.h"

#if QUORVA_OUTPUT_POSIX
#include "file_metadata.h"
#include "protected_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MAXPATHLEN
#define MAXPATHLEN PATH_MAX
#endif

namespace {

/* path made absolute from the host's working directory (a thread-safe host keeps
 * the script's apart from the process's); links are left for the walk to meet. */
bool absolute_path(const OutputHost *host, const char *path, char *out, size_t size)
{
	if (path[0] == '/') {
		return static_cast<size_t>(snprintf(out, size, "%s", path)) < size;
	}
	char directory[MAXPATHLEN];
	if (!host->working_directory(host, directory, sizeof directory)) {
		return false;
	}
	return static_cast<size_t>(snprintf(out, size, "%s/%s", directory, path)) < size;
}

/* Whether the host allows the place the walk found. It is judged on the path the
 * walk took, every link resolved; nothing is looked up again, so a link swapped in
 * after the walk cannot change the answer. */
bool host_allows(const OutputHost *host, const WalkedPath &target)
{
	char name[MAXPATHLEN];
	if (target.detached) {
		// A file held by the process (a pipe has no path): judged on its own path.
		return host->resolved_path_allowed(host, target.canonical[0] == '/' ? target.canonical : nullptr);
	}
	const bool at_root = strcmp(target.canonical, "/") == 0;
	if (static_cast<size_t>(snprintf(name, sizeof name, "%s/%s", at_root ? "" : target.canonical, target.name)) >=
		sizeof name) {
		return host->resolved_path_allowed(host, nullptr);
	}
	return host->resolved_path_allowed(host, name);
}

/* Decides, on what the walk found, how the name is written. Whatever makes a
 * replacement doubtful leaves the file to be written in place, which then opens it
 * or fails as a plain write would. */
OutputPlan plan_for(const WalkedPath &target)
{
	if (!target.exists) {
		return OutputPlan::replace;
	}
	// The system refuses such an open for writing, root included, so that nobody
	// hands another user a file that user then reads.
	if (creation_open_refused(target.directory_status, target.status)) {
		return OutputPlan::refuse;
	}
	// A count of 0 is a file another process has just replaced: the name is no
	// longer its, so it has no other name to keep.
	if (target.detached || !S_ISREG(target.status.st_mode) || target.status.st_nlink > 1 || !may_write(target)) {
		return OutputPlan::in_place;
	}
	return OutputPlan::replace;
}

} // namespace

void posix_close(int *fd)
{
	if (*fd >= 0) {
		close(*fd);
		*fd = -1;
	}
}

/* Closes the file written and removes what of it has a name: the name beside the
 * name that the commit gave it, or the private directory and the file in it. The
 * walked path, and the name's own file where it is held, stay. */
void posix_drop_file(LocalOutput *out)
{
	replacement_stop_behind(out);
	if (out->handle) {
		fclose(out->handle);
		out->handle = nullptr;
	}
	posix_close(&out->fd);
	out->unnamed = false;
	if (out->named_beside) {
		// Removed only while it is still the new file: nothing else is taken away.
		struct stat status;
		if (fstatat(out->target.directory, out->beside_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
			status.st_dev == out->new_device && status.st_ino == out->new_inode) {
			(void)unlinkat(out->target.directory, out->beside_name, 0);
		}
		out->named_beside = false;
	}
	if (out->private_directory >= 0) {
		(void)unlinkat(out->private_directory, out->target.name, 0);
		posix_close(&out->private_directory);
		(void)unlinkat(out->target.directory, out->private_name, AT_REMOVEDIR);
	}
}

bool posix_give_mode(int fd, mode_t mode)
{
	if (fchmod(fd, mode) == 0) {
		return true;
	}
	// A file system without modes refuses any change, also to the bits it shows.
	const int error = errno;
	struct stat status;
	const bool already = fstat(fd, &status) == 0 && (status.st_mode & 07777) == mode;
	errno = error;
	return already;
}

/* Gives back everything; a name's own file held for writing in place is closed as
 * it stands. */
void posix_release(LocalOutput *out)
{
	posix_drop_file(out);
	posix_close(&out->name_file);
	walked_path_release(&out->target);
}

bool posix_write_all(int fd, const uint8_t *data, size_t size)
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

bool local_output_open(LocalOutput *out, const OutputHost *host, const char *path, OutputMode mode, bool replace_only)
{
	out->host = host;
	out->mode = mode;
	out->handle = nullptr;
	out->in_place = false;
	out->fd = -1;
	out->name_file = -1;
	out->unnamed = false;
	out->private_directory = -1;
	out->private_name[0] = '\0';
	out->created_mode = 0;
	out->named_beside = false;
	out->beside_name[0] = '\0';
	out->new_device = 0;
	out->new_inode = 0;
	out->behind = nullptr;
	// The host takes no path, given or resolved, of MAXPATHLEN - 1 bytes or more.
	char absolute[MAXPATHLEN - 1];
	if (!absolute_path(host, path, absolute, sizeof absolute) || !walk_path(absolute, &out->target)) {
		return false;
	}
	if (strlen(out->target.canonical) + 1 + strlen(out->target.name) >= MAXPATHLEN - 1) {
		posix_release(out);
		return false;
	}
	OutputPlan plan = host_allows(host, out->target) ? plan_for(out->target) : OutputPlan::refuse;
	if (plan == OutputPlan::replace) {
		plan = replacement_open(out);
	}
	if (replace_only && plan != OutputPlan::replace) {
		plan = OutputPlan::refuse;
	}
	if (plan == OutputPlan::in_place && !in_place_begin(out)) {
		plan = OutputPlan::refuse;
	}
	if (plan == OutputPlan::refuse) {
		posix_release(out);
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
	if (!posix_write_all(out->fd, data, size)) {
		return false;
	}
#ifdef SYNC_FILE_RANGE_WRITE
	// A replacement written in pieces as its data come has each piece's writeback
	// started without waiting for it, so that the commit's flush finds little left.
	// A length of 0 reaches to the file's end; pages already under way cost nothing.
	if (!out->in_place && size >= (size_t{1} << 20)) {
		(void)sync_file_range(out->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
	}
#endif
	return true;
}

bool local_output_write_behind(LocalOutput *out, const uint8_t *data)
{
	return replacement_write_behind(out, data);
}

void local_output_produced(LocalOutput *out, size_t complete)
{
	replacement_produced(out, complete);
}

bool local_output_write_rest(LocalOutput *out, size_t size)
{
	return replacement_write_rest(out, size);
}

NewFileResult local_output_commit(LocalOutput *out)
{
	if (!out->in_place) {
		return replacement_commit(out);
	}
	return out->name_file >= 0 ? in_place_commit_staged(out) : in_place_commit(out);
}

void local_output_abandon(LocalOutput *out)
{
	posix_release(out);
}
#endif
