/* The walk of a local path by descriptors; see path_walk.h. */
#include "path_walk.h"

#if QUORVA_OUTPUT_POSIX
#include "protected_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

constexpr int LINKS_FOLLOWED_AT_MOST = 40;

// A descriptor that only names a place: no permission to read it is needed, and
// opening it has no effect on a device or a FIFO. Where the system has no such
// descriptor, directories are opened for reading and other files are only looked at.
#ifdef O_PATH
constexpr int LOOKUP = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int LOOKUP = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

/* The path still to walk, in front of the remainder of the one given: a link's
 * target is put before what followed the link. */
struct Pending {
	char text[2 * PATH_MAX + 2];
	size_t at;
};

void close_if_open(int *fd)
{
	if (*fd >= 0) {
		close(*fd);
		*fd = -1;
	}
}

/* Enters the directory fd (now owned by the walk) as name, below the current one. */
bool descend(WalkedPath *walk, int fd, const struct stat &status, const char *name)
{
	const size_t length = strlen(walk->canonical);
	const size_t needed = length + (length > 1 ? 1 : 0) + strlen(name);
	if (needed >= sizeof walk->canonical) {
		close(fd);
		errno = ENAMETOOLONG;
		return false;
	}
	snprintf(walk->canonical + length, sizeof walk->canonical - length, "%s%s", length > 1 ? "/" : "", name);
	close(walk->directory);
	walk->directory = fd;
	walk->directory_status = status;
	return true;
}

/* Goes up to the parent of the current directory, as ".." does. */
bool ascend(WalkedPath *walk)
{
	const int fd = openat(walk->directory, "..", LOOKUP | O_DIRECTORY);
	struct stat status;
	if (fd < 0 || fstat(fd, &status) != 0) {
		if (fd >= 0) {
			close(fd);
		}
		return false;
	}
	char *last = strrchr(walk->canonical, '/');
	if (last) {
		last[last == walk->canonical ? 1 : 0] = '\0';
	}
	close(walk->directory);
	walk->directory = fd;
	walk->directory_status = status;
	return true;
}

bool restart_at_root(WalkedPath *walk)
{
	const int fd = open("/", LOOKUP | O_DIRECTORY);
	struct stat status;
	if (fd < 0 || fstat(fd, &status) != 0) {
		if (fd >= 0) {
			close(fd);
		}
		return false;
	}
	close_if_open(&walk->directory);
	walk->directory = fd;
	walk->directory_status = status;
	snprintf(walk->canonical, sizeof walk->canonical, "/");
	return true;
}

/* Puts the link's target in front of rest, what followed the link. */
bool follow(Pending *pending, const char *target, size_t target_length, const char *rest)
{
	char joined[sizeof pending->text];
	const size_t rest_length = strlen(rest);
	if (target_length + rest_length + 1 > sizeof joined) {
		errno = ENAMETOOLONG;
		return false;
	}
	memcpy(joined, target, target_length);
	memcpy(joined + target_length, rest, rest_length + 1);
	memcpy(pending->text, joined, target_length + rest_length + 1);
	pending->at = 0;
	return true;
}

/* Reads the link met as name, open (on systems that can) as fd. */
ssize_t read_link(const WalkedPath *walk, int fd, const char *name, char *target, size_t size)
{
#ifdef O_PATH
	(void)walk;
	(void)name;
	return readlinkat(fd, "", target, size);
#else
	(void)fd;
	return readlinkat(walk->directory, name, target, size);
#endif
}

/* Opens the component name of the current directory without following it, and
 * takes its status. False with errno set when it cannot be opened. */
bool look_up(const WalkedPath *walk, const char *name, int *fd, struct stat *status)
{
#ifdef O_PATH
	*fd = openat(walk->directory, name, LOOKUP);
	if (*fd < 0) {
		return false;
	}
	if (fstat(*fd, status) != 0) {
		close_if_open(fd);
		return false;
	}
	return true;
#else
	if (fstatat(walk->directory, name, status, AT_SYMLINK_NOFOLLOW) != 0) {
		return false;
	}
	*fd = -1;
	if (S_ISDIR(status->st_mode)) {
		struct stat opened;
		*fd = openat(walk->directory, name, LOOKUP);
		if (*fd < 0 || fstat(*fd, &opened) != 0 || !same_file(opened, *status)) {
			close_if_open(fd);
			errno = ENOENT; // swapped while it was looked at
			return false;
		}
	}
	return true;
#endif
}

#if defined(__linux__) && defined(O_PATH)
/* Whether the current directory lies on the system's process file system, whose
 * links (/proc/self/fd/1, /proc/self/cwd) lead to what a process holds rather than
 * to the path they read as (a pipe's reads "pipe:[...]"): only the system can
 * follow them. Nobody but the system makes links there. */
