// The reference path of patch creation, behind delta_create_with.
#ifndef QUORVA_ENGINE_REFERENCE_CREATE_H
#define QUORVA_ENGINE_REFERENCE_CREATE_H

#include "delta_internal.h"

namespace quorva {

// Writes the body by the plain prefix-doubling sort and the plain binary search, with
// a max_part_length that delta_create_with has already checked.
int32_t create_reference(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                         int64_t new_size, DeltaSink *sink, int64_t max_part_length);

} // namespace quorva

#endif // QUORVA_ENGINE_REFERENCE_CREATE_H
