/* The patch body's reader as quorva_patch uses it: libbz2 on the diff file's stdio
 * handle, right behind the header, decompressing ahead of the reads or in blocks on
 * worker threads where that pays, with the workers' memory from the request. The
 * mirror of diff_body.h. */
#ifndef QUORVA_PATCH_BODY_H
#define QUORVA_PATCH_BODY_H

extern "C" {
#include "php.h"
}

#include <stdint.h>
#include <stdio.h>

#include "bzip2_source.h"

struct PatchBody {
	Bzip2FileInput file;
	Bzip2Body body;
	bool opened;  // libbz2 gave its state for the body
	void *memory; // the workers' memory from the request; null when none
};

/* Attaches the body's reading to handle at its position. False, with libbz2's error
 * code in *bz_error, when libbz2 refuses; body->opened is false then, and
 * patch_body_close is still called. */
bool patch_body_open(PatchBody *body, FILE *handle, int *bz_error);

/* Starts workers before any byte of the body is read, when they pay: only a plain
 * local file is read by the C library alone (another stream's stdio handle calls
 * back into the host, which a worker never does), a second core must be there and
 * threads (0: one per usable core) allow it, and the new data must be large enough.
 * The body is decompressed in blocks on up to threads threads (two, and one more for
 * every 64 KiB of it, as many as the memory limit leaves room for beside old_size
 * and new_size bytes), a thread started for each block in flight; where not even
 * two fit, one worker reads ahead. Their memory is taken from the request before
 * they start. Either way the bytes and outcomes are those of the plain reading. */
void patch_body_start_workers(
	PatchBody *body, php_stream *stream, FILE *handle, int64_t old_size, int64_t new_size, int threads);

/* How many of threads block workers fit under the memory limit beside old_size and
 * new_size bytes of data, leaving a margin: threads itself without a limit, fewer
 * than 2 where not even two fit. */
int patch_body_threads_that_fit(int threads, int64_t old_size, int64_t new_size);

/* Whether the reading thread's own decoding of the blocks, in
 * bzip2_parallel_memory_size(0) bytes, fits under the memory limit likewise. */
bool patch_body_reading_thread_fits(int64_t old_size, int64_t new_size);

/* The largest new data whose buffer is taken whole where the host sets no memory
 * limit: a gigabyte, or a quarter of the machine's memory where that is less; 0
 * where that is not known. The system gives such a buffer's pages only as they are
 * written, so a hostile size costs address space alone. */
uint64_t patch_whole_without_limit(void);

/* Whether the new data's buffer of new_size bytes is taken whole before the body is
 * read: where the host enforces a memory limit, so that the limit answers a size it
 * will not give before anything is decompressed, as for a script; and without one
 * where the machine could hold it (patch_whole_without_limit). Otherwise the buffer
 * grows as the body delivers its bytes (growing_capacity), so that a hostile size
 * cannot make the process itself run out of memory. Never for a size of 0. */
bool patch_new_data_whole(int64_t new_size);

/* Stops the workers, closes the reader and gives back the workers' memory. Nothing
 * of the body is used afterwards; calling it again does nothing. */
void patch_body_close(PatchBody *body);

#endif /* QUORVA_PATCH_BODY_H */
