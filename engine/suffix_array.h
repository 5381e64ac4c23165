// Suffix array of the old data in linear time, by induced sorting, for the default
// path of patch creation. The result is the same array as suffix_sort's positions:
// old_size + 1 slots in sorted suffix order, the empty suffix (old_size) first.
#ifndef QUORVA_ENGINE_SUFFIX_ARRAY_H
#define QUORVA_ENGINE_SUFFIX_ARRAY_H

#include <cstdint>

#include "delta.h" // DeltaSink, the only source of memory

namespace quorva {

// How a build may share its work among threads.
struct SortShare {
    // At most this many threads in all, the caller's own included, and no more than
    // the usable cores; 1 or less: the caller's thread alone.
    int32_t threads;
    // Data, and levels of the recursion, of fewer bytes than this are sorted alone;
    // 0: 1 MiB, below which workers do not pay. Tests set it low to share small data.
    int64_t shared_from;
    // Memory that the caller has taken but does not use during the build, lent to
    // the workers for their reads ahead (1 MiB or more lets them read full blocks;
    // less, shorter ones); null: the build takes its own.
    void *scratch;
    uint64_t scratch_bytes;
};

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
// blocks together stay under old_size Index entries.
//
// With share (null: alone) allowing more than one thread, data of shared_from bytes
// or more is sorted with workers that read ahead of the inducing scans and share the
// other passes, into and with counters in the lent scratch, or else a 1 MiB block
// taken from memory->alloc and given back before the return; without that block, or
// without workers, the build runs alone.
// The workers are joined before the return. The array never depends on the threads.
//
// Returns false only when an alloc for the counters returned null, or when control
// (null for none) has a should_stop that returned non-zero, asked on the caller's
// thread before and during each linear pass over each level and not again once it
// has said to stop; either way after giving back what it took, and slots then hold
// unspecified values.
template <typename Index>
bool build_suffix_array(Index *slots, const uint8_t *old, int64_t old_size, DeltaSink *memory,
                        DeltaControl *control = nullptr, const SortShare *share = nullptr);

extern template bool build_suffix_array<uint32_t>(uint32_t *, const uint8_t *, int64_t, DeltaSink *,
                                                  DeltaControl *, const SortShare *);
extern template bool build_suffix_array<int64_t>(int64_t *, const uint8_t *, int64_t, DeltaSink *,
                                                 DeltaControl *, const SortShare *);

} // namespace quorva

#endif // QUORVA_ENGINE_SUFFIX_ARRAY_H
