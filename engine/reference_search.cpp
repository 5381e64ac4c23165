// The reference path's search: a plain binary search of the whole suffix array for
// the new data from one position on, and the byte count of an agreement.
#include <string.h>

#include "delta_internal.h"

namespace {

inline int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}

} // namespace

extern "C" int64_t suffix_search(const int64_t *positions, const uint8_t *old, int64_t old_size,
                                 const uint8_t *target, int64_t target_size, int64_t lo, int64_t hi,
                                 int64_t *match_pos_out) {
    // A suffix that agrees with the target over the compared length moves hi, even
    // when it is a proper prefix of the target: the match returned is the one this
    // search lands on, not necessarily the longest.
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        const int64_t p = positions[mid];
        const int64_t n = min64(old_size - p, target_size);
        if (memcmp(old + p, target, static_cast<size_t>(n)) < 0) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const int64_t x =
        match_length(old + positions[lo], old_size - positions[lo], target, target_size);
    const int64_t y =
        match_length(old + positions[hi], old_size - positions[hi], target, target_size);
    if (x > y) {
        *match_pos_out = positions[lo];
        return x;
    }
    *match_pos_out = positions[hi];
    return y;
}

extern "C" int64_t match_length(const uint8_t *a, int64_t a_size, const uint8_t *b,
                                int64_t b_size) {
    const int64_t n = min64(a_size, b_size);
    int64_t i = 0;
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}
