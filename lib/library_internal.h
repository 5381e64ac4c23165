/* What the library's files share: the caller's allocator, the error record, and the
 * patch's writing and reading over any output, for the memory and the file forms
 * (and the command, which links the library statically and uses these too). */
#ifndef QUORVA_LIBRARY_INTERNAL_H
#define QUORVA_LIBRARY_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "output_result.h"
#include "quorva.h"

/* The compressed body's output (body_compressor.h). */
struct BodyOutput;

/* The defaults behind a null options pointer. */
const quorva_options *library_options(const quorva_options *options);

/* Memory from the options' allocator (malloc where it has none); null when refused. */
void *library_alloc(const quorva_options *options, size_t size);
void library_release(const quorva_options *options, void *block);

/* Fills error (which may be null) with code and the message, printf-style, and
 * returns code. */
quorva_result library_fail(quorva_error *error, quorva_result code, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Marks error (which may be null) as a success and returns QUORVA_OK. */
quorva_result library_succeed(quorva_error *error);

/* Calls the options' progress callback, if any: true when the call is to stop. */
bool library_progress(const quorva_options *options, quorva_stage stage, int64_t done,
                      int64_t total);

/* XXH3-128 of size bytes at bytes, in canonical (big-endian) form. */
void library_hash(const uint8_t *bytes, size_t size, uint8_t out[16]);

/* The same hash over data that come in pieces, in order: begin, an update for each
 * piece, end (which gives what library_hash gives over the pieces joined). The state
 * comes from the options' allocator; begin returns null when it is refused. */
struct LibraryHasher;
LibraryHasher *library_hasher_begin(const quorva_options *options);
void library_hasher_update(LibraryHasher *hasher, const uint8_t *bytes, size_t size);
void library_hasher_end(LibraryHasher *hasher, uint8_t out[16]);
void library_hasher_release(const quorva_options *options, LibraryHasher *hasher);

/* The fixed messages of a patch's writing, each naming its output. */
struct LibraryWriteMessages {
    const char *create;   /* the engine failed (no argument) */
    const char *header;   /* the header could not be written (no argument) */
    const char *prepare;  /* the compressor did not open (%d: libbz2's code) */
    const char *complete; /* the stream or the trailer could not be completed (%d) */
};

/* Writes the whole patch from old_data to new_data to output (header, body,
 * trailer unless options->no_trailer), with the extension's bytes for every thread
 * count. output's callbacks run on this thread only. A failing output gives
 * QUORVA_ERROR_IO, a refused block QUORVA_ERROR_MEMORY, a stop QUORVA_ERROR_STOPPED. */
quorva_result library_write_patch(BodyOutput output, const uint8_t *old_data, size_t old_size,
                                  const uint8_t *new_data, size_t new_size,
                                  const quorva_options *options,
                                  const LibraryWriteMessages &messages, quorva_error *error);

/* The fixed messages of a patch's application, as the memory and the file forms
 * word them ("diff data", or "the diff file" with its name). */
struct LibraryApplyMessages {
    const char *missing_header; /* the patch is shorter than a header */
    const char *bad_header;     /* the magic is wrong */
    const char *bad_length;     /* the new size is negative */
    const char *bad_trailer;    /* the trailer is damaged */
    const char *old_differs;    /* the old data is not the patch's */
    const char *new_differs;    /* the rebuilt data is not the patch's */
    const char *prepare;        /* libbz2 did not open (%d) */
    const char *no_trailer;     /* a trailer is required, and there is none (%s: patch) */
};

/* Checks the patch's header: QUORVA_OK with *new_size, or QUORVA_ERROR_DAMAGED with
 * the message for what is wrong. */
quorva_result library_read_header(const uint8_t *patch, size_t patch_size,
                                  const LibraryApplyMessages &messages, int64_t *new_size,
                                  quorva_error *error);

/* Rebuilds the new data from old_data and patch bytes, with every check of
 * quorva_patch_bytes, into a block of the options' allocator. Messages are
 * printf formats whose one %s, where they have one, is filled with the matching
 * name (old_name for old_differs, patch_name for new_differs). */
quorva_result library_apply_patch(const uint8_t *old_data, size_t old_size, const uint8_t *patch,
                                  size_t patch_size, const quorva_options *options,
                                  const LibraryApplyMessages &messages, const char *old_name,
                                  const char *patch_name, uint8_t **new_data, size_t *new_size,
                                  quorva_error *error);

/* A whole file read into the options' memory; bytes is a valid block even for an
 * empty file. In the functions below, with dash set, the path "-" stands for the
 * standard input or output, as the command takes it; the library's own entry points
 * pass false, so that "-" is a file name there like any other. */
struct LibraryFile {
    uint8_t *bytes;
    size_t size;
    bool regular;      /* a regular file, whose permission bits follow */
    unsigned int mode; /* with regular: its permission bits */
};

enum LibraryRead {
    LIBRARY_READ,       /* *file holds the whole file */
    LIBRARY_NOT_OPENED, /* it does not open */
    LIBRARY_NOT_READ,   /* it opened, and reading it failed (a directory) */
    LIBRARY_REFUSED     /* the memory for it was refused */
};

/* Reads path whole. */
LibraryRead library_read_file(const char *path, bool dash, const quorva_options *options,
                              LibraryFile *file);

/* Opens path for reading in binary mode ("-": the standard input, not closed by
 * library_close_read); null when it cannot be opened. */
FILE *library_open_read(const char *path, bool dash);
void library_close_read(FILE *file);

/* Whether path names something that can be looked at (always true for "-"). */
bool library_file_exists(const char *path, bool dash);

/* An output file written by the crash-safe writer (local_output.h), so that its name
 * holds either what it held before or all of the data; "-" (with dash) writes the
 * standard output as the data come. */
struct LibraryOutput;

/* How the written file's permission bits are set: exactly mode when give is set,
 * else those of the file it replaces, or at most limit (and the umask) for a file
 * created anew. */
struct LibraryOutputMode {
    bool give;
    unsigned int mode;
    unsigned int limit;
};

/* With replace_only, null also where the name would not be replaced whole (a file
 * written in place, the standard output), before anything of it is touched. */
LibraryOutput *library_output_open(const char *path, bool dash, LibraryOutputMode mode,
                                   bool replace_only = false);
/* The output as a BodyOutput (its flush does not commit). */
BodyOutput library_output_body(LibraryOutput *output);
bool library_output_write(LibraryOutput *output, const uint8_t *bytes, size_t size);
/* Completes the file and puts it in the name's place; releases everything. */
NewFileResult library_output_commit(LibraryOutput *output);
/* Drops what was written; the name stays as it was. Releases everything. */
void library_output_abandon(LibraryOutput *output);

/* quorva_diff_file, quorva_patch_file and quorva_info_file with dash as above. */
quorva_result library_diff_files(const char *old_path, const char *new_path, const char *patch_path,
                                 bool dash, const quorva_options *options, quorva_error *error);
quorva_result library_patch_files(const char *old_path, const char *new_path,
                                  const char *patch_path, bool dash, const quorva_options *options,
                                  quorva_error *error);
quorva_result library_info_file(const char *patch_path, bool dash, quorva_info *info,
                                quorva_error *error);

#endif /* QUORVA_LIBRARY_INTERNAL_H */
