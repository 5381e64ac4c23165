/*
 * libquorva: binary patches between two versions of a file, outside PHP.
 *
 * The same patches as the PHP extension's quorva_diff() for the same pair, byte for
 * byte (header, bzip2 body and trailer, for every thread count), and the same checks
 * when one is applied: a patch that is damaged, or an old file that is not the one
 * it was made from, is refused before anything is written. doc/format.md describes
 * the file.
 *
 * Conventions. Every function returns a quorva_result: QUORVA_OK (0) or the kind of
 * failure. Where an error record is passed (it may be null) it gets the kind and the
 * same fixed message that the extension gives for that failure, file names
 * included. Data are bytes at a pointer with a size; an empty input may be any
 * pointer, null included, with size 0. Paths are UTF-8 strings ending in a zero
 * byte. No C++ exception and no long jump ever leaves the library, and nothing it
 * does depends on global state: every function may be called from any thread at
 * once, each call with its own arguments.
 *
 * Hostile input: any patch bytes whatever, of any length, are safe to apply or
 * inspect. Sizes are checked before they are used, no byte outside the buffers
 * given is read or written, and memory is asked for only as the patch's own body
 * delivers data (or once for its stated new size, which a refused allocation then
 * fails cleanly with QUORVA_ERROR_MEMORY).
 */
#ifndef QUORVA_H
#define QUORVA_H

#include <stddef.h> /* size_t */
#include <stdint.h> /* fixed-width sizes and bytes */

#if defined(_WIN32) && defined(QUORVA_BUILDING_SHARED)
#define QUORVA_API __declspec(dllexport)
#elif defined(__GNUC__) && __GNUC__ >= 4
#define QUORVA_API __attribute__((visibility("default")))
#else
#define QUORVA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results -------------------------------------------------------------------- */

typedef enum quorva_result {
    QUORVA_OK = 0,
    QUORVA_ERROR_ARGUMENT = 1,    /* a null pointer where data are needed, threads < 0 */
    QUORVA_ERROR_DAMAGED = 2,     /* not a patch, or a damaged one (header, body, trailer),
                                     or one whose rebuilt data its trailer refuses */
    QUORVA_ERROR_OLD_DIFFERS = 3, /* the old data is not the one the patch was made from */
    QUORVA_ERROR_NO_TRAILER = 4,  /* require_trailer was set and the patch has none */
    QUORVA_ERROR_IO = 5,          /* a file could not be opened, read or written */
    QUORVA_ERROR_MEMORY = 6,      /* an allocation was refused */
    QUORVA_ERROR_STOPPED = 7,     /* the progress callback asked to stop */
    QUORVA_ERROR_INTERNAL = 8     /* libbz2 refused to start, or a like failure */
} quorva_result;

/* The message buffer's size, its terminating zero included; longer messages (long
 * file names) are cut there. */
#define QUORVA_MESSAGE_SIZE 1024

typedef struct quorva_error {
    quorva_result code;
    char message[QUORVA_MESSAGE_SIZE]; /* empty on QUORVA_OK */
} quorva_error;

/* A fixed English name of a result ("damaged patch", ...), never null. */
QUORVA_API const char *quorva_result_name(quorva_result result);

/* The library's version, "MAJOR.MINOR.PATCH"; a static string. */
QUORVA_API const char *quorva_version(void);

/* ---- Options ---------------------------------------------------------------------- */

/* The caller's memory, if it wants to provide it. alloc returns a block of at least
 * size bytes aligned as malloc aligns, or null; release gives back a block that
 * alloc returned (never null). Both may be called from the calling thread only, and
 * must return normally. The data the library returns, and the engine's working
 * memory, come from here; libbz2's own state (about 8 MiB for each thread that
 * compresses, 64 KiB for each that decompresses), thread stacks and small fixed
 * records come from the C library's heap. */
typedef struct quorva_allocator {
    void *opaque;
    void *(*alloc)(void *opaque, size_t size);
    void (*release)(void *opaque, void *block);
} quorva_allocator;

/* What a long call is doing, for a progress display. */
typedef enum quorva_stage {
    QUORVA_STAGE_READING = 0,     /* reading the input files */
    QUORVA_STAGE_SORTING = 1,     /* indexing the old data, before any of the patch exists */
    QUORVA_STAGE_WALKING = 2,     /* finding the new data in the old and compressing */
    QUORVA_STAGE_COMPRESSING = 3, /* the last compressed blocks, once the walk is done */
    QUORVA_STAGE_DECODING = 4,    /* decompressing the patch and rebuilding the new data */
    QUORVA_STAGE_CHECKING = 5,    /* hashing the data against the patch's trailer */
    QUORVA_STAGE_WRITING = 6      /* writing the output file */
} quorva_stage;

/* Called on the calling thread, often (every few milliseconds of work), with the
 * stage and, where they are known, the bytes of new data done and their total
 * (-1 when not known). Returning non-zero stops the call, which then gives
 * everything back and returns QUORVA_ERROR_STOPPED having written nothing. */
typedef int (*quorva_progress)(void *opaque, quorva_stage stage, int64_t done, int64_t total);

typedef struct quorva_options {
    /* At most this many threads in all, the caller's own included; 0 (the default):
     * one per usable core. The bytes written never depend on it. */
    int threads;
    /* Creating: leave out the trailer (the sizes and XXH3-128 hashes of both data).
     * A patch without one is still applied, with the body's own checks only. */
    int no_trailer;
    /* Applying: refuse a patch that has no trailer behind its body
     * (QUORVA_ERROR_NO_TRAILER), so that only a patch whose old and new data are
     * both checked is accepted. */
    int require_trailer;
    /* Null: malloc and free. */
    const quorva_allocator *allocator;
    /* Null: none. */
    quorva_progress progress;
    void *progress_opaque;
} quorva_options;

