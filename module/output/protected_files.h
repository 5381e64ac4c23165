/* The kernel's rules for links and files in shared sticky directories (/tmp), for
 * the places where the module follows a link or opens a file itself, so that it
 * refuses what the system would refuse a plain program. POSIX only; free of PHP. */
#ifndef QUORVA_PROTECTED_FILES_H
#define QUORVA_PROTECTED_FILES_H

#include "output_platform.h"

#if QUORVA_OUTPUT_POSIX
#include <sys/stat.h>

/* The level of the system's fs.<name> setting ("protected_symlinks"); 0 where the
 * system has none. */
int protection_level(const char *name);

/* Whether fs.protected_symlinks at level forbids this process to follow the link
 * with status link, met in the directory with status directory: a link in a
 * sticky directory that others may write, belonging neither to this process's
 * user nor to the directory's owner. Root is bound as well. */
bool link_follow_refused(int level, const struct stat &directory, const struct stat &link);

/* Whether fs.protected_regular (for a regular file) or fs.protected_fifos (for a
 * FIFO) forbids this process an open with creation allowed of the existing file
 * with status file, in the directory with status directory: one that belongs
 * neither to this process's user nor to the directory's owner, in a sticky
 * directory that others may write (or, at level 2, that its group may write). */
bool creation_open_refused(const struct stat &directory, const struct stat &file);
#endif

#endif /* QUORVA_PROTECTED_FILES_H */
