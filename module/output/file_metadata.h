/* What a replacement takes over from the file it replaces: owner, group, user.*
 * extended attributes and access control list, all read from the file that the
 * walk found and checked (never looked up again by name, where a file swapped in
 * meanwhile could lend its own). POSIX only; free of PHP. */
#ifndef QUORVA_FILE_METADATA_H
#define QUORVA_FILE_METADATA_H

#include "output_platform.h"

#if QUORVA_OUTPUT_POSIX
#include "path_walk.h"

/* Gives the new file fd the owner and group of the existing file, which the system
 * allows a user only for a group of their own, and root always. */
bool keep_ownership(int fd, const WalkedPath &existing);

/* Gives the new file fd what a write in place would have left the existing file:
 * its user.* extended attributes and its access control list, or none where it has
 * none (fd would otherwise keep the one it got from its directory's default list).
 * Other attributes belong to the system (security labels) or are dropped by any
 * write (file capabilities). False when that cannot be done. */
bool keep_attributes(int fd, const WalkedPath &existing);

/* Whether this process may write the existing file, as an open for writing would
 * judge it (mode bits, access list, a read-only mount). */
bool may_write(const WalkedPath &existing);
#endif

#endif /* QUORVA_FILE_METADATA_H */
