// The default path of patch creation, behind delta_create_with.
#ifndef QUORVA_ENGINE_FAST_CREATE_H
#define QUORVA_ENGINE_FAST_CREATE_H

#include "delta_internal.h"

namespace quorva {

// Writes the same body as the reference path, with options that delta_create_with has
// already checked.
int32_t create_fast(const uint8_t *old, int64_t old_size, const uint8_t *new_data, int64_t new_size,
                    DeltaSink *sink, const DeltaCreateOptions &options);

} // namespace quorva

#endif // QUORVA_ENGINE_FAST_CREATE_H
