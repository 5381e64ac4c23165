/* The patch body as the engine pulls it from a bzip2 stream. Free of any PHP
 * include, so that the fuzz targets drive the very reading code that quorva_patch
 * uses. */
#ifndef QUORVA_BZIP2_SOURCE_H
#define QUORVA_BZIP2_SOURCE_H

#include <bzlib.h>
#include <stdint.h>

#include "delta.h"

/* A bzip2 reader that is already open. libbz2 refuses every read after the end of
 * its stream, so whether that end has been seen is remembered here. */
struct Bzip2Body {
    BZFILE *reader;
    bool ended;
};

/* DeltaSource read over a Bzip2Body in source->opaque: exactly length decompressed
 * bytes, or failure. A length of 0 succeeds and consumes nothing. */
int32_t bzip2_source_read(DeltaSource *source, uint8_t *destination, int32_t length);

/* Checks that the bzip2 stream ends right behind the last record: libbz2 then has
 * verified the checksums of every block and of the whole stream (without this a
 * damaged final block would go unnoticed and yield wrong bytes), and no byte of
 * the stream is left over. No writer puts anything after the record that reaches
 * the new size, so a surplus byte means a damaged size or body. Whatever follows
 * the end of the stream in the file is never read. Returns 0 when the stream ends
 * there, intact, and -1 otherwise. */
int32_t bzip2_body_finish(Bzip2Body *body);

/* Replays the body's records into output with delta_apply_growing and then checks
 * the end of the stream with bzip2_body_finish, for every new size, 0 included.
 * Returns 0 when both succeed, -1 otherwise. The caller still closes the reader. */
int32_t bzip2_body_apply(const uint8_t *old, int64_t old_size, int64_t new_size,
                         DeltaOutput *output, Bzip2Body *body);

#endif /* QUORVA_BZIP2_SOURCE_H */