/* Fills *options with the defaults (all zero). A null options pointer given to any
 * function below means these defaults. */
QUORVA_API void quorva_options_init(quorva_options *options);

/* Gives back a block that a function below returned, through the allocator of the
 * options it was returned under (the same options, or equal ones). Null is ignored. */
QUORVA_API void quorva_free(const quorva_options *options, void *block);

/* ---- Creating a patch -------------------------------------------------------------- */

/* Makes the patch that turns old_data into new_data. Both are only read, and must
 * stay valid and unchanged during the call. On QUORVA_OK *patch points at
 * *patch_size bytes taken from the options' allocator, which the caller owns and
 * gives back with quorva_free; on failure *patch is null and *patch_size 0.
 *
 * Memory: about 5 * old_size + 2 * new_size at the peak on ordinary data, more on
 * data of long runs; the library returns QUORVA_ERROR_MEMORY when it is refused.
 * Worker threads search and compress; they touch only the library's own memory and
 * have all ended when the call returns. Progress stages: CHECKING while the
 * trailer's hashes are taken, then SORTING, WALKING (with the new bytes covered so
 * far and new_size) and COMPRESSING. */
QUORVA_API quorva_result quorva_diff_bytes(const uint8_t *old_data, size_t old_size,
                                           const uint8_t *new_data, size_t new_size,
                                           const quorva_options *options, uint8_t **patch,
                                           size_t *patch_size, quorva_error *error);

/* Makes the patch from the file old_path to the file new_path and writes it as the
 * file patch_path, as quorva_diff() does: both inputs are read whole first; the
 * patch goes to a new file beside the name, flushed to disk and renamed over it
 * only once complete, so that on any failure (a full disk among them) the name
 * holds what it held before. patch_path may be one of the inputs, since both are
 * read before it is opened. A patch file created anew gets no permission bit that
 * the new file lacks. Progress: READING, then as quorva_diff_bytes, then WRITING. */
QUORVA_API quorva_result quorva_diff_file(const char *old_path, const char *new_path,
                                          const char *patch_path, const quorva_options *options,
                                          quorva_error *error);

/* ---- Applying a patch -------------------------------------------------------------- */

/* Rebuilds the new data from old_data and patch (both only read during the call).
 * When the patch carries a trailer, the old data's size and hash are checked before
 * anything is decompressed (QUORVA_ERROR_OLD_DIFFERS), and the rebuilt data's hash
 * after; without one, the body's own checks (bzip2's checksums, the records'
 * limits, the stream ending right behind the last record) still refuse a damaged
 * patch. On QUORVA_OK *new_data points at *new_size bytes from the options'
 * allocator, the caller's to give back with quorva_free (a valid block even for 0
 * bytes); on failure *new_data is null and *new_size 0. Workers decode the body's
 * blocks where it is large enough. Progress: CHECKING, DECODING with the bytes
 * rebuilt and the new size, CHECKING. */
QUORVA_API quorva_result quorva_patch_bytes(const uint8_t *old_data, size_t old_size,
                                            const uint8_t *patch, size_t patch_size,
                                            const quorva_options *options, uint8_t **new_data,
                                            size_t *new_size, quorva_error *error);

/* Rebuilds the file new_path from the file old_path and the patch file patch_path,
 * as quorva_patch() does: everything is checked before new_path is touched, and it
 * is then replaced whole (a new file beside the name, flushed and renamed over it;
 * written in place only where a replacement would lose something, as a file with
 * several names), with the permission bits of a regular old file; a link keeps
 * pointing where it did. new_path may be old_path or patch_path, since both are
 * read whole first.
 *
 * Memory: the old file and the patch whole, and, where new_path is replaced whole
 * and the new data are 1 MiB or more, a window of 4 MiB of them: the data go to the
 * file beside the name as they are rebuilt, hashed on the way, and the name is
 * touched only by the rename once both hashes have been checked. Where new_path is
 * written in place, and on Windows, the whole new data are held and written at the
 * end. Progress:
 * READING, then as quorva_patch_bytes, then WRITING. */
QUORVA_API quorva_result quorva_patch_file(const char *old_path, const char *new_path,
                                           const char *patch_path, const quorva_options *options,
                                           quorva_error *error);

/* ---- Reading a patch's information -------------------------------------------------- */

/* What a patch says of itself, as quorva_patch_info() gives it. */
typedef struct quorva_info {
    int64_t new_size;       /* the new data's length, from the header */
    int has_trailer;        /* a trailer of this version is there; the fields below are set */
    int64_t old_size;       /* the old data's length */
    uint8_t old_hash[16];   /* XXH3-128 of the old data, canonical (big-endian) bytes */
    uint8_t new_hash[16];   /* XXH3-128 of the new data */
    char hash_algorithm[8]; /* "xxh128" with a trailer, "" without */
} quorva_info;

/* Reads the header and the trailer of patch_size bytes at patch without
 * decompressing the body. QUORVA_ERROR_DAMAGED for a missing or bad header, or a
 * damaged trailer, or one whose new size is not the header's. A patch from before
 * trailers, or with one of a later version, gives has_trailer 0. */
QUORVA_API quorva_result quorva_info_bytes(const uint8_t *patch, size_t patch_size,
                                           quorva_info *info, quorva_error *error);

/* quorva_info_bytes over the file patch_path, which is read to its end but never
 * held whole in memory. */
QUORVA_API quorva_result quorva_info_file(const char *patch_path, quorva_info *info,
                                          quorva_error *error);

#ifdef __cplusplus
}
#endif

#endif /* QUORVA_H */
