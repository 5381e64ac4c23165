/* Finding the file that a local path names, once, component by component relative
 * to directory descriptors and without letting the system follow any link, so
 * that what is checked afterwards and what is then written are the same file and
 * the same directory, whatever is renamed or swapped meanwhile. Each link met is
 * judged where it is met, and followed by the walk itself. POSIX only; free of
 * PHP. */
#ifndef QUORVA_PATH_WALK_H
#define QUORVA_PATH_WALK_H

#include "output_platform.h"

#if QUORVA_OUTPUT_POSIX
#include <limits.h>
#include <sys/stat.h>

#ifndef PATH_MAX
#define PATH_MAX 4096
#endif

/* Where a path led. */
struct WalkedPath {
	int directory; // the directory holding the last component; only for *at calls
	struct stat directory_status;
	char name[256];           // the last component, never ".", ".." or empty
	char canonical[PATH_MAX]; // the directory's absolute path, every link met resolved
	bool exists;              // the name held something (never a link) when it was met
	struct stat status;       // with exists: its status
	int file;                 // with exists, where the system can: a descriptor of it for
							  // attributes and access checks only; -1 otherwise
	bool detached;            // with exists: reached through a link of the process file
							  // system (/dev/stdout, /proc/self/fd/1), which only the system
							  // follows; no directory entry names it, so it can only be
							  // written in place, through file. canonical is then its path
							  // where the system gives one, else empty.
};

/* Walks the absolute path, following each link met (at most 40) as the system
 * would, except that a link the fs.protected_symlinks rule forbids this process to
 * follow stops the walk with EACCES. The last component, after every link at it is
 * followed, may be absent. Returns true with *out filled, to be given back with
 * walked_path_release; false with errno set otherwise (ENOENT, ENOTDIR, ELOOP,
 * ENAMETOOLONG, EACCES, and EISDIR where the path names a directory), with nothing
 * to release. */
bool walk_path(const char *absolute, WalkedPath *out);

/* Closes the descriptors of a walked path; may be called again. */
void walked_path_release(WalkedPath *walked);

/* Whether the status of an open descriptor is that of the file met by the walk. */
bool same_file(const struct stat &a, const struct stat &b);
#endif

#endif /* QUORVA_PATH_WALK_H */
