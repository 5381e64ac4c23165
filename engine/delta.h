/*
 * Quorva delta engine: the patch format, patch creation and patch application.
 *
 * The engine is independent of any host: it never allocates except through the
 * DeltaSink it is given, performs no I/O, keeps no global state and reports only
 * result codes. Every entry point is reentrant. The header is plain C so that
 * any host (or another language) can drive the engine.
 *
 * Conventions: sizes, positions and offsets are signed 64-bit; lengths handed to a
 * callback are signed 32-bit and never exceed DELTA_MAX_PART_LENGTH. Results are
 * 0 for success and -1 for failure. An empty input is a valid pointer with size 0,
 * never null. doc/format.md describes the patch file for other implementations.
 */
#ifndef QUORVA_ENGINE_DELTA_H
#define QUORVA_ENGINE_DELTA_H

#include <stdint.h> /* fixed-width integers of the format and of the callbacks */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Patch format ------------------------------------------------------------ */

/* A patch file starts with these 16 bytes (no terminator is part of the magic). */
#define PATCH_MAGIC "TAMBRIL/QUORVA43"
#define PATCH_MAGIC_SIZE 16
/* Magic plus the new data's length; the bzip2 body begins at this offset. */
#define PATCH_HEADER_SIZE 24
/* Largest diff or extra part a reader accepts, and largest callback length. */
#define DELTA_MAX_PART_LENGTH 2147483647

/* One record's control values, each stored as 8 bytes by encode_int64. */
typedef struct ControlTriple {
    int64_t diff_length;  /* bytes added to the old data at the old position */
    int64_t extra_length; /* literal bytes that follow */
    int64_t seek_delta;   /* move of the old position after the record, any sign */
} ControlTriple;

/* Writes value to out[0..7] in sign-magnitude form, least significant byte first:
 * the magnitude in 63 bits, the sign in bit 7 of out[7]. Zero is eight zero bytes.
 * INT64_MIN has no such form; it is written with the magnitude bits of its
 * two's-complement negation (which decode to 0) and the sign bit set. */
void encode_int64(int64_t value, uint8_t out[8]);

/* Reads the sign-magnitude form written by encode_int64. Any 8 bytes decode to a
 * value in [-(2^63 - 1), 2^63 - 1]; a lone sign bit decodes to 0. */
int64_t decode_int64(const uint8_t in[8]);

/* Writes the 24-byte header of a patch whose new data is new_size (>= 0) bytes. */
void patch_header_write(int64_t new_size, uint8_t out[PATCH_HEADER_SIZE]);

/* Results of patch_header_read. */
#define PATCH_HEADER_VALID 0
#define PATCH_HEADER_BAD_MAGIC (-1) /* the first 16 bytes are not PATCH_MAGIC */
#define PATCH_HEADER_BAD_SIZE (-2)  /* the new size is negative */

/* Reads a header of PATCH_HEADER_SIZE bytes. On PATCH_HEADER_VALID *new_size holds
 * the new data's length (0 included); otherwise *new_size is left alone. The magic
 * is checked before the size. */
int32_t patch_header_read(const uint8_t in[PATCH_HEADER_SIZE], int64_t *new_size);

/* The trailer: what a patch knows of the files it was made from. It follows the end
 * of the bzip2 stream and ends the file. A file that has none is still a patch (the
 * writers of earlier releases never wrote one); bytes after the stream that claim no
 * trailer are ignored (patch_tail_classify gives the rule). */
#define PATCH_TRAILER_MAGIC "QUORVATR"
#define PATCH_TRAILER_MAGIC_SIZE 8
/* The trailer this engine writes: version 1, whose hashes are XXH3-128. */
#define PATCH_TRAILER_VERSION 1
#define PATCH_TRAILER_SIZE 76
#define PATCH_HASH_SIZE 16
/* No trailer of any version is longer; a reader never looks further. */
#define PATCH_TRAILER_MAX_SIZE 4096

