/* Writing the files that the functions produce, the new file of quorva_patch and the
 * diff file of quorva_diff, so that a failure or a crash never leaves one torn and
 * so that each gets what a plain write of it would give it, and nothing more. */
#ifndef QUORVA_NEW_FILE_WRITER_H
#define QUORVA_NEW_FILE_WRITER_H

#include "host_files.h"

#include <stdint.h>
#include <stdio.h>

/* The permission bits a written file is given. Only a local regular file is ever
 * given any, and only through the file actually written, never by its name. */
struct OutputMode {
    bool give;          // give the file exactly mode's permission bits
    unsigned int mode;  // with give: the bits, set-user-ID and set-group-ID included
    unsigned int limit; // without give: an existing file keeps its bits, and a file
                        // that did not exist keeps at most these of the bits it was
                        // created with (the umask's, or a default access list's)
};

/* An output file while it is written. Either a new file beside the name, in a
 * directory that only this process's user may enter, which replaces the name when
 * it is complete; or the name itself, opened through the stream layer and written
 * in place. */
struct OutputFile {
    php_stream *stream; // in place: the file's stream; null for a replacement
    FILE *handle;       // the stdio handle given out by output_stdio, if any
    OutputMode mode;
    bool existed;       // the name held a file before
    const char *path;   // as the caller gave it, for writing in place
#ifndef PHP_WIN32
    unsigned int existing_mode; // replacement of an existing file: its st_mode
    int fd;                     // replacement: the new file, read-write
    int directory;              // replacement: the directory of the name
    int private_directory;      // replacement: the directory that holds the new file
    char private_name[256];
    char name[256]; // the name's last component
#endif
};

/* Opens path for writing: a local regular file (or one to be created) is replaced,
 * anything else written in place, as write_new_file describes. Returns false when
 * the file cannot be created or opened, or when an in-place write of it would be
 * refused; nothing then needs releasing. path must outlive out. */
bool output_open(OutputFile *out, const char *path, OutputMode mode);

/* The stdio handle to write through, owned by out; null when the stream has none. */
FILE *output_stdio(OutputFile *out);

/* Writes data[0 .. size) where output_stdio's handle is not used. */
bool output_write(OutputFile *out, const uint8_t *data, size_t size);

/* Completes the file: flushes it to disk, gives it its mode, checks that it closes
 * without error, and puts it in the name's place. Returns NEW_FILE_WRITTEN, or
 * NEW_FILE_NOT_WRITTEN when anything of that failed: a replacement then leaves the
 * name as it was. NEW_FILE_NOT_CREATED only where the name could not be replaced and
 * the file written in place instead does not open. Releases everything either way. */
NewFileResult output_commit(OutputFile *out);

/* Drops the file after a failure: a replacement leaves the name as it was, a file
 * written in place is closed as it stands. Releases everything. While the host
 * unwinds a fatal error (bailing set) a stream is left to the host, which closes
 * it, since closing one may run script code. */
void output_abandon(OutputFile *out, bool bailing = false);

/* Writes data[0 .. size) as the file at path, with the results of
 * NewFileResult. old_mode is the st_mode of the old file: a regular old file gives
 * its permission bits to the new file; any other (a device) gives none, so that a
 * file created anew gets the umask's bits as any other created file would.
 *
 * A plain local file is replaced whole: the data go to a new file in a directory
 * beside it (".<name>.quorva-<random>/<name>") that only this process's user may
 * enter; the file is flushed to disk, given the owner, group, user.* extended
 * attributes, access control list (or the lack of one) and mode of the file it
 * replaces, then renamed over the name, so the name holds either everything it held
 * before or all of the data, even after a crash, and nobody else can reach the new
 * file before it is complete. On a failure the new file is removed and the name is
 * left as it was. A symbolic link keeps pointing where it did, at the replaced
 * file; the file that a link to nothing names is created by a rename as well.
 * Where a replacement would lose something the file has or cannot take its place,
 * the file is written in place through the stream layer instead, as any other
 * stream wrapper's is: a file with several hard links, one whose owner, group or
 * attributes cannot be given to the replacement, one that is not a regular file,
 * an existing file whose directory does not let a new file be made beside it, and
 * a name the rename cannot replace (a mount point, an append-only file). A crash
 * there may leave a part of the data. An existing file that the process may not
 * write is refused as before, and never replaced behind its back; so is one that
 * the system's fs.protected_regular rule would not let this process open for
 * writing, and a path through a link that its fs.protected_symlinks rule would not
 * let this process follow. */
NewFileResult write_new_file(const char *path, const uint8_t *data, size_t size, unsigned int old_mode);

#endif /* QUORVA_NEW_FILE_WRITER_H */
