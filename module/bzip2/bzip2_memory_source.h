/* The patch body as the engine pulls it from a bzip2 stream held in memory, for the
 * functions that patch strings: the body's reading (bzip2_source.h) over the memory
 * as its input, with the same reads and checks, and where the bytes behind the
 * stream lie in the memory. Free of any PHP include. */
#ifndef QUORVA_BZIP2_MEMORY_SOURCE_H
#define QUORVA_BZIP2_MEMORY_SOURCE_H

#include <stddef.h>
#include <stdint.h>

#include "bzip2_input.h"
#include "bzip2_source.h"
#include "delta.h"

struct Bzip2Memory {
	Bzip2MemoryInput input;
	Bzip2Body body;
};

/* Opens a decompressor over size bytes at bytes, which must stay valid and unchanged
 * until bzip2_memory_close. libbz2's state comes from the process heap. Returns BZ_OK
 * or libbz2's error code; bzip2_memory_close is called either way. */
int bzip2_memory_open(Bzip2Memory *body, const uint8_t *bytes, size_t size);

/* bzip2_parallel_body_start over the memory: its blocks decoded on up to threads
 * workers, in memory of bzip2_parallel_memory_size(threads) bytes that stays valid
 * until bzip2_memory_close. Returns false, and leaves body to decompress during its
 * reads, when no worker starts. */
bool bzip2_memory_start_workers(Bzip2Memory *body, int threads, void *memory, Bzip2Stop stop);

/* bzip2_read_ahead_start over the memory: decompressed ahead of the reads on a
 * worker, in memory of bzip2_read_ahead_memory_size() bytes that stays valid until
 * bzip2_memory_close. Returns false, and leaves body to decompress during its reads,
 * when no thread starts. */
bool bzip2_memory_start_read_ahead(Bzip2Memory *body, void *memory);

/* bzip2_body_apply: the records replayed into output, then the check that the stream
 * ends there, intact; with a window (output then unused), bzip2_body_apply_windowed,
 * each piece of the new data placed where the window puts it. Returns 0 when both
 * succeed, -1 otherwise. */
int32_t bzip2_memory_apply(const uint8_t *old, int64_t old_size, int64_t new_size, DeltaOutput *output,
	Bzip2Memory *body, DeltaWindow *window = nullptr);

/* After a bzip2_memory_apply that succeeded: the bytes that follow the end of the
 * stream, up to the end of the memory. Stops any workers. */
const uint8_t *bzip2_memory_rest(Bzip2Memory *body, size_t *count);

/* Stops the workers, if any, and gives back libbz2's state. */
void bzip2_memory_close(Bzip2Memory *body);

#endif /* QUORVA_BZIP2_MEMORY_SOURCE_H */