typedef struct PatchTrailer {
    int64_t old_size;                  /* length of the old data, >= 0 */
    uint8_t old_hash[PATCH_HASH_SIZE]; /* XXH3-128 of the old data, canonical (big-endian) bytes */
    int64_t new_size;                  /* length of the new data, >= 0; equals the header's */
    uint8_t new_hash[PATCH_HASH_SIZE]; /* XXH3-128 of the new data */
} PatchTrailer;

/* Writes the version 1 trailer of PATCH_TRAILER_SIZE bytes: magic, version, both
 * sizes and hashes, its own size, and a CRC-32 of everything before it. */
void patch_trailer_write(const PatchTrailer *trailer, uint8_t out[PATCH_TRAILER_SIZE]);

/* Results of patch_trailer_read. */
#define PATCH_TRAILER_VALID 0      /* a version 1 trailer, intact; *trailer is filled */
#define PATCH_TRAILER_NONE 1       /* the bytes do not begin with the magic: no trailer */
#define PATCH_TRAILER_LATER 2      /* an intact trailer of a later version: nothing to check */
#define PATCH_TRAILER_DAMAGED (-1) /* the magic, but not an intact trailer */

/* Classifies the bytes that follow the end of the bzip2 stream, up to the end of the
 * file: count of them at bytes (a reader needs at most PATCH_TRAILER_MAX_SIZE + 1 to
 * decide; more is damage, since the trailer ends the file). Bytes claim to be a
 * trailer when they begin with the magic or when the size field 12 bytes before
 * their end names their own count; other bytes are no trailer. Bytes that claim it
 * must be exactly one intact trailer: the magic, the size field equal to count, the
 * CRC-32 right, and version 1 with both sizes >= 0, or a later version. Reads only
 * [bytes, bytes + count). */
int32_t patch_trailer_read(const uint8_t *bytes, int64_t count, PatchTrailer *trailer);

/* Finds a trailer among the last count bytes of a patch file (the body and what
 * follows it; the last PATCH_TRAILER_MAX_SIZE are enough) without reading the body:
 * where the size field 12 bytes before the end places it when the magic stands
 * there, or failing that at the last trailer magic, so that a trailer cut short or with its size
 * damaged is found too. Returns patch_trailer_read's result over the bytes from there to the end,
 * with their offset in *start, or PATCH_TRAILER_NONE (and *start = count) when there
 * is no such place. A trailer that patch_trailer_read finds VALID behind the stream
 * is always found here, at the same bytes. Reads only [last, last + count). */
int32_t patch_trailer_find_at_end(const uint8_t *last, int64_t count, int64_t *start,
                                  PatchTrailer *trailer);

/* ---- What follows the stream ------------------------------------------------- */

/* The bytes between the end of the bzip2 stream and the end of the file are the
 * tail. One rule classifies it for every reader, so that all of them reach the same
 * verdict: a reader looks for a trailer only among the tail's last
 * PATCH_TRAILER_MAX_SIZE bytes, and a trailer found there counts only when it is the
 * whole tail, starting right behind the stream. The tail claims a trailer when it is
 * at least 12 bytes long and the 8 bytes 12 before its end name a count from 12 to
 * the tail's own length, or failing that when the trailer's magic occurs among its
 * last PATCH_TRAILER_MAX_SIZE bytes; the claimed trailer is the count named, or the
 * bytes from that magic's last occurrence. Any other tail, the empty one included,
 * claims none and is ignored. */
#define PATCH_TAIL_NONE 1 /* no trailer claimed: nothing to check */
#define PATCH_TAIL_VALID                                                                           \
    0                      /* the whole tail is an intact version 1 trailer whose new              \
                              size is the header's; *trailer is filled */
#define PATCH_TAIL_LATER 2 /* the whole tail is an intact trailer of a later version */
#define PATCH_TAIL_DAMAGED                                                                         \
    (-1) /* a claimed trailer that is not the whole tail, or not                                   \
            intact, or whose new size is not the header's */

/* Classifies a tail of tail_count bytes (>= 0) whose last min(tail_count,
 * PATCH_TRAILER_MAX_SIZE) bytes are at last, for a header of new_size. Reads only
 * those bytes. */
