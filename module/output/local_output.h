/* Writing a local file so that a failure or a crash never leaves it torn: the
 * platform's side of the output interface of new_file_writer.h. The data go to a
 * new file beside the name, which takes the name's place only when complete; where
 * that cannot be, the file is written in place, through the directory and the file
 * that were checked. One implementation per platform (posix_output.cpp,
 * windows_output.cpp), chosen in output_platform.h. Free of PHP: what it needs of
 * its host comes through the OutputHost record of output_host.h. */
#ifndef QUORVA_LOCAL_OUTPUT_H
#define QUORVA_LOCAL_OUTPUT_H

#include "output_host.h"
#include "output_platform.h"
#include "output_result.h"

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#if QUORVA_OUTPUT_POSIX
#include "path_walk.h"
#else
#include "windows_replacement.h"
#endif

/* The permission bits a written file is given. Only a local regular file is ever
 * given any, and only through the file actually written, never by its name. */
struct OutputMode {
	bool give;          // give the file exactly mode's permission bits
	unsigned int mode;  // with give: the bits, set-user-ID and set-group-ID included
	unsigned int limit; // without give: an existing file keeps its bits, and a file
						// that did not exist keeps at most these of the bits it was
						// created with (the umask's, or a default access list's)
};

/* A local output file while it is written. */
struct LocalOutput {
	const OutputHost *host;
	OutputMode mode;
	FILE *handle; // the stdio handle given out by local_output_stdio, if any
#if QUORVA_OUTPUT_POSIX
	WalkedPath target;     // the name's directory, and what the name held
	bool in_place;         // the name's own file is written, not replaced
	int fd;                // the file the data go to: a new file beside the name, or in
						   // place, the name's own file when no new file could be made
	int name_file;         // in place with a new file beside the name: the name's own
						   // file, opened and checked, written from fd at the commit
	bool unnamed;          // the new file (fd) has no name until the commit gives it one
	int private_directory; // where the file system has no unnamed files: the directory
						   // beside the name that holds the new file
	char private_name[256];
	unsigned int created_mode; // the bits a plain open would have created the name with
	bool named_beside;         // at the commit: the new file has the name beside_name in the
							   // name's directory, until it is renamed over the name
	char beside_name[256];
	dev_t new_device; // with named_beside: the new file's identity
	ino_t new_inode;
	struct PosixWriteBehind *behind; // the thread writing the data as they come; null when none
#else
	WindowsReplacement replacement;
#endif
};

/* Opens the local path (relative to the host's working directory) for writing, as
 * write_new_file of new_file_writer.h describes. False when it cannot be created or
 * opened, when the host does not allow it, or when the system would refuse an open
 * for writing of it; nothing then needs releasing. With replace_only, also false
 * where the name would not be replaced whole, before anything of what it holds is
 * touched. host must outlive out. */
bool local_output_open(
	LocalOutput *out, const OutputHost *host, const char *path, OutputMode mode, bool replace_only = false);

/* The stdio handle to write through, owned by out; null when there is none. */
FILE *local_output_stdio(LocalOutput *out);

/* Writes data[0 .. size) where local_output_stdio's handle is not used. */
bool local_output_write(LocalOutput *out, const uint8_t *data, size_t size);

/* Starts writing data to the file while they are produced, on a thread of its own,
 * where the name is replaced: the data then go to the new file beside the name,
 * which nobody else reaches and which takes the name's place only at the commit.
 * The thread writes data[0 .. complete) as local_output_produced reports it and
 * starts it on its way to the disk, so that the commit's flush finds little left.
 * data must stay where it is, and its bytes below complete unchanged, until
 * local_output_write_rest or the abandon. False, with nothing started, where the
 * file is written in place or no thread starts: the data then go whole through
 * local_output_write. */
bool local_output_write_behind(LocalOutput *out, const uint8_t *data);

/* Tells the thread that the first complete bytes of the data are final (complete
 * only grows). Cheap when called often: the thread is woken once a piece more is
 * ready. */
void local_output_produced(LocalOutput *out, size_t complete);

/* Writes what the thread has not, up to size bytes in all, and stops the thread.
 * False when any of the writes failed; the file is then to be abandoned. */
bool local_output_write_rest(LocalOutput *out, size_t size);

/* Completes the file and puts it in the name's place, as output_commit describes.
 * Releases everything either way. */
NewFileResult local_output_commit(LocalOutput *out);

/* Removes what the call made (the new file beside the name and its directory), or
 * closes a file written in place as it stands. Releases everything. Calls nothing
 * of the host's, so it is safe while the host unwinds a fatal error. */
void local_output_abandon(LocalOutput *out);

#endif /* QUORVA_LOCAL_OUTPUT_H */
