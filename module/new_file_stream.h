/* The new data of quorva_patch written to the new file as the body delivers them,
 * hashed on the way, so that the call holds a few MiB of them instead of all: the
 * replay's window (DeltaWindow) over a buffer that is written out whenever the next
 * piece would not fit. Only for a new file that is replaced whole: what is written
 * goes to the replacement beside the name, which takes the name's place only once
 * the new data's hash has been checked. */
#ifndef QUORVA_NEW_FILE_STREAM_H
#define QUORVA_NEW_FILE_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "content_hash.h"
#include "delta.h"
#include "new_file_writer.h"

struct NewFileStream {
	DeltaWindow window;   // the window handed to the replay; opaque is this record
	OutputFile file;      // the replacement, open from new_file_stream_open on
	uint8_t *buffer;      // request memory for the bytes not yet written out
	size_t capacity;      // bytes at buffer
	size_t filled;        // bytes placed in buffer so far
	ContentHasher hasher; // the hash of every byte written out so far
	bool write_failed;    // a write to the file failed: the replay was stopped there
	bool open;            // file and hasher are held
};

/* The new data's own size from which they are streamed: below it the whole data
 * cost less than the buffer. */
#define NEW_FILE_STREAM_FROM (int64_t{1} << 20)

/* Bytes of request memory a stream takes for the data not yet written out. */
size_t new_file_stream_buffer_size(void);

/* Opens path's replacement for data of new_size bytes and takes the buffer, in a
 * quiet section. Returns true with the stream open. Returns false, with nothing
 * held, where the new file is not replaced whole, the host has no hash, or the open
 * fails: the caller then builds the data in memory and writes them at the end,
 * which meets a failing open again and reports it. *bailed is set when the host
 * bailed out meanwhile; nothing is held then either. */
bool new_file_stream_open(NewFileStream *stream, const char *path, unsigned int old_mode, bool *bailed);

/* Writes out what the buffer still holds and gives the new data's hash. Returns
 * false when a write failed, here or during the replay (write_failed). */
bool new_file_stream_finish(NewFileStream *stream, uint8_t hash[PATCH_HASH_SIZE]);

/* Completes the file and puts it in the name's place (output_commit); releases
 * everything either way. */
NewFileResult new_file_stream_commit(NewFileStream *stream);

/* Removes the replacement and gives everything back; does nothing when not open.
 * With bailing set (the host unwinds a fatal error) only what the host does not
 * reclaim is given back, without a call into it. */
void new_file_stream_abandon(NewFileStream *stream, bool bailing = false);

#endif /* QUORVA_NEW_FILE_STREAM_H */
