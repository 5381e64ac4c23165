/* One bzip2 stream decompressed on several threads, with every check that libbz2's
 * own sequential reading makes, and the same bytes and the same outcome for every
 * input. Free of any PHP include.
 *
 * The reading thread reads the stream from its input into a window and finds
 * the block magics in it, at any bit offset. Each stretch from one magic to the next
 * goes, as it stands in the stream, behind a stream header to a worker, where the
 * block decoder (bzip2_block_decoder.h) decodes it, or libbz2 as a stream of its own
 * where the block decoder leaves it to libbz2: either checks the block's checksum, and
 * the worker checks that the block ends exactly where the next magic starts, before any
 * of its bytes is given out. So the blocks chain over the whole stream, and a magic
 * that occurs inside compressed data cannot splice in other bytes. The reading
 * thread hands the blocks' bytes out in order as they come, and checks the stream's
 * own checksum at its end. Blocks that decode to little go to a worker several at
 * a time, more of them the less they decode to, so that handing them over does not
 * cost more than decoding them; once a few hundred of them have shown that the
 * blocks are tiny, the reading gives way to libbz2's sequential reader as below,
 * which reads such a stream fastest.
 *
 * On any doubt (a block that fails, a stretch longer than a block can be, a header
 * that is not bzip2's) the reading in blocks ends, and the caller reads on with
 * libbz2's own sequential reading from the start of the stream, passing over the
 * bytes already handed out, which are the same (bzip2_source.h does). A damaged or
 * hostile stream costs at most the blocks then in flight and one sequential pass
 * more over what was handed out. */
#ifndef QUORVA_BZIP2_PARALLEL_READER_H
#define QUORVA_BZIP2_PARALLEL_READER_H

#include <bzlib.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "bzip2_input.h"

typedef struct Bzip2Parallel Bzip2Parallel;

/* Bytes of memory that bzip2_parallel_start needs for threads threads decoding at
 * once (the reading thread, which mostly waits for them, comes beside them): about
 * 18 MiB for each, for the block decoder's buffers (or libbz2's state), a stretch of
 * the stream and the bytes decoded from it. With threads 0 there is no worker: the
 * reading thread decodes each block with the block decoder during the reads, straight
 * into them, in about 11 MiB, and any doubt (a block left to libbz2 among them) hands
 * the rest to libbz2's sequential reading as below. */
size_t bzip2_parallel_memory_size(int threads);

/* Asked on the reading thread while it waits for the workers, at least every few
 * milliseconds; a non-zero result stops the workers and fails the reading (with
 * BZ_IO_ERROR), so that a call the host wants ended ends soon. */
typedef struct Bzip2Stop {
	void *opaque;
	int32_t (*should_stop)(void *opaque); /* null: never */
} Bzip2Stop;

/* Starts the workers over the stream that input reads, from its first byte, with
 * nothing read through it yet; input stays valid until bzip2_parallel_stop and
 * nothing else reads it until then. memory (bzip2_parallel_memory_size(threads)
 * bytes, aligned as malloc aligns) stays valid until the stop; libbz2 takes all its
 * memory from it. The first blocks are read from input and handed to workers at
 * once, on a thread of their own until the first read or the stop, so that they
 * decode while the caller does other work; a worker starts for each block in
 * flight, up to threads of them. Returns null when no worker starts; nothing has
 * been read then. With threads 0 nothing is read before the first read, and no
 * thread starts. */
Bzip2Parallel *bzip2_parallel_start(Bzip2Input input, int threads, void *memory, Bzip2Stop stop);

/* The error of bzip2_parallel_read that ends the reading in blocks: the bytes given
 * so far are the stream's, and the rest is to be read sequentially. */
#define BZIP2_PARALLEL_SEQUENTIAL 100

/* BZ2_bzRead's contract: up to length decompressed bytes into destination, with
 * *error BZ_OK when all length came, or BZ_STREAM_END when the stream ended with the
 * last of them or before, its checksum checked; BZ_IO_ERROR (and 0 bytes) once the
 * stop was asked; or BZIP2_PARALLEL_SEQUENTIAL with the bytes that came before the
 * reading in blocks ended, and from then on. */
int bzip2_parallel_read(Bzip2Parallel *reader, uint8_t *destination, int length, int *error);

/* After the stream's end: the bytes read from the input behind it, as
 * BZ2_bzReadGetUnused gives them, valid until the stop. Returns BZ_OK, or
 * BZ_SEQUENCE_ERROR before the end. */
int bzip2_parallel_unused(Bzip2Parallel *reader, void **unused, int *count);

/* The decompressed bytes handed out so far. */
uint64_t bzip2_parallel_delivered(const Bzip2Parallel *reader);

/* Stops and joins the workers; the reader may still be asked for the unused bytes. */
void bzip2_parallel_join(Bzip2Parallel *reader);

/* Stops and joins the workers, and ends the reader; the memory is the caller's again. */
void bzip2_parallel_stop(Bzip2Parallel *reader);

#endif /* QUORVA_BZIP2_PARALLEL_READER_H */
