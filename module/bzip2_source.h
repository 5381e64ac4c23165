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

/* Decompresses and discards the rest of the bzip2 stream after the last record, so
 * that libbz2 verifies the checksums of every block and of the whole stream: without
 * this a damaged final block would go unnoticed and yield wrong bytes. Surplus
 * records inside the stream are thereby accepted, and whatever follows the end of
 * the stream is never read. Returns 0 when the stream ends intact, -1 otherwise. */
int32_t bzip2_body_finish(Bzip2Body *body);

/* Replays the body's records into new_data with delta_apply and then checks the
 * rest of the stream with bzip2_body_finish. A new size of 0 leaves the body
 * unread, whatever it holds. Returns 0 when both succeed, -1 otherwise. The caller
 * still closes the reader. */
int32_t bzip2_body_apply(const uint8_t *old, int64_t old_size, uint8_t *new_data, int64_t new_size,
                         Bzip2Body *body);

#endif /* QUORVA_BZIP2_SOURCE_H */
