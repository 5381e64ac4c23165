// Structures for old data that is made of runs or repeats, where a target agrees with
// many suffixes over long stretches, so that the common prefix of two suffixes is a
// lookup rather than a comparison. They come in two forms:
// - full: the rank of every suffix (the inverse of the suffix array), the longest
//   common prefix of neighbouring slots, and a range-minimum table over it;
// - covered: the same over the covered slots alone, those whose suffix shares at
//   least threshold bytes with a neighbouring slot's, in slot order. Bit sets with
//   rank directories number the covered slots and positions; the entry of a covered
//   slot that does not share threshold bytes with the covered slot in front of it,
//   the first of its interval, holds 0, so that a range minimum below threshold
//   tells that the two ends lie in different intervals. Only covered suffixes can
//   share threshold bytes or more with a target while another suffix does too; the
//   others cost a search fewer than threshold bytes per test (fast_search.h).
#ifndef QUORVA_ENGINE_RUN_INDEX_H
#define QUORVA_ENGINE_RUN_INDEX_H

#include <stdint.h>

#include <limits>

#include "compiler_builtins.h"

namespace quorva {

class ThreadTeam;

// Neighbouring lengths per block of the range-minimum table.
constexpr int64_t kRunBlock = 32;

// The largest l with 2^l <= value, for value >= 1.
inline int64_t floor_log2(int64_t value) {
    return 63 - leading_zeros64(static_cast<uint64_t>(value));
}

// A bit set with a directory of ranks: the set bits in front of each group of four
// words, and in front of each word within its group, so that the rank of a bit
// takes one bit count.
template <typename Index> struct RankedBits {
    const uint64_t *words;
    const Index *counts;
    const uint8_t *offsets;

    bool at(int64_t i) const {
        return (words[i >> 6] >> (i & 63) & 1) != 0;
    }

    // Set bits in front of bit i.
    int64_t before(int64_t i) const {
        const uint64_t below = (uint64_t{1} << (i & 63)) - 1;
        return static_cast<int64_t>(counts[i >> 8]) + offsets[i >> 6] +
               bit_count64(words[i >> 6] & below);
    }
};

template <typename Index> struct RunIndex {
    // Entries: slots in the full form, covered slots in slot order in the covered one.
    const Index *lcp;    // lcp[e] = common prefix of entries e - 1 and e (0: see above)
    const Index *blocks; // levels * block_count minima of lcp over 2^level blocks
    int64_t block_count;
    int64_t levels;
    // Full form: rank[p] is the slot of the suffix at p (old_size + 1 entries).
    const Index *rank;
    // Covered form (rank null): the covered slots and positions as bit sets with
    // their directories, and the slot of each covered position in position order.
    int64_t threshold;
    RankedBits<Index> covered_slots;
    RankedBits<Index> covered_positions;
    const Index *slot_of;

    bool built() const {
        return lcp != nullptr;
    }

    // The entry of slot s, or -1 when s is not covered.
    int64_t entry_of_slot(int64_t s) const {
        if (rank != nullptr) {
            return s;
        }
        return covered_slots.at(s) ? covered_slots.before(s) : -1;
    }

    // The slot of the suffix at position p, or -1 when it is not covered.
    int64_t slot_at(int64_t p) const {
        if (rank != nullptr) {
            return static_cast<int64_t>(rank[p]);
        }
        if (!covered_positions.at(p)) {
            return -1;
        }
        return static_cast<int64_t>(slot_of[covered_positions.before(p)]);
    }

    // Common prefix of the suffixes of entries a and b, a != b, or -1 when the
    // covered form cannot tell it (the two lie in different intervals, and so share
    // fewer than threshold bytes).
    int64_t common_or_unknown(int64_t a, int64_t b) const {
        const int64_t shared = common(a, b);
        return rank == nullptr && shared < threshold ? -1 : shared;
    }

    // The least lcp of the entries a + 1 .. b, or b + 1 .. a: in the full form, the
    // common prefix of slots a and b, a != b.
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

// Bytes that a full RunIndex for old_size bytes takes, in one block.
uint64_t run_index_bytes(int64_t old_size, int index_bytes);

// Builds a full RunIndex in memory of run_index_bytes, from the suffix array.
template <typename Index>
RunIndex<Index> build_run_index(void *memory, const Index *slots, const uint8_t *old,
                                int64_t old_size);

// The covered form is built in two blocks: first the bit set of slots, marking the
// heavy slots (those sharing threshold bytes with the slot in front), which tells
// how many slots are covered before the rest is asked for; then the rest.

// The common prefix of the suffixes in slots s - 1 and s, 1 <= s <= old_size, up to
// cap bytes.
template <typename Index>
int64_t neighbour_common(const Index *slots, const uint8_t *old, int64_t old_size, int64_t s,
                         int64_t cap);

// Bytes of the block of the slots' bit set and its directory.
uint64_t slot_bits_bytes(int64_t old_size, int index_bytes);

// Marks in bits (of slot_bits_bytes) the slots 1 .. old_size whose suffix shares at
// least threshold bytes with the one in the slot in front, on the team's workers
// and the caller's thread (team may be null).
template <typename Index>
void mark_heavy_slots(uint64_t *bits, const Index *slots, const uint8_t *old, int64_t old_size,
                      int64_t threshold, ThreadTeam *team);

// Keeps of the marked slots, which share at least from bytes with the slot in front,
// those that share at least to > from bytes.
template <typename Index>
void raise_heavy_slots(uint64_t *bits, const Index *slots, const uint8_t *old, int64_t old_size,
                       int64_t from, int64_t to, ThreadTeam *team);

// Slots that the marked heavy slots cover: each of them and the slot in front.
int64_t covered_slot_count(const uint64_t *bits, int64_t old_size);

// Bytes of the rest of a covered RunIndex with that many covered slots.
uint64_t covered_rest_bytes(int64_t old_size, int64_t covered, int index_bytes);

// Builds a covered RunIndex from the heavy slots marked at threshold in bits (which
// it turns into the covered slots and their directory) and memory of
// covered_rest_bytes. Both blocks must outlive the index.
template <typename Index>
RunIndex<Index> build_covered_index(void *bits, void *memory, const Index *slots,
                                    const uint8_t *old, int64_t old_size, int64_t threshold,
                                    int64_t covered);

} // namespace quorva

#endif // QUORVA_ENGINE_RUN_INDEX_H
