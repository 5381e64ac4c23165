// The default path of patch creation.
#include "fast_create.h"

namespace quorva {

int32_t create_fast(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                    int64_t new_size, DeltaSink *sink, int64_t max_part_length, int32_t threads) {
    (void)threads;
    DeltaCreateOptions options = delta_create_defaults();
    options.path = DELTA_PATH_REFERENCE;
    options.max_part_length = max_part_length;
    return delta_create_with(old, old_size, new_data, new_size, sink, &options);
}

} // namespace quorva
