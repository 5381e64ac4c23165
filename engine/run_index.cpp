// Building the RunIndex. The full form: ranks by inverting the suffix array, the
// common prefixes of neighbouring slots in one pass over the old data in text order
// (each step loses at most one byte of the previous length), and the range-minimum
// rows over blocks. The covered form: the covered slots by a capped comparison of
// each slot with the one in front, shared among threads; their positions sorted;
// then the same pass in text order over the covered positions only, and the rows
// over their entries.
#include "run_index.h"

#include <algorithm>

#include "fast_search.h"
#include "thread_team.h"

namespace quorva {
namespace {

int64_t block_count_of(int64_t entries) {
    return (entries + kRunBlock - 1) / kRunBlock;
}

int64_t levels_of(int64_t block_count) {
    return block_count > 0 ? floor_log2(block_count) + 1 : 0;
}

// Fills rows (levels_of(block_count_of(count)) of block_count_of(count) each) with
// the minima of lcp over 1, 2, 4 ... blocks.
template <typename Index> void fill_minimum_rows(const Index *lcp, int64_t count, Index *rows) {
    const int64_t block_count = block_count_of(count);
    const int64_t levels = levels_of(block_count);
    for (int64_t b = 0; b < block_count; ++b) {
        const int64_t end = (b + 1) * kRunBlock < count ? (b + 1) * kRunBlock : count;
        Index low = lcp[b * kRunBlock];
        for (int64_t s = b * kRunBlock + 1; s < end; ++s) {
            low = lcp[s] < low ? lcp[s] : low;
        }
        rows[b] = low;
    }
    for (int64_t level = 1; level < levels; ++level) {
        const Index *below = rows + (level - 1) * block_count;
        Index *row = rows + level * block_count;
        const int64_t half = int64_t{1} << (level - 1);
        for (int64_t b = 0; b + 2 * half <= block_count; ++b) {
            const Index x = below[b];
            const Index y = below[b + half];
            row[b] = x < y ? x : y;
        }
    }
}

// Runs work(part, parts) for every part, on the team's workers and this thread.
template <typename Work> void share_out(ThreadTeam *team, Work &work) {
    struct Share {
        Work *work;
        int32_t parts;
        static void run(void *context, int32_t worker) {
            auto *share = static_cast<Share *>(context);
            (*share->work)(worker, share->parts);
        }
    };
    const int32_t workers = team != nullptr ? team->workers() : 0;
    Share share{&work, workers + 1};
    if (workers > 0) {
        team->post(&Share::run, &share);
    }
    work(workers, workers + 1);
    if (workers > 0) {
        team->wait();
    }
}

} // namespace

uint64_t run_index_bytes(int64_t old_size, int index_bytes) {
    const int64_t blocks = block_count_of(old_size + 1);
    const uint64_t entries =
        2u * static_cast<uint64_t>(old_size + 1) +
        static_cast<uint64_t>(blocks) * static_cast<uint64_t>(levels_of(blocks));
    return entries * static_cast<uint64_t>(index_bytes);
}

template <typename Index>
RunIndex<Index> build_run_index(void *memory, const Index *slots, const uint8_t *old,
                                int64_t old_size) {
    const int64_t count = old_size + 1;
    auto *rank = static_cast<Index *>(memory);
    Index *lcp = rank + count;
    Index *blocks = lcp + count;
    for (int64_t s = 0; s < count; ++s) {
        rank[slots[s]] = static_cast<Index>(s);
    }
    lcp[0] = 0;
    int64_t h = 0;
    for (int64_t p = 0; p < old_size; ++p) {
        const int64_t s = static_cast<int64_t>(rank[p]);
        // Slot 0 is the empty suffix, so every non-empty suffix has a slot before it.
        const int64_t q = static_cast<int64_t>(slots[s - 1]);
        while (p + h < old_size && q + h < old_size && old[p + h] == old[q + h]) {
            ++h;
        }
        lcp[s] = static_cast<Index>(h);
        if (h > 0) {
            --h;
        }
    }
    // The empty suffix's slot 0 shares nothing with slot 1; lcp[0] is never read.
    fill_minimum_rows(lcp, count, blocks);
    RunIndex<Index> index{};
    index.rank = rank;
    index.lcp = lcp;
    index.blocks = blocks;
    index.block_count = block_count_of(count);
    index.levels = levels_of(index.block_count);
    return index;
}

template <typename Index>
int64_t neighbour_common(const Index *slots, const uint8_t *old, int64_t old_size, int64_t s,
                         int64_t cap) {
    const auto p = static_cast<int64_t>(slots[s]);
    const auto q = static_cast<int64_t>(slots[s - 1]);
    const int64_t room = old_size - (p > q ? p : q);
    return common_prefix(old + p, old + q, room < cap ? room : cap);
}

int32_t covered_parts(const ThreadTeam *team) {
    const int32_t parts = (team != nullptr ? team->workers() : 0) + 1;
    return parts < kMostCoveredParts ? parts : kMostCoveredParts;
}

namespace {

// The slots of part of parts among slots 0 .. old_size.
void part_range(int64_t old_size, int32_t part, int32_t parts, int64_t *first, int64_t *end) {
    *first = (old_size + 1) * part / parts;
    *end = (old_size + 1) * (part + 1) / parts;
}

// Calls covered(s, common) for each slot s of the part in order, common being the
// larger of the capped common prefixes of s with its neighbours, up to cap.
template <typename Index, typename Visit>
void visit_part(const Index *slots, const uint8_t *old, int64_t old_size, int64_t first,
                int64_t end, int64_t cap, Visit visit) {
    auto front = [&](int64_t s) {
        return s >= 1 && s <= old_size ? neighbour_common(slots, old, old_size, s, cap) : 0;
    };
    int64_t here = front(first);
    for (int64_t s = first; s < end; ++s) {
        const int64_t next = front(s + 1);
        visit(s, here > next ? here : next);
        here = next;
    }
}

// Where each part of a covered index lies in its block: the arrays of Index first,
// then those of 16 bits.
template <typename Index> struct CoveredLayout {
    Index *slot_of_position;
    Index *lcp; // right after slot_of_position, the two the room of covered pairs
    Index *slot_buckets;
    Index *position_buckets;
    Index *rows;
    uint16_t *slot_low;
    uint16_t *position_low;
    int64_t bucket_count;
};

int64_t bucket_count_of(int64_t old_size) {
    return ((old_size + 1) >> kCoveredBucketBits) + 2;
}

template <typename Index>
CoveredLayout<Index> covered_layout(void *memory, int64_t old_size, int64_t covered) {
    CoveredLayout<Index> layout;
    layout.bucket_count = bucket_count_of(old_size);
    layout.slot_of_position = static_cast<Index *>(memory);
    layout.lcp = layout.slot_of_position + covered;
    layout.slot_buckets = layout.lcp + covered;
    layout.position_buckets = layout.slot_buckets + layout.bucket_count;
    layout.rows = layout.position_buckets + layout.bucket_count;
    const int64_t blocks = block_count_of(covered);
    layout.slot_low = reinterpret_cast<uint16_t *>(layout.rows + blocks * levels_of(blocks));
    layout.position_low = layout.slot_low + covered;
    return layout;
}

// Keeps the low bits of the count ascending values in low, and in buckets[b] the
// first of them at or past b << kCoveredBucketBits.
template <typename Index>
void split_sorted(const Index *values, int64_t count, uint16_t *low, Index *buckets,
                  int64_t bucket_count) {
    int64_t b = 0;
    for (int64_t k = 0; k < count; ++k) {
        const auto value = static_cast<int64_t>(values[k]);
        while (b < bucket_count && (b << kCoveredBucketBits) <= value) {
            buckets[b++] = static_cast<Index>(k);
        }
        low[k] = static_cast<uint16_t>(value & kCoveredLowMask);
    }
    while (b < bucket_count) {
        buckets[b++] = static_cast<Index>(count);
    }
}

} // namespace

template <typename Index>
void count_covered_slots(const Index *slots, const uint8_t *old, int64_t old_size,
                         const int64_t *thresholds, int count, ThreadTeam *team, int64_t *per_part,
                         int64_t *total) {
    const int32_t parts = covered_parts(team);
    auto work = [&](int32_t part, int32_t) {
        if (part >= parts) {
            return;
        }
        int64_t counts[kMostCoveredThresholds] = {};
        int64_t first;
        int64_t end;
        part_range(old_size, part, parts, &first, &end);
        visit_part(slots, old, old_size, first, end, thresholds[count - 1],
                   [&](int64_t, int64_t common) {
                       for (int t = 0; t < count; ++t) {
                           counts[t] += common >= thresholds[t] ? 1 : 0;
                       }
                   });
        for (int t = 0; t < count; ++t) {
            per_part[part * kMostCoveredThresholds + t] = counts[t];
        }
    };
    share_out(team, work);
    for (int t = 0; t < count; ++t) {
        total[t] = 0;
        for (int32_t part = 0; part < parts; ++part) {
            total[t] += per_part[part * kMostCoveredThresholds + t];
        }
    }
}

uint64_t covered_index_bytes(int64_t old_size, int64_t covered, int index_bytes) {
    const int64_t blocks = block_count_of(covered);
    const uint64_t entries =
        2u * static_cast<uint64_t>(covered) +
        2u * static_cast<uint64_t>(bucket_count_of(old_size)) +
        static_cast<uint64_t>(blocks) * static_cast<uint64_t>(levels_of(blocks));
    return entries * static_cast<uint64_t>(index_bytes) + 4u * static_cast<uint64_t>(covered) + 8;
}

template <typename Index>
RunIndex<Index> build_covered_index(void *memory, const Index *slots, const uint8_t *old,
                                    int64_t old_size, int64_t threshold, int64_t covered,
                                    const int64_t *per_part, ThreadTeam *team) {
    const CoveredLayout<Index> at = covered_layout<Index>(memory, old_size, covered);
    // The covered slots in slot order, each part from where the parts before it end,
    // kept whole for now where their positions' slots will go.
    Index *listed = at.slot_of_position;
    const int32_t parts = covered_parts(team);
    auto list = [&](int32_t part, int32_t) {
        if (part >= parts) {
            return;
        }
        int64_t next = 0;
        for (int32_t p = 0; p < part; ++p) {
            next += per_part[p];
        }
        int64_t first;
        int64_t end;
        part_range(old_size, part, parts, &first, &end);
        visit_part(slots, old, old_size, first, end, threshold, [&](int64_t s, int64_t common) {
            if (common >= threshold) {
                listed[next++] = static_cast<Index>(s);
            }
        });
    };
    share_out(team, list);
    split_sorted(listed, covered, at.slot_low, at.slot_buckets, at.bucket_count);

    // Their positions in position order, with the slot of each: sorted as pairs in
    // the room of slot_of_position and lcp, made from the last slot listed down, so
    // that each pair lands on listed slots already read.
    struct Pair {
        Index position;
        Index slot;
    };
    auto *pairs = reinterpret_cast<Pair *>(at.slot_of_position);
    for (int64_t e = covered - 1; e >= 0; --e) {
        const Index s = listed[e];
        pairs[e] = Pair{slots[s], s};
    }
    std::sort(pairs, pairs + covered,
              [](const Pair &x, const Pair &y) { return x.position < y.position; });
    int64_t b = 0;
    for (int64_t k = 0; k < covered; ++k) {
        const Pair pair = pairs[k];
        const auto p = static_cast<int64_t>(pair.position);
        while (b < at.bucket_count && (b << kCoveredBucketBits) <= p) {
            at.position_buckets[b++] = static_cast<Index>(k);
        }
        at.position_low[k] = static_cast<uint16_t>(p & kCoveredLowMask);
        at.slot_of_position[k] = pair.slot; // behind every pair still to be read
    }
    while (b < at.bucket_count) {
        at.position_buckets[b++] = static_cast<Index>(covered);
    }

    RunIndex<Index> index{};
    index.lcp = at.lcp;
    index.blocks = at.rows;
    index.block_count = block_count_of(covered);
    index.levels = levels_of(index.block_count);
    index.rank = nullptr;
    index.threshold = threshold;
    index.covered = covered;
    index.slot_low = at.slot_low;
    index.position_low = at.position_low;
    index.slot_of_position = at.slot_of_position;
    index.slot_buckets = at.slot_buckets;
    index.position_buckets = at.position_buckets;

    // The common prefixes in text order, as for the full form: a suffix one byte on
    // shares at least one byte less with the slot in front of its own. A slot whose
    // slot in front is not covered, or shares fewer than threshold bytes with it,
    // begins an interval and gets 0.
    int64_t h = 0;
    int64_t previous = -2;
    int64_t bucket = 0;
    for (int64_t k = 0; k < covered; ++k) {
        while (static_cast<int64_t>(at.position_buckets[bucket + 1]) <= k) {
            ++bucket;
        }
        const int64_t p = bucket << kCoveredBucketBits | at.position_low[k];
        const auto s = static_cast<int64_t>(at.slot_of_position[k]);
        const int64_t e = index.entry_of_slot(s);
        h = previous == p - 1 && h > 0 ? h - 1 : 0;
        previous = p;
        if (s == 0 || index.entry_beside(e, s, s - 1) < 0) {
            at.lcp[e] = 0;
            h = 0;
            continue;
        }
        const auto q = static_cast<int64_t>(slots[s - 1]);
        const int64_t room = old_size - (p > q ? p : q);
        h += common_prefix(old + p + h, old + q + h, room - h);
        at.lcp[e] = static_cast<Index>(h < threshold ? 0 : h);
    }
    fill_minimum_rows(at.lcp, covered, at.rows);
    return index;
}

#define QUORVA_RUN_INDEX_FOR(Index)                                                                \
    template RunIndex<Index> build_run_index<Index>(void *, const Index *, const uint8_t *,        \
                                                    int64_t);                                      \
    template int64_t neighbour_common<Index>(const Index *, const uint8_t *, int64_t, int64_t,     \
                                             int64_t);                                             \
    template void count_covered_slots<Index>(const Index *, const uint8_t *, int64_t,              \
                                             const int64_t *, int, ThreadTeam *, int64_t *,        \
                                             int64_t *);                                           \
    template RunIndex<Index> build_covered_index<Index>(void *, const Index *, const uint8_t *,    \
                                                        int64_t, int64_t, int64_t,                 \
                                                        const int64_t *, ThreadTeam *);
QUORVA_RUN_INDEX_FOR(uint32_t)
QUORVA_RUN_INDEX_FOR(int64_t)
#undef QUORVA_RUN_INDEX_FOR

} // namespace quorva
