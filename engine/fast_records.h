// The default path's close_record: the same record extents as reference_records.cpp,
// found eight bytes at a time.
#ifndef QUORVA_ENGINE_FAST_RECORDS_H
#define QUORVA_ENGINE_FAST_RECORDS_H

#include "delta_walk.h"

namespace quorva {

// Does exactly what close_record does.
int32_t close_record_fast(const DeltaJob &job, Walk *walk);

} // namespace quorva

#endif // QUORVA_ENGINE_FAST_RECORDS_H
