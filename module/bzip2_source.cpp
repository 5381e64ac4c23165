/* Reading the patch body through libbz2; see bzip2_source.h. */
#include "bzip2_source.h"

// Feeds records from a bzip2 stream to the engine, then accepts the result only if the stream ends
// there; the ended flag carries that from the reads to the final check.
int32_t bzip2_source_read(DeltaSource *source, uint8_t *destination, int32_t length)
{
    if (length == 0) {
        return 0;
    }
    auto *body = static_cast<Bzip2Body *>(source->opaque);
    if (body->ended) {
        return -1;
    }
    int error = BZ_OK;
    const int count = BZ2_bzRead(&error, body->reader, destination, length);
    // The end can come with the last bytes: a read of 10 may return 10 and BZ_STREAM_END, and
    // still succeeds.
    if (error == BZ_STREAM_END) {
        body->ended = true;
    }
    return count == length ? 0 : -1;
}

int32_t bzip2_body_finish(Bzip2Body *body)
{
    if (body->ended) {
        return 0;
    }
    // One byte more than the records needed: the stream must end instead.
    uint8_t surplus;
    int error = BZ_OK;
    const int count = BZ2_bzRead(&error, body->reader, &surplus, 1);
    if (error == BZ_STREAM_END) {
        body->ended = true;
    }
    // A count of 0 alone is not enough, since a failed read also gives 0.
    return count == 0 && body->ended ? 0 : -1;
}

int32_t bzip2_body_apply(const uint8_t *old, int64_t old_size, int64_t new_size,
                         DeltaOutput *output, Bzip2Body *body)
{
    DeltaSource source = {body, bzip2_source_read};
    if (delta_apply_growing(old, old_size, new_size, output, &source) != 0) {
        return -1;
    }
    return bzip2_body_finish(body);
}
