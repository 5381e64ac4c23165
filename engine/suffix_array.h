// Suffix array of the old data in linear time, by induced sorting, for the default
// path of patch creation. The result is the same array as suffix_sort's positions:
// old_size + 1 slots in sorted suffix order, the empty suffix (old_size) first.
#ifndef QUORVA_ENGINE_SUFFIX_ARRAY_H
#define QUORVA_ENGINE_SUFFIX_ARRAY_H

#include <cstdint>

#include "delta.h" // DeltaSink, the only source of memory

namespace quorva {

// Builds the suffix array of old (old_size >= 0 bytes, read only) into slots, which
// holds old_size + 1 writable entries whose contents on entry do not matter. Index
// is uint32_t or int64_t, and old_size + 1 must not exceed its largest value.
//
// The work happens inside slots: the reduced problems of each level and their
// bucket counters live in its free part, and a few KiB of counters on the stack.
// Only a level whose names outnumber the free slots (constructed data; no real file
// tried does it) takes a block from memory->alloc for its counters, one Index per
// name, and gives it back before it returns. Each level has fewer than half the
// positions of the one above, so the recursion nests under 64 levels and such
// blocks together stay under old_size Index entries. Returns false only when an
// alloc returned null, or when control (null for none) has a should_stop that
// returned non-zero, asked between the linear passes over each level; either way
// after giving back what it took, and slots then hold unspecified values.
template <typename Index>
bool build_suffix_array(Index *slots, const uint8_t *old, int64_t old_size, DeltaSink *memory,
                        DeltaControl *control = nullptr);

extern template bool build_suffix_array<uint32_t>(uint32_t *, const uint8_t *, int64_t,
                                                  DeltaSink *, DeltaControl *);
extern template bool build_suffix_array<int64_t>(int64_t *, const uint8_t *, int64_t,
                                                 DeltaSink *, DeltaControl *);

} // namespace quorva

#endif // QUORVA_ENGINE_SUFFIX_ARRAY_H