bool on_process_file_system(const WalkedPath *walk)
{
	constexpr long PROC_SUPER_MAGIC_NUMBER = 0x9fa0;
	struct statfs file_system;
	return fstatfs(walk->directory, &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC_NUMBER;
}

/* The path the system gives for what descriptor fd holds; false when it is not an
 * absolute path (a pipe, a removed directory). */
bool held_path(int fd, char *out, size_t size)
{
	char link[64];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	const ssize_t length = readlink(link, out, size - 1);
	if (length <= 0 || static_cast<size_t>(length) >= size - 1) {
		return false;
	}
	out[length] = '\0';
	return out[0] == '/' && !strstr(out, " (deleted)");
}

/* Lets the system follow the process file system's link name: what it leads to
 * becomes the current directory, or, as the last component, the file found, which
 * is detached from any directory entry. */
bool follow_held(WalkedPath *walk, const char *name, bool last)
{
	const int fd = openat(walk->directory, name, O_PATH | O_CLOEXEC);
	struct stat status;
	if (fd < 0 || fstat(fd, &status) != 0) {
		const int error = fd < 0 ? errno : EIO;
		if (fd >= 0) {
			close(fd);
		}
		errno = error;
		return false;
	}
	char path[PATH_MAX];
	if (S_ISDIR(status.st_mode)) {
		if (!held_path(fd, path, sizeof path)) {
			close(fd);
			errno = ENOENT;
			return false;
		}
		snprintf(walk->canonical, sizeof walk->canonical, "%s", path);
		close(walk->directory);
		walk->directory = fd;
		walk->directory_status = status;
		return true;
	}
	if (!last) {
		close(fd);
		errno = ENOTDIR;
		return false;
	}
	// Judged, for open_basedir, on the path of the file held where it has one.
	if (!held_path(fd, walk->canonical, sizeof walk->canonical)) {
		walk->canonical[0] = '\0';
	}
	snprintf(walk->name, sizeof walk->name, "%s", name);
	walk->exists = true;
	walk->detached = true;
	walk->file = fd;
	walk->status = status;
	return true;
}
#endif

} // namespace

bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void walked_path_release(WalkedPath *walked)
{
	close_if_open(&walked->directory);
	close_if_open(&walked->file);
}

/* Gives back what the walk holds and fails with error. */
static bool fail(WalkedPath *walk, int error)
{
	walked_path_release(walk);
	errno = error;
	return false;
}

bool walk_path(const char *absolute, WalkedPath *out)
{
	out->directory = -1;
	out->file = -1;
	out->exists = false;
	out->detached = false;
	out->name[0] = '\0';
	Pending pending;
	if (absolute[0] != '/') {
		errno = ENOENT;
		return false;
	}
	if (strlen(absolute) >= sizeof pending.text) {
		errno = ENAMETOOLONG;
		return false;
	}
	snprintf(pending.text, sizeof pending.text, "%s", absolute);
	pending.at = 0;
	if (!restart_at_root(out)) {
		return false;
	}
	int links = 0;
	int link_level = -1; // fs.protected_symlinks, read at the first link met
	for (;;) {
		const char *text = pending.text;
		size_t at = pending.at;
		while (text[at] == '/') {
			at++;
		}
		if (text[at] == '\0') {
			// The path ends in a directory (or with a slash, which asks for one).
			return fail(out, EISDIR);
		}
		size_t end = at;
		while (text[end] != '\0' && text[end] != '/') {
			end++;
		}
		const bool last = text[end] == '\0';
		char name[sizeof out->name];
		if (end - at >= sizeof name) {
			return fail(out, ENAMETOOLONG);
		}
		memcpy(name, text + at, end - at);
		name[end - at] = '\0';
		pending.at = end;
		if (strcmp(name, ".") == 0) {
			continue;
		}
		if (strcmp(name, "..") == 0) {
			if (!ascend(out)) {
				return fail(out, errno);
			}
			continue;
		}
		int fd = -1;
		struct stat status;
		if (!look_up(out, name, &fd, &status)) {
			if (errno == ENOENT && last) {
				snprintf(out->name, sizeof out->name, "%s", name);
				return true; // nothing there yet
			}
			return fail(out, errno);
		}
		if (S_ISLNK(status.st_mode)) {
#if defined(__linux__) && defined(O_PATH)
			if (on_process_file_system(out)) {
				close_if_open(&fd);
				if (++links > LINKS_FOLLOWED_AT_MOST) {
					return fail(out, ELOOP);
				}
				if (!follow_held(out, name, last)) {
					return fail(out, errno);
				}
				if (out->detached) {
					return true;
				}
				continue;
			}
#endif
			if (link_level < 0) {
				link_level = protection_level("protected_symlinks");
			}
			char target[PATH_MAX];
			ssize_t length = -1;
			int error = 0;
			if (++links > LINKS_FOLLOWED_AT_MOST) {
				error = ELOOP;
			} else if (link_follow_refused(link_level, out->directory_status, status)) {
				error = EACCES;
			} else if ((length = read_link(out, fd, name, target, sizeof target)) < 0) {
				error = errno;
			} else if (length == 0) {
				error = ENOENT;
			} else if (length >= static_cast<ssize_t>(sizeof target)) {
				error = ENAMETOOLONG;
			}
			close_if_open(&fd);
			if (error == 0 && !follow(&pending, target, static_cast<size_t>(length), text + end)) {
				error = errno;
			}
			if (error == 0 && target[0] == '/' && !restart_at_root(out)) {
				error = errno;
			}
			if (error != 0) {
				return fail(out, error);
			}
			continue;
		}
		if (S_ISDIR(status.st_mode)) {
			if (!descend(out, fd, status, name)) {
				return fail(out, errno);
			}
			continue;
		}
		if (!last) {
			close_if_open(&fd);
			return fail(out, ENOTDIR);
		}
		snprintf(out->name, sizeof out->name, "%s", name);
		out->exists = true;
		out->file = fd;
		out->status = status;
		return true;
	}
}
#endif
