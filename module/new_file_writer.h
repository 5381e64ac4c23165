/* Writing the files that the functions produce, the new file of quorva_patch and the
 * diff file of quorva_diff, so that a failure or a crash never leaves one torn and
 * so that each gets what a plain write of it would give it, and nothing more. */
#ifndef QUORVA_NEW_FILE_WRITER_H
#define QUORVA_NEW_FILE_WRITER_H

#include "local_output.h"
#include "stream_output.h"

#include <stdint.h>
#include <stdio.h>

/* An output file while it is written: a local file (local_output.h), replaced whole
 * where it can be, or a file behind another wrapper, written in place through its
 * stream (stream_output.h). */
struct OutputFile {
	bool local;
	LocalOutput local_file;
	StreamOutput stream_file;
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

/* Drops the file after a failure, or when the call is to stop (a pending timeout):
 * what the call made is removed, and a name being replaced is left as it was; a
 * file written in place is closed as it stands. Releases everything. While the host
 * unwinds a fatal error (bailing set) a stream is left to the host, which closes
 * it, since closing one may run script code; a local file is dropped all the same,
 * without a call into the host. */
void output_abandon(OutputFile *out, bool bailing = false);

/* Opens path as write_new_file does, for data that are written with output_write as
 * they are produced and checked only once complete: only where the name is replaced
 * whole, so that nothing of it changes before output_commit. Returns false, with
 * nothing held, where the file would be written in place or behind another wrapper,
 * or where the open fails (which write_new_file then meets and reports). */
bool output_open_replacement(OutputFile *out, const char *path, unsigned int old_mode);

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
 *
 * The path is looked up once, relative to directories already held, following each
 * link by itself; every check is made on what that found, and the write goes to it,
 * so a name that flips between a file and a link meanwhile cannot pass the checks
 * as one and be written as the other. open_basedir is judged on where the links
 * lead, and a link that the system's fs.protected_symlinks rule would not let this
 * process follow is refused where it is met.
 *
 * Where a replacement would lose something the file has or cannot take its place,
 * the file is written in place instead: a file with several hard links, one whose
 * owner, group or attributes cannot be given to the replacement, one that is not a
 * regular file, an existing file whose directory does not let a new file be made
 * beside it, and a name the rename cannot replace (a mount point, an append-only
 * file). It is opened again relative to the held directory, without following a
 * link, and written only when it is the file that was checked. A crash there may
 * leave a part of the data. Where a sticky directory refuses the rename because
 * the name no longer holds what was checked (another user's entry took it), the
 * call is refused. An existing file that the process may not write is refused as
 * before, and never replaced behind its back; so is one that the system's
 * fs.protected_regular rule would not let this process open for writing. A file
 * behind any other wrapper is written in place through its stream. */
NewFileResult write_new_file(const char *path, const uint8_t *data, size_t size, unsigned int old_mode);

#endif /* QUORVA_NEW_FILE_WRITER_H */
