/* Owner, attributes and access list taken over from the checked file. */
#include "file_metadata.h"

#if QUORVA_OUTPUT_POSIX
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace {

#ifdef __linux__
constexpr const char ACCESS_LIST[] = "system.posix_acl_access";

/* The name under which the system reaches the very file that descriptor fd holds,
 * whatever its name now leads to; attribute calls do not take a lookup descriptor
 * themselves. */
void descriptor_name(int fd, char *out, size_t size)
{
	snprintf(out, size, "/proc/self/fd/%d", fd);
}

/* Copies one attribute of the file reached as source to fd. The buffers come from
 * the process heap, not the request's memory, so that the memory limit cannot end
 * the request while the directory beside the name exists. */
bool copy_attribute(const char *source, const char *name, int fd)
{
	const ssize_t size = getxattr(source, name, nullptr, 0);
	if (size < 0) {
		return false;
	}
	char *value = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
	if (!value) {
		return false;
	}
	const ssize_t read = getxattr(source, name, value, static_cast<size_t>(size));
	const bool copied = read >= 0 && fsetxattr(fd, name, value, static_cast<size_t>(read), 0) == 0;
	free(value);
	return copied;
}
#endif

} // namespace

bool keep_ownership(int fd, const WalkedPath &existing)
{
	struct stat fresh;
	if (fstat(fd, &fresh) != 0) {
		return false;
	}
	if (fresh.st_uid == existing.status.st_uid && fresh.st_gid == existing.status.st_gid) {
		return true;
	}
	return fchown(fd, existing.status.st_uid, existing.status.st_gid) == 0;
}

bool keep_attributes(int fd, const WalkedPath &existing)
{
#ifdef __linux__
	if (existing.file < 0) {
		return false;
	}
	char source[64];
	descriptor_name(existing.file, source, sizeof source);
	const ssize_t size = listxattr(source, nullptr, 0);
	if (size < 0 && errno != ENOTSUP) {
		return false;
	}
	bool has_list = false;
	bool kept = true;
	if (size > 0) {
		char *names = static_cast<char *>(malloc(static_cast<size_t>(size)));
		const ssize_t listed = names ? listxattr(source, names, static_cast<size_t>(size)) : -1;
		kept = listed >= 0;
		for (ssize_t at = 0; kept && at < listed; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
			const char *name = names + at;
			const bool is_list = strcmp(name, ACCESS_LIST) == 0;
			if (is_list || strncmp(name, "user.", 5) == 0) {
				kept = copy_attribute(source, name, fd);
				has_list = has_list || is_list;
			}
		}
		free(names);
	}
	if (kept && !has_list && fremovexattr(fd, ACCESS_LIST) != 0 && errno != ENODATA && errno != ENOTSUP) {
		kept = false;
	}
	return kept;
#else
	(void)fd;
	(void)existing;
	return true;
#endif
}

bool may_write(const WalkedPath &existing)
{
#ifndef AT_EACCESS
#define AT_EACCESS 0
#endif
#ifdef __linux__
	if (existing.file >= 0) {
		char source[64];
		descriptor_name(existing.file, source, sizeof source);
		if (faccessat(AT_FDCWD, source, W_OK, AT_EACCESS) == 0) {
			return true;
		}
		if (errno != ENOENT) {
			return false;
		}
		// No /proc: the name is judged instead.
	}
#endif
	return faccessat(existing.directory, existing.name, W_OK, AT_EACCESS) == 0;
}
#endif
