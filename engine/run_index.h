// Structures for old data that is made of runs or repeats, where a target agrees with
// many suffixes over long stretches: the rank of every suffix (the inverse of the
// suffix array), the longest common prefix of neighbouring slots, and a range-minimum
// table over it, so that the common prefix of any two suffixes is a lookup.
#ifndef QUORVA_ENGINE_RUN_INDEX_H
#define QUORVA_ENGINE_RUN_INDEX_H

#include <stdint.h>

#include <limits>

#include "compiler_builtins.h"

namespace quorva {

// Neighbouring lengths per block of the range-minimum table.
constexpr int64_t kRunBlock = 32;

// The largest l with 2^l <= value, for value >= 1.
inline int64_t floor_log2(int64_t value) {
    return 63 - leading_zeros64(static_cast<uint64_t>(value));
}

template <typename Index> struct RunIndex {
    const Index *rank;   // old_size + 1 entries: slot of the suffix at each position
    const Index *lcp;    // old_size + 1 entries: lcp[s] = common prefix of slots s - 1, s
    const Index *blocks; // levels * block_count minima of lcp over 2^level blocks
    int64_t block_count;
    int64_t levels;

    // Common prefix of the suffixes in slots a and b, a != b.
    int64_t common(int64_t a, int64_t b) const {
        if (a > b) {
            const int64_t t = a;
            a = b;
            b = t;
        }
        // Minimum of lcp[a + 1 .. b]: the partial blocks at both ends by scanning, the
        // whole blocks between them from two overlapping rows of the table.
        const int64_t first = a + 1;
        const int64_t last = b;
        const int64_t first_block = (first + kRunBlock - 1) / kRunBlock;
        const int64_t end_block = (last + 1) / kRunBlock;
        if (first_block >= end_block) {
            return static_cast<int64_t>(least(lcp + first, last + 1 - first));
        }
        Index low = least(lcp + first, first_block * kRunBlock - first);
        const Index tail = least(lcp + end_block * kRunBlock, last + 1 - end_block * kRunBlock);
        low = tail < low ? tail : low;
        const int64_t level = floor_log2(end_block - first_block);
        const Index *row = blocks + level * block_count;
        const Index x = row[first_block];
        const Index y = row[end_block - (int64_t{1} << level)];
        low = x < low ? x : low;
        low = y < low ? y : low;
        return static_cast<int64_t>(low);
    }

    // The smallest of count values from p on, or the largest Index for none; four
    // running minima, so that the comparisons do not wait on each other.
    static Index least(const Index *p, int64_t count) {
        Index m0 = std::numeric_limits<Index>::max();
        Index m1 = m0;
        Index m2 = m0;
        Index m3 = m0;
        int64_t i = 0;
        for (; i + 4 <= count; i += 4) {
            m0 = p[i] < m0 ? p[i] : m0;
            m1 = p[i + 1] < m1 ? p[i + 1] : m1;
            m2 = p[i + 2] < m2 ? p[i + 2] : m2;
            m3 = p[i + 3] < m3 ? p[i + 3] : m3;
        }
        for (; i < count; ++i) {
            m0 = p[i] < m0 ? p[i] : m0;
        }
        m0 = m1 < m0 ? m1 : m0;
        m2 = m3 < m2 ? m3 : m2;
        return m2 < m0 ? m2 : m0;
    }
};

// Bytes that a RunIndex for old_size bytes takes, in one block.
uint64_t run_index_bytes(int64_t old_size, int index_bytes);

// Builds a RunIndex in memory of run_index_bytes, from the suffix array.
template <typename Index>
RunIndex<Index> build_run_index(void *memory, const Index *slots, const uint8_t *old,
                                int64_t old_size);

} // namespace quorva

#endif // QUORVA_ENGINE_RUN_INDEX_H