int32_t patch_tail_classify(const uint8_t *last, int64_t tail_count, int64_t new_size,
                            PatchTrailer *trailer);

/* Bytes of a file's end that patch_trailer_before_body needs: the largest trailer
 * and the end-of-stream marker with its CRC in front of it. */
#define PATCH_END_WINDOW (PATCH_TRAILER_MAX_SIZE + 11)

/* Finds, among the last count bytes of the body (at most PATCH_END_WINDOW are
 * read), the trailer that the tail would claim if it were all of it, and returns
 * PATCH_TAIL_VALID, with the trailer and its offset among those bytes, only when it
 * is an intact version 1 trailer for new_size standing right behind a bzip2
 * end-of-stream marker; PATCH_TAIL_NONE otherwise. A reader that can see the file's
 * end before the body uses it to refuse a wrong old file early; what it finds is
 * decided again by patch_tail_classify once the stream's real end is known. */
int32_t patch_trailer_before_body(const uint8_t *last, int64_t count, int64_t new_size,
                                  PatchTrailer *trailer, int64_t *start);

/* Finds where the bzip2 stream ends without decompressing it: the bit-aligned
 * end-of-stream marker (48 bits 0x177245385090) followed by the stream's combined
 * CRC, which is checked against the CRCs of the block headers met before it, then
 * the padding to a byte. Fed the body (the bytes behind the header) in pieces of
 * any size, in order. A marker whose CRC does not match is a stand-in, used only
 * when no matching one follows. Patterns inside the compressed blocks are not told
 * from the real ones, so the place found is the stream's end for every stream a
 * writer produces, and a hostile one may make it wrong: a reader uses it to read
 * no more of the tail than the apply would, never to accept anything. */
typedef struct PatchStreamEnd {
    uint64_t bits;      /* the last 64 bits fed, the newest lowest */
    int64_t bit_count;  /* bits fed so far */
    int64_t crc_due;    /* bit count at which a marker's CRC is complete; -1: none */
    int32_t crc_of_end; /* whether the pending CRC follows the end marker */
    uint32_t combined;  /* the block CRCs met so far, combined as the stream does */
    int64_t end;        /* bytes up to the matching marker's padded end; -1: none yet */
    int64_t stand_in;   /* the same for the first marker of any CRC; -1: none */
} PatchStreamEnd;

void patch_stream_end_start(PatchStreamEnd *finder);
void patch_stream_end_feed(PatchStreamEnd *finder, const uint8_t *bytes, int64_t count);
/* The body's bytes up to the stream's end, padding included, or -1 when no end
 * marker was fed: the stream is cut short. */
int64_t patch_stream_end_at(const PatchStreamEnd *finder);

/* ---- Patch creation ---------------------------------------------------------- */

/* The caller's memory and output. Every callback gets the record itself, so the
 * adapter finds its state in `opaque`, which the engine never touches. */
typedef struct DeltaSink {
    void *opaque;
    /* Returns a block of at least size bytes aligned for int64_t, or null. */
    void *(*alloc)(uint64_t size);
    /* Gives back a block that alloc returned; never called with null. */
    void (*release)(void *block);
    /* Takes the next length bytes of the patch body (1 <= length <=
     * DELTA_MAX_PART_LENGTH). The bytes are valid only during the call. Returns 0
     * when all were taken, -1 to stop at once; any other value fails the piece
     * being written once its remaining chunks are written. */
    int32_t (*write)(struct DeltaSink *sink, const uint8_t *bytes, int32_t length);
} DeltaSink;

