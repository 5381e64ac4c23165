/* Reading the patch body through libbz2; see bzip2_source.h. */
#include "bzip2_source.h"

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
    if (error == BZ_STREAM_END) {
        body->ended = true;
    }
    return count == length ? 0 : -1;
}

int32_t bzip2_body_finish(Bzip2Body *body)
{
    uint8_t discarded[16384];
    while (!body->ended) {
        int error = BZ_OK;
        BZ2_bzRead(&error, body->reader, discarded, static_cast<int>(sizeof discarded));
        if (error == BZ_STREAM_END) {
            body->ended = true;
        } else if (error != BZ_OK) {
            return -1;
        }
    }
    return 0;
}

int32_t bzip2_body_apply(const uint8_t *old, int64_t old_size, uint8_t *new_data, int64_t new_size,
                         Bzip2Body *body)
{
    DeltaSource source = {body, bzip2_source_read};
    const int32_t result = delta_apply(old, old_size, new_data, new_size, &source);
    if (result != 0) {
        return -1;
    }
    return new_size > 0 ? bzip2_body_finish(body) : 0;
}
