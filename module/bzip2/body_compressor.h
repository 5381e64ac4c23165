/* The patch body's bzip2 compression, as a DeltaSink writes it. Free of any PHP
 * include, so that a C++ test drives the very code that quorva_diff uses.
 *
 * The output is one bzip2 stream at block size 9, verbosity 0 and work factor 0:
 * the same bytes that BZ2_bzWriteOpen, one BZ2_bzWrite per piece and
 * BZ2_bzWriteClose give for the same pieces, since libbz2's output depends only on
 * the bytes it is given and not on how they are split into calls.
 *
 * On several threads, the writing thread cuts the pieces into libbz2's blocks,
 * exactly where libbz2 would close them, while delta_create goes on producing
 * them; worker threads compress the blocks, each as a stream of its own, and the
 * writing thread joins them in order into the one stream at bit level, with the
 * stream's checksum. The workers only compress from memory to memory. Inline, each
 * piece is compressed during its write. In both, compressed bytes reach BodyOutput
 * only on the thread that writes the pieces and closes the compressor, so the
 * output may call into the host. */
#ifndef QUORVA_BODY_COMPRESSOR_H
#define QUORVA_BODY_COMPRESSOR_H

#include <stddef.h>
#include <stdint.h>

#include "delta.h"

/* Where the compressed bytes go. Both callbacks return 0 on success, anything else
 * on failure, which ends the compression with BZ_IO_ERROR (-6). */
typedef struct BodyOutput {
	void *opaque;
	int (*write)(void *opaque, const uint8_t *bytes, size_t length); /* 1 <= length */
	int (*flush)(void *opaque);                                      /* after the stream's last bytes, at close */
} BodyOutput;

typedef struct BodyCompressor BodyCompressor;

/* Bytes of memory that body_compressor_open needs for threads threads (at least 1,
 * the writing thread included): state and output buffer, under 200 KiB, and with
 * more than one thread about 1 MiB for each, to hold a block and then its
 * compressed stream. libbz2's own state, about 7.5 MiB for each thread that compresses, comes
 * from the process heap. */
size_t body_compressor_memory_size(int threads);

/* Number of cores this process may run on, at least 1. */
int body_compressor_cores(void);

/* The cap of a call's threads, its own included: threads, or the usable cores when
 * threads is 0 or more than them. */
int body_compressor_cap(int threads);

/* How a diff shares cap threads in all (at least 1, no more than the usable cores),
 * its own thread included, between the engine and the compressor, so that at no
 * moment more run. The compressor's threads count the writing thread, which is the
 * engine's calling thread too. */
typedef struct BodyCompressorShare {
	int most;   /* the compressor's threads once the engine has returned: the memory's */
	int first;  /* its threads while the engine runs, at most most; 1 is inline */
	int engine; /* the engine's cap: cap - (first - 1) */
} BodyCompressorShare;

/* The share for new data of new_size bytes (which the body's length follows): inline
 * under a cap below 6 threads, where a search of the engine's is worth more than a
 * block compressed beside the walk, or while the body fits one block; otherwise up to
 * two threads, and one more for every eight blocks (each costs about 8.5 MiB with
 * libbz2's own state), of which one worker for every six threads of the cap runs
 * beside the walk and the rest start after it. */
BodyCompressorShare body_compressor_share(int64_t new_size, int cap);

/* The share's most for body_compressor_cap(threads): the threads whose memory a body
 * of new_size bytes takes. */
int body_compressor_threads_for(int64_t new_size, int threads);

/* Prepares a compressor in memory (body_compressor_memory_size(threads) bytes,
 * aligned as malloc aligns), which must stay valid until body_compressor_close has
 * returned. libbz2's own state comes from the process heap. With threads above 1,
 * threads - 1 workers are started here; those that cannot start are done without,
 * and with none the compressor works inline. The output is the same bytes for
 * every number of threads.
 * Returns the compressor, which lives at memory itself, or null with libbz2's
 * error code in *bz_error when libbz2 refuses (as BZ_MEM_ERROR, -3, when it has no
 * memory for its state). */
BodyCompressor *body_compressor_open(void *memory, int threads, BodyOutput output, int *bz_error);

/* body_compressor_open that starts only first_threads - 1 of its workers (none, and
 * inline, when first_threads is 1 or less), the others once body_compressor_end_body
 * is called: while the body is written the compressor runs beside other work, once
 * it is written it has the blocks still queued to itself. The memory is still
 * body_compressor_memory_size(threads), and the output the same bytes. */
BodyCompressor *body_compressor_open_staged(
	void *memory, int threads, int first_threads, BodyOutput output, int *bz_error);

/* The threads that compress now, the writing thread included: 1 when inline. */
int body_compressor_threads(const BodyCompressor *compressor);

/* DeltaSink write for sink->opaque == the compressor: takes the piece, or returns -1
 * once the compression has failed (an output failure is seen here when it happens
 * while pieces are still written, at close otherwise). */
int32_t body_compressor_sink_write(DeltaSink *sink, const uint8_t *bytes, int32_t length);

/* Called once the last piece is written: starts the workers that a staged open held
 * back (those that cannot start are done without), then waits until every piece has been
 * compressed as far as libbz2 goes before the stream's end and that output has
 * reached the output, as it would have during the writes had they been compressed
 * inline. Returns 0, or -1 once the compression has failed, so that a failure of
 * the output shows as a failure of the body, as it would inline, and not as one of
 * the close. */
int32_t body_compressor_end_body(BodyCompressor *compressor);

/* Ends the stream, writes all of it to the output and flushes it; with abandon set,
 * stops instead and writes nothing more. Either way the worker has ended and every
 * resource is given back when this returns; memory may then be released. Returns
 * BZ_OK (0), or the error code of the first failure (BZ_IO_ERROR for the output).
 * The output may leave a write or the close by a long jump (the host ending the
 * request); a close with abandon set then still gives everything back. */
int body_compressor_close(BodyCompressor *compressor, bool abandon);

#endif /* QUORVA_BODY_COMPRESSOR_H */