/* Writes to the sink the patch body (without header) that turns old into new_data.
 *
 * old and new_data are read only and must stay valid for the call; a pointer whose
 * size is 0 is never read. Both sizes must be >= 0.
 *
 * Working memory, with w = 4 when old_size + 1 fits in 32 bits and 8 otherwise, is
 * taken in this order: alloc(w * (old_size + 1)) for the suffix array,
 * alloc(min(new_size + 1, 65536)) through which the pieces pass, one block of
 * w * 65537 bytes plus at most 9 * old_size / 32 (and at most 2.3 MiB) for tables of
 * prefixes; then, when the new data is large enough to share among cores, one block
 * for results searched ahead, at most (old_size + new_size) / 4 bytes and no more
 * than new_size less the buffer and the tables (but 1 MiB at least), plus a few
 * KiB per thread. Building the suffix array may take one more block and give it
 * back; that happens only on constructed data. On ordinary input that is all, so
 * the peak, with both inputs added, stays within 5 * old_size + 2 * new_size once
 * the new data passes 4 MiB. On data made of long runs or repeats, once the
 * searches show it, one more block of about
 * 2.5 * w * (old_size + 1) bytes is taken during the walk, after writes have begun.
 * Whether that block is asked for, and after how much of the body, depends on the
 * inputs alone, never on the threads or their timing.
 * Every block is given back before return, the last taken first. When the first
 * three blocks or the suffix array's block cannot be had, the call returns -1
 * before any write. Without the results searched ahead it goes on, slower, to the
 * same body. Without the block for runs and repeats it returns -1 soon after the
 * refusal, since the walk would then take time that grows with the square of the
 * input.
 *
 * Searches may run on worker threads, one per usable core. They run only engine
 * code over the memory above; alloc, release and write are called only on the
 * caller's thread, in order, and no worker runs once the call has returned. The
 * callbacks must return normally, not by a long jump, since workers may run during
 * the whole call.
 *
 * Every record written respects the reader's limits, so delta_apply over the same
 * old data rebuilds new_data exactly. Returns 0 when the whole body was written,
 * -1 when an alloc returned null or a write failed; on -1 the body is incomplete. */
int32_t delta_create(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                     int64_t new_size, DeltaSink *sink);

/* How a caller bounds one creation: the threads it may use, and a way to end it
 * early. */
typedef struct DeltaControl {
    void *opaque;
    /* At most this many threads in all for the call, the caller's own included; 0: one
     * per usable core. */
    int32_t max_threads;
    /* Polled on the caller's thread during long work (sort, walk); may be null. A
     * non-zero result stops the work: workers are stopped and joined, everything is
     * given back, and the call returns -1. */
    int32_t (*should_stop)(struct DeltaControl *control);
} DeltaControl;

/* delta_create under control, which may be null (delta_create is this with null).
 *
 * The body written never depends on max_threads: a call that is not stopped writes
 * the same bytes as delta_create. A negative max_threads returns -1 before any call
 * of the sink; one above the usable cores uses those cores only.
 *
 * should_stop is called only on the caller's thread, never while a callback of the
 * sink runs, and often enough during the sort and the walk that a stop is seen
 * within a few milliseconds of work on ordinary hardware. Once it has returned
 * non-zero it is not called again: the workers are stopped and joined, every block
 * is given back, no further write is made, and the call returns -1 with the body
 * incomplete. A write that returns -1 ends the call the same way, so a caller that
 * must leave a callback early (its host ending the request) returns -1 from it and
 * acts once this call has returned. */
int32_t delta_create_controlled(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                                int64_t new_size, DeltaSink *sink, DeltaControl *control);

/* The most working memory that delta_create and delta_create_controlled take through
 * alloc for inputs of these sizes (both >= 0), whatever the data and the threads:
 * the blocks above, with the block for long runs and repeats at its largest, the
 * form that covers every old position. The inputs themselves are not counted. A
 * caller that must stay under a memory limit plans with it before the call. */
uint64_t delta_create_memory_most(int64_t old_size, int64_t new_size);

/* ---- Patch application ------------------------------------------------------- */

/* Where the decompressed patch body comes from. */
typedef struct DeltaSource {
    void *opaque;
    /* Places exactly the next length bytes (0 <= length <= DELTA_MAX_PART_LENGTH)
     * at destination and returns 0; any other result is failure (including a body
     * that ends early). A length of 0 must succeed and consume nothing. */
    int32_t (*read)(struct DeltaSource *source, uint8_t *destination, int32_t length);
} DeltaSource;

