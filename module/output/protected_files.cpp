/* The kernel's fs.protected_* rules, judged on the status of what was met. */
#include "protected_files.h"

#if QUORVA_OUTPUT_POSIX
#include <stdio.h>
#include <unistd.h>

int protection_level(const char *name)
{
#ifdef __linux__
	char setting[64];
	snprintf(setting, sizeof setting, "/proc/sys/fs/%s", name);
	FILE *file = fopen(setting, "re");
	if (!file) {
		return 0;
	}
	int level = 0;
	if (fscanf(file, "%d", &level) != 1) {
		level = 0;
	}
	fclose(file);
	return level;
#else
	(void)name;
	return 0;
#endif
}

namespace {

/* A sticky directory in which the entry of status entry is neither this process's
 * user's nor the directory owner's. */
bool foreign_in_sticky(const struct stat &directory, const struct stat &entry)
{
	return (directory.st_mode & S_ISVTX) != 0 && entry.st_uid != directory.st_uid && entry.st_uid != geteuid();
}

} // namespace

bool link_follow_refused(int level, const struct stat &directory, const struct stat &link)
{
	return level >= 1 && foreign_in_sticky(directory, link) && (directory.st_mode & S_IWOTH) != 0;
}

bool creation_open_refused(const struct stat &directory, const struct stat &file)
{
	const char *setting = S_ISREG(file.st_mode)    ? "protected_regular"
						  : S_ISFIFO(file.st_mode) ? "protected_fifos"
												   : nullptr;
	if (!setting || !foreign_in_sticky(directory, file)) {
		return false;
	}
	const int level = protection_level(setting);
	return level >= 1 && ((directory.st_mode & S_IWOTH) != 0 || (level >= 2 && (directory.st_mode & S_IWGRP) != 0));
}
#endif
