/* Writing the new file of quorva_patch so that a failure or a crash never leaves it
 * torn. */
#ifndef QUORVA_NEW_FILE_WRITER_H
#define QUORVA_NEW_FILE_WRITER_H

#include "host_files.h"

#include <stdint.h>

/* Writes data[0 .. size) as the file at path and gives it the permission bits of
 * mode, with the results of host_write_new_file.
 *
 * A plain local file is replaced whole: the data go to a new file beside it
 * (".<name>.quorva-<random>"), which is flushed to disk, given the mode, and then
 * renamed over the name, so the name holds either everything it held before or
 * all of the data, even after a crash. On a failure the new file beside it is
 * removed and the name is left as it was. A symbolic link keeps pointing where it
 * did, at the replaced file. Where a replacement would lose something the file
 * has, the file is written in place through the stream layer instead, as any
 * other stream wrapper's is: a file with several hard links, one whose owner or
 * group cannot be given to the replacement, one with an access control list, one
 * that is not a regular file, and an existing file whose directory does not let a
 * new file be made beside it. A crash there may leave a part of the data. An
 * existing file that the process may not write is refused as before, and never
 * replaced behind its back. */
NewFileResult write_new_file(const char *path, const uint8_t *data, size_t size, unsigned int mode);

#endif /* QUORVA_NEW_FILE_WRITER_H */