/* Rebuilds new_size bytes into new_data from old and the body read from source.
 *
 * Safe against any body: every record is checked against the reader's limits
 * before its bytes land, nothing at or beyond new_data[new_size] is written, old is
 * never written, nothing is allocated, and arithmetic on the old position wraps
 * without undefined behaviour. It asks the source only for the bytes the records
 * need, and nothing after the record that reaches new_size. A new_size <= 0 returns
 * 0 without reading. Returns 0 on success; -1 on a failed read or a broken limit,
 * after which new_data holds unspecified bytes and the source stands wherever the
 * failed read left it. */
int32_t delta_apply(const uint8_t *old, int64_t old_size, uint8_t *new_data, int64_t new_size,
                    DeltaSource *source);

/* A buffer for the new data that grows as the body delivers it, so that the memory
 * taken follows the bytes the body really holds and not the new size its header
 * claims. */
typedef struct DeltaOutput {
    void *opaque;
    /* Returns the start of a buffer of at least size bytes (1 <= size <= the new
     * size) that begins with the bytes the previous buffer held, or null to fail
     * the call. The buffer may move; its previous start is not used again. Sizes
     * asked for grow from call to call, and the bytes below the size asked for
     * before are final when a larger one is asked for: nothing writes them again,
     * so the caller may pass them on while the replay goes on. */
    uint8_t *(*reserve)(struct DeltaOutput *output, int64_t size);
} DeltaOutput;

/* The room asked of a DeltaOutput never runs further ahead of the bytes the body
 * has delivered than this: longer parts are read in pieces of this size. */
#define DELTA_OUTPUT_STEP (1 << 20)

/* delta_apply into a growing buffer: the same records, checks, results and
 * safety, but the new data lands in the buffer that output->reserve last
 * returned, asked for before any byte is placed beyond the room granted so far.
 * A part longer than DELTA_OUTPUT_STEP is read in pieces of at most that many
 * bytes (each reserve covering its piece), so the source sees more reads than
 * delta_apply makes, in the same order and over the same bytes. On success the
 * buffer last returned holds new_size bytes; a new_size <= 0 returns 0 without
 * reading or reserving. On failure the buffer holds unspecified bytes and stays
 * the caller's to free. */
int32_t delta_apply_growing(const uint8_t *old, int64_t old_size, int64_t new_size,
                            DeltaOutput *output, DeltaSource *source);

/* Room for the new data one piece at a time, so that a caller can pass the data on
 * (to a file, to a hash) as the body delivers it and hold only a window of it. */
typedef struct DeltaWindow {
    void *opaque;
    /* Returns room for the new bytes [start, start + size), 1 <= size <=
     * DELTA_OUTPUT_STEP, or null to fail the call. Each call's start is the end of
     * the previous call's piece (the first is 0), so the pieces cover the new data
     * in order without gap or overlap. The room is written only until the next call
     * of place or the end of the call: the bytes of every earlier piece are final
     * when place is called again, and those of the last piece when the call
     * returns 0. The room of different calls may be the same memory. */
    uint8_t *(*place)(struct DeltaWindow *window, int64_t start, int64_t size);
} DeltaWindow;

/* delta_apply into a window: the same records, checks, results and safety as
 * delta_apply_growing, and the same reads of the source, but each piece of at most
 * DELTA_OUTPUT_STEP bytes lands where window->place puts it, asked for just before
 * its bytes are read. No new byte is read back: the records add only old bytes. A
 * new_size <= 0 returns 0 without reading or placing. On success the pieces placed
 * hold all new_size bytes; on failure the piece being written holds unspecified
 * bytes and the earlier ones are still as they were when handed on. */
int32_t delta_apply_windowed(const uint8_t *old, int64_t old_size, int64_t new_size,
                             DeltaWindow *window, DeltaSource *source);

#ifdef __cplusplus
}
#endif

#endif /* QUORVA_ENGINE_DELTA_H */
