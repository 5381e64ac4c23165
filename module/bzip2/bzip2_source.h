/* The patch body as the engine pulls it from a bzip2 stream, whatever holds the
 * stream (bzip2_input.h: a file or memory). Free of any PHP include, so that the
 * fuzz targets and a C++ test drive the very reading code that quorva_patch and
 * quorva_patch_string use.
 *
 * The stream is decompressed during each read by libbz2 on the calling thread, or
 * ahead of the reads on a worker thread, into a few slots of memory that the caller
 * gives (then the records are replayed, and the old file read, while the next bytes
 * are being decompressed), or in blocks on several workers (bzip2_parallel_reader.h),
 * which give way to the reading during each read where they cannot go on. All give
 * the same bytes, the same results and the same checks; the apply below owns the
 * reads, the check of the stream's end and that change of reading. */
#ifndef QUORVA_BZIP2_SOURCE_H
#define QUORVA_BZIP2_SOURCE_H

#include <bzlib.h>
#include <stddef.h>
#include <stdint.h>

#include "bzip2_input.h"
#include "bzip2_parallel_reader.h"
#include "delta.h"

typedef struct Bzip2ReadAhead Bzip2ReadAhead;

/* The input that the decompression during the reads takes from its input at a time. */
#define BZIP2_BODY_BUFFER_BYTES 5000

/* A reading of one stream. libbz2 refuses every read after the end of its stream, so
 * whether that end has been seen is remembered here. */
struct Bzip2Body {
	Bzip2Input input;
	bz_stream stream;        // the decompression during the reads, of input
	bool stream_open;        // libbz2's state for it is held
	bool input_ended;        // input has given its last byte to it
	bool stream_ended;       // it has decompressed the stream's end
	bool ended;              // the reads have seen the stream's end
	bool fell_back;          // the reading in blocks gave way to it
	int error;               // the reading's failure, which every later read gives too
	Bzip2ReadAhead *ahead;   // the worker decompressing ahead; null when reads decompress
	Bzip2Parallel *parallel; // the workers decompressing blocks; null when not
	uint8_t buffer[BZIP2_BODY_BUFFER_BYTES];
};

/* Prepares body to read the stream that input reads, from its first byte. libbz2's
 * state comes from the process heap. Returns BZ_OK or libbz2's error code; either
 * way bzip2_body_close is called once body is no longer read. */
int bzip2_body_open(Bzip2Body *body, Bzip2Input input);

/* DeltaSource read over a Bzip2Body in source->opaque: exactly length decompressed
 * bytes, or failure. A length of 0 succeeds and consumes nothing. */
int32_t bzip2_source_read(DeltaSource *source, uint8_t *destination, int32_t length);

/* Checks that the bzip2 stream ends right behind the last record: libbz2 then has
 * verified the checksums of every block and of the whole stream (without this a
 * damaged final block would go unnoticed and yield wrong bytes), and no byte of
 * the stream is left over. No writer puts anything after the record that reaches
 * the new size, so a surplus byte means a damaged size or body. Whatever follows
 * the end of the stream in the input is never decompressed. Returns 0 when the
 * stream ends there, intact, and -1 otherwise. */
int32_t bzip2_body_finish(Bzip2Body *body);

/* Replays the body's records into output with delta_apply_growing and then checks
 * the end of the stream with bzip2_body_finish, for every new size, 0 included.
 * Returns 0 when both succeed, -1 otherwise. The caller still closes the body. */
int32_t bzip2_body_apply(const uint8_t *old, int64_t old_size, int64_t new_size, DeltaOutput *output, Bzip2Body *body);

/* bzip2_body_apply through a window (delta_apply_windowed): the same reads, checks
 * and results, with each piece of the new data placed where the window puts it. */
int32_t bzip2_body_apply_windowed(
	const uint8_t *old, int64_t old_size, int64_t new_size, DeltaWindow *window, Bzip2Body *body);

/* After the stream's end: the bytes read from the input behind it, as
 * BZ2_bzReadGetUnused gives them, valid until the body is closed; the input's next
 * byte follows them. Stops any workers first, so that the input is the caller's
 * again. Returns BZ_OK, or BZ_SEQUENCE_ERROR before the stream's end. */
int bzip2_body_unused(Bzip2Body *body, void **unused, int *count);

/* Starts decompressing the stream's blocks on threads workers (see
 * bzip2_parallel_reader.h), before any byte of the body has been read, in memory of
 * bzip2_parallel_memory_size(threads) bytes that stays valid until the close. The
 * input must be one that goes back to its start, and be read by the C library
 * alone, with nothing of the host's behind it; stop is asked while the reads wait.
 * Returns false, and leaves body as it was, when no worker starts. */
bool bzip2_parallel_body_start(Bzip2Body *body, int threads, void *memory, Bzip2Stop stop);

/* Whether the reading in blocks gave way to the decompression during the reads. */
bool bzip2_body_fell_back(const Bzip2Body *body);

/* How a body of compressed bytes in its file (-1 when unknown) that rebuilds
 * new_size bytes is best read when threads are wanted (0, or more than the cores:
 * one per usable core): 0, decompressed during the reads (a single thread, or a
 * new file under 1 MiB); or the number of workers, 2 or more, to decode its blocks
 * on: two, and one more for every 64 KiB of the stream, but no more than two and
 * one for every 450 000 bytes of new data, since the body holds few more blocks
 * than that. A worker starts only for a block in flight, so a stream of one block
 * takes one. */
int bzip2_body_workers_for(int64_t compressed, int64_t new_size, int threads);

/* Bytes of memory that bzip2_read_ahead_start needs: its state and slots, about
 * 1 MiB. */
size_t bzip2_read_ahead_memory_size(void);

/* Starts decompressing the body on a worker thread into memory
 * (bzip2_read_ahead_memory_size() bytes, aligned as malloc aligns, valid until
 * bzip2_read_ahead_stop returns), before any byte of the body has been read. The
 * input must be read by the C library alone, with nothing of the host's behind it,
 * and nothing else may touch it until the stop. Returns false, and leaves body to
 * decompress during its reads, when no thread starts. */
bool bzip2_read_ahead_start(Bzip2Body *body, void *memory);

/* Stops the workers, if there are any (reading ahead, or decompressing blocks), and
 * waits until they have returned; their memory is then the caller's again, and body
 * is not to be read any more. */
void bzip2_read_ahead_stop(Bzip2Body *body);

/* Stops any workers and gives back libbz2's state; calling it again does nothing. */
void bzip2_body_close(Bzip2Body *body);

#endif /* QUORVA_BZIP2_SOURCE_H */
