// Structures for old data that is made of runs or repeats, where a target agrees with
// many suffixes over long stretches, so that the common prefix of two suffixes is a
// lookup rather than a comparison. They come in two forms:
// - full: the rank of every suffix (the inverse of the suffix array), the longest
//   common prefix of neighbouring slots, and a range-minimum table over it;
// - covered: the same over the covered slots alone, those whose suffix shares at
//   least threshold bytes with a neighbouring slot's, in slot order: their slots,
//   their positions in position order with the slot of each, and small tables
//   that narrow a lookup by slot or position to a few entries, within which a slot
//   or position is kept by its low 16 bits. The entry of a
//   covered slot that does not share threshold bytes with the slot in front of it,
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

// Slots or positions per entry of the tables that narrow a covered lookup.
constexpr int kCoveredBucketBits = 12;

// The index of low among the sorted values[first .. end - 1], or -1.
inline int64_t find_sorted(const uint16_t *values, int64_t first, int64_t end, int64_t low) {
    while (first < end) {
        const int64_t mid = first + (end - first) / 2;
        const int64_t at = values[mid];
        if (at == low) {
            return mid;
        }
        if (at < low) {
            first = mid + 1;
        } else {
            end = mid;
        }
    }
    return -1;
}

constexpr int64_t kCoveredLowMask = (int64_t{1} << kCoveredBucketBits) - 1;

template <typename Index> struct RunIndex {
    // Entries: slots in the full form, covered slots in slot order in the covered one.
    const Index *lcp;    // lcp[e] = common prefix of entries e - 1 and e (0: see above)
    const Index *blocks; // levels * block_count minima of lcp over 2^level blocks
    int64_t block_count;
    int64_t levels;
    // Full form: rank[p] is the slot of the suffix at p (old_size + 1 entries).
    const Index *rank;
    // Covered form (rank null): covered entries; the low bits of the slot of each
    // entry; the low bits of the covered positions in order, and the slot of each;
    // for each 2^kCoveredBucketBits slots and positions, the first entry, or the
    // first of the positions, at or past it.
    int64_t threshold;
    int64_t covered;
    const uint16_t *slot_low;
    const uint16_t *position_low;
    const Index *slot_of_position;
    const Index *slot_buckets;
    const Index *position_buckets;

    bool built() const {
        return lcp != nullptr;
    }

    // The entry of slot s, or -1 when s is not covered.
    int64_t entry_of_slot(int64_t s) const {
        if (rank != nullptr) {
            return s;
        }
        const int64_t b = s >> kCoveredBucketBits;
        return find_sorted(slot_low, static_cast<int64_t>(slot_buckets[b]),
                           static_cast<int64_t>(slot_buckets[b + 1]), s & kCoveredLowMask);
    }

    // The slot of the suffix at position p, or -1 when it is not covered.
    int64_t slot_at(int64_t p) const {
        if (rank != nullptr) {
            return static_cast<int64_t>(rank[p]);
        }
        const int64_t b = p >> kCoveredBucketBits;
        const int64_t k =
            find_sorted(position_low, static_cast<int64_t>(position_buckets[b]),
                        static_cast<int64_t>(position_buckets[b + 1]), p & kCoveredLowMask);
        return k >= 0 ? static_cast<int64_t>(slot_of_position[k]) : -1;
    }

    // The entry of slot s when it and every slot between it and slot anchor_slot, of
    // entry anchor_entry, are covered; otherwise -1, and s lies in another interval
    // than the anchor or is not covered.
    int64_t entry_beside(int64_t anchor_entry, int64_t anchor_slot, int64_t s) const {
        if (rank != nullptr) {
            return s;
        }
        const int64_t e = anchor_entry + (s - anchor_slot);
        const int64_t b = s >> kCoveredBucketBits;
        return e >= static_cast<int64_t>(slot_buckets[b]) &&
                       e < static_cast<int64_t>(slot_buckets[b + 1]) &&
                       slot_low[e] == (s & kCoveredLowMask)
                   ? e
                   : -1;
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

// The covered form is built in one block, once its size is known: a first pass over
// the slots counts the covered ones at each of a few thresholds, and a second one
// at the threshold chosen lists them. Both share the slots out among the team's
// workers and the caller's thread in the same parts (team may be null).

// The most thresholds counted at once, and the most parts.
constexpr int kMostCoveredThresholds = 4;
constexpr int kMostCoveredParts = 64;

// The common prefix of the suffixes in slots s - 1 and s, 1 <= s <= old_size, up to
// cap bytes.
template <typename Index>
int64_t neighbour_common(const Index *slots, const uint8_t *old, int64_t old_size, int64_t s,
                         int64_t cap);

// Parts that the slots are shared out in with team.
int32_t covered_parts(const ThreadTeam *team);

// Counts the slots covered at each of count ascending thresholds: in part p into
// per_part[p * kMostCoveredThresholds + t], in all into total[t].
template <typename Index>
void count_covered_slots(const Index *slots, const uint8_t *old, int64_t old_size,
                         const int64_t *thresholds, int count, ThreadTeam *team, int64_t *per_part,
                         int64_t *total);

// Bytes of a covered RunIndex with that many covered slots.
uint64_t covered_index_bytes(int64_t old_size, int64_t covered, int index_bytes);

// Builds a covered RunIndex at threshold in memory of covered_index_bytes, given the
// covered slots in each part (per_part[p], counted with the same team).
template <typename Index>
RunIndex<Index> build_covered_index(void *memory, const Index *slots, const uint8_t *old,
                                    int64_t old_size, int64_t threshold, int64_t covered,
                                    const int64_t *per_part, ThreadTeam *team);

} // namespace quorva

#endif // QUORVA_ENGINE_RUN_INDEX_H
