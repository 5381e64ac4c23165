/* The patch body as the engine pulls it from a bzip2 stream held in memory, for the
 * functions that patch strings. Free of any PHP include. The same checks as the
 * stdio reading (bzip2_source.h): the records, then the stream's end right behind
 * the last of them. */
#ifndef QUORVA_BZIP2_MEMORY_SOURCE_H
#define QUORVA_BZIP2_MEMORY_SOURCE_H

#include <bzlib.h>
#include <stddef.h>
#include <stdint.h>

#include "delta.h"

#include "bzip2_parallel_reader.h"

struct Bzip2Memory {
	bz_stream stream;
	const uint8_t *start; // the memory's first byte
	const uint8_t *end;   // one past the last byte of the memory
	bool ended;           // the stream's end has been decompressed
	// With workers decoding the blocks (bzip2_memory_start_workers):
	Bzip2Parallel *parallel; // null when the reads decompress
	size_t given;            // the bytes of the memory handed to it so far
	bool parallel_ended;     // it has given the stream's end
};

/* Opens a decompressor over size bytes at bytes, which must stay valid and unchanged
 * until bzip2_memory_close. libbz2's state comes from the process heap. Returns BZ_OK
 * or libbz2's error code; nothing needs closing after an error. */
int bzip2_memory_open(Bzip2Memory *body, const uint8_t *bytes, size_t size);

/* Starts decompressing the stream's blocks on up to threads workers, as
 * bzip2_parallel_reader.h describes, before anything has been read, in memory of
 * bzip2_parallel_memory_size(threads) bytes that stays valid until
 * bzip2_memory_close; on any doubt the reading falls back to this decompressor.
 * stop is asked while the reads wait. The bytes and outcomes are those of the
 * reading without workers. Returns false, and leaves body to decompress during its
 * reads, when no worker starts. */
bool bzip2_memory_start_workers(Bzip2Memory *body, int threads, void *memory, Bzip2Stop stop);

/* Replays the records into output with delta_apply_growing, then checks that the
 * stream ends there, intact, for every new size, 0 included. Returns 0 when both
 * succeed, -1 otherwise. */
int32_t bzip2_memory_apply(
	const uint8_t *old, int64_t old_size, int64_t new_size, DeltaOutput *output, Bzip2Memory *body);

/* After a bzip2_memory_apply that succeeded: the bytes that follow the end of the
 * stream, up to the end of the memory. */
const uint8_t *bzip2_memory_rest(const Bzip2Memory *body, size_t *count);

/* Stops the workers, if any, and gives back libbz2's state. */
void bzip2_memory_close(Bzip2Memory *body);

#endif /* QUORVA_BZIP2_MEMORY_SOURCE_H */
