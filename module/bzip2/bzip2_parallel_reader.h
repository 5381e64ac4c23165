/* One bzip2 stream decompressed on several threads, with every check that libbz2's
 * own sequential reading makes, and the same bytes and the same outcome for every
 * input. Free of any PHP include.
 *
 * The reading thread reads the stream from its stdio handle into a window and finds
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
 * that is not bzip2's) the reading starts again from the start of the stream with
 * libbz2's own sequential reader, passes over the bytes already handed out, which
 * are the same, and goes on with it. A damaged or hostile stream costs at most the
 * blocks then in flight and one sequential pass more over what was handed out. */
#ifndef QUORVA_BZIP2_PARALLEL_READER_H
#define QUORVA_BZIP2_PARALLEL_READER_H

#include <bzlib.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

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

/* Starts the workers over the stream that begins at the current position of handle,
 * a regular file that the C library alone reads, and that nothing else touches
 * until bzip2_parallel_stop. reader is libbz2's sequential reader opened on the same
 * handle at the same position, with nothing read through it yet: the reading falls
 * back to it. memory (bzip2_parallel_memory_size(threads) bytes, aligned as malloc
 * aligns) stays valid until the stop; libbz2 takes all its memory from it. The
 * first blocks are read from handle and handed to workers at once, on a thread of
 * their own until the first read or the stop, so that they decode while the caller
 * does other work; a worker starts for each block in flight, up to threads of them.
 * Returns null when no worker starts; nothing has been read then. With threads 0
 * nothing is read before the first read, and no thread starts. */
Bzip2Parallel *bzip2_parallel_start(FILE *handle, BZFILE *reader, int threads, void *memory, Bzip2Stop stop);

/* Where a stream that is not in a stdio handle comes from: its bytes, and libbz2's
 * sequential reading of the same stream, which the reading falls back to. Each
 * function is called with opaque as its argument, on one thread at a time: read
 * on the thread that hands out the first blocks until the first read or the stop,
 * everything else on the reading thread. */
typedef struct Bzip2ParallelInput {
	void *opaque;
	/* Up to length of the stream's next bytes into destination; 0 at its end. */
	size_t (*read)(void *opaque, uint8_t *destination, size_t length);
	/* Puts the sequential reading, with nothing read through it yet or with some,
	 * back at the stream's start; false when it cannot be. */
	bool (*restart)(void *opaque);
	/* BZ2_bzRead's contract over the sequential reading. */
	int (*read_sequential)(void *opaque, uint8_t *destination, int length, int *error);
	/* BZ2_bzReadGetUnused's over it, after its end. */
	int (*unused_sequential)(void *opaque, void **unused, int *count);
} Bzip2ParallelInput;

/* bzip2_parallel_start over input, which stays valid until the stop. Only restart
 * and the sequential reading's functions are called once the reading falls back,
 * and read_sequential only after a restart. */
Bzip2Parallel *bzip2_parallel_start_input(Bzip2ParallelInput input, int threads, void *memory, Bzip2Stop stop);

/* BZ2_bzRead's contract: up to length decompressed bytes into destination, with
 * *error BZ_OK when all length came, BZ_STREAM_END when the stream ended with the
 * last of them or before, or the failure (and 0 bytes) that libbz2's sequential
 * reading gives at the same place. */
int bzip2_parallel_read(Bzip2Parallel *reader, uint8_t *destination, int length, int *error);

/* After the stream's end: the bytes read from the handle behind it, as
 * BZ2_bzReadGetUnused gives them, valid until the stop. Returns BZ_OK or libbz2's
 * error code. */
int bzip2_parallel_unused(Bzip2Parallel *reader, void **unused, int *count);

/* Whether the reading fell back to libbz2's sequential reader (for the tests). */
bool bzip2_parallel_fell_back(const Bzip2Parallel *reader);

/* Stops and joins the workers; the reader may still be asked for the unused bytes. */
void bzip2_parallel_join(Bzip2Parallel *reader);

/* Stops and joins the workers, and ends the reader; the memory is the caller's again. */
void bzip2_parallel_stop(Bzip2Parallel *reader);

#endif /* QUORVA_BZIP2_PARALLEL_READER_H */
