// Building the RunIndex. The full form: ranks by inverting the suffix array, the
// common prefixes of neighbouring slots in one pass over the old data in text order
// (each step loses at most one byte of the previous length), and the range-minimum
// rows over blocks. The covered form: the heavy slots by a capped comparison with
// the slot in front, shared among threads; then the same pass in text order over
// the covered positions only, and the rows over their entries.
#include "run_index.h"

#include <string.h>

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

// Words of a bit set over old_size + 1 slots or positions, in whole groups of four
// and an even number of groups, so that what follows its directory stays aligned.
int64_t bit_words(int64_t old_size) {
    const int64_t words = (old_size + 1 + 63) / 64;
    return (words + 7) / 8 * 8;
}

// Bytes of a bit set with its directory: the words, the counts per group of four,
// the offsets per word.
uint64_t bit_set_bytes(int64_t old_size, int index_bytes) {
    const auto words = static_cast<uint64_t>(bit_words(old_size));
    return 8 * words + words / 4 * static_cast<uint64_t>(index_bytes) + words;
}

// The bit set at memory (of bit_set_bytes) with its directory filled in from its
// words, and the memory after it.
template <typename Index>
RankedBits<Index> rank_bits(uint64_t *words, int64_t word_count, void **after) {
    auto *counts = reinterpret_cast<Index *>(words + word_count);
    auto *offsets = reinterpret_cast<uint8_t *>(counts + word_count / 4);
    int64_t total = 0;
    int64_t in_group = 0;
    for (int64_t w = 0; w < word_count; ++w) {
        if (w % 4 == 0) {
            counts[w / 4] = static_cast<Index>(total);
            in_group = 0;
        }
        offsets[w] = static_cast<uint8_t>(in_group);
        const int64_t set = bit_count64(words[w]);
        total += set;
        in_group += set;
    }
    *after = offsets + word_count;
    return RankedBits<Index>{words, counts, offsets};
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

// Whether the suffixes at p and q share from .. to bytes, knowing they share from.
inline bool share_up_to(const uint8_t *old, int64_t old_size, int64_t p, int64_t q, int64_t from,
                        int64_t to) {
    const int64_t room = old_size - (p > q ? p : q);
    return room >= to && common_prefix(old + p + from, old + q + from, to - from) == to - from;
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

uint64_t slot_bits_bytes(int64_t old_size, int index_bytes) {
    return bit_set_bytes(old_size, index_bytes);
}

template <typename Index>
void mark_heavy_slots(uint64_t *bits, const Index *slots, const uint8_t *old, int64_t old_size,
                      int64_t threshold, ThreadTeam *team) {
    const int64_t words = bit_words(old_size);
    auto mark = [&](int32_t part, int32_t parts) {
        const int64_t first = words * part / parts;
        const int64_t end = words * (part + 1) / parts;
        for (int64_t w = first; w < end; ++w) {
            uint64_t word = 0;
            const int64_t from = w == 0 ? 1 : 64 * w;
            const int64_t to = 64 * w + 64 < old_size + 1 ? 64 * w + 64 : old_size + 1;
            for (int64_t s = from; s < to; ++s) {
                const auto p = static_cast<int64_t>(slots[s]);
                const auto q = static_cast<int64_t>(slots[s - 1]);
                if (share_up_to(old, old_size, p, q, 0, threshold)) {
                    word |= uint64_t{1} << (s & 63);
                }
            }
            bits[w] = word;
        }
    };
    share_out(team, mark);
}

template <typename Index>
void raise_heavy_slots(uint64_t *bits, const Index *slots, const uint8_t *old, int64_t old_size,
                       int64_t from, int64_t to, ThreadTeam *team) {
    const int64_t words = bit_words(old_size);
    auto raise = [&](int32_t part, int32_t parts) {
        const int64_t first = words * part / parts;
        const int64_t end = words * (part + 1) / parts;
        for (int64_t w = first; w < end; ++w) {
            uint64_t word = bits[w];
            for (uint64_t left = word; left != 0; left &= left - 1) {
                const int64_t s = 64 * w + trailing_zeros64(left);
                const auto p = static_cast<int64_t>(slots[s]);
                const auto q = static_cast<int64_t>(slots[s - 1]);
                if (!share_up_to(old, old_size, p, q, from, to)) {
                    word &= ~(uint64_t{1} << (s & 63));
                }
            }
            bits[w] = word;
        }
    };
    share_out(team, raise);
}

int64_t covered_slot_count(const uint64_t *bits, int64_t old_size) {
    const int64_t words = bit_words(old_size);
    int64_t count = 0;
    for (int64_t w = 0; w < words; ++w) {
        const uint64_t next = w + 1 < words ? bits[w + 1] : 0;
        count += bit_count64(bits[w] | bits[w] >> 1 | next << 63);
    }
    return count;
}

uint64_t covered_rest_bytes(int64_t old_size, int64_t covered, int index_bytes) {
    const int64_t blocks = block_count_of(covered);
    const uint64_t entries =
        2u * static_cast<uint64_t>(covered) +
        static_cast<uint64_t>(blocks) * static_cast<uint64_t>(levels_of(blocks));
    return bit_set_bytes(old_size, index_bytes) + entries * static_cast<uint64_t>(index_bytes) + 8;
}

template <typename Index>
RunIndex<Index> build_covered_index(void *bits, void *memory, const Index *slots,
                                    const uint8_t *old, int64_t old_size, int64_t threshold,
                                    int64_t covered) {
    const int64_t words = bit_words(old_size);
    // The heavy slots become the covered ones: each heavy slot and the one in front.
    auto *slot_bits = static_cast<uint64_t *>(bits);
    for (int64_t w = 0; w < words; ++w) {
        const uint64_t next = w + 1 < words ? slot_bits[w + 1] : 0;
        slot_bits[w] |= slot_bits[w] >> 1 | next << 63;
    }
    void *unused = nullptr;
    const RankedBits<Index> slot_set = rank_bits<Index>(slot_bits, words, &unused);

    auto *position_bits = static_cast<uint64_t *>(memory);
    memset(position_bits, 0, 8 * static_cast<size_t>(words));
    for (int64_t w = 0; w < words; ++w) {
        for (uint64_t left = slot_bits[w]; left != 0; left &= left - 1) {
            const auto p = static_cast<int64_t>(slots[64 * w + trailing_zeros64(left)]);
            position_bits[p >> 6] |= uint64_t{1} << (p & 63);
        }
    }
    void *after = nullptr;
    const RankedBits<Index> position_set = rank_bits<Index>(position_bits, words, &after);
    auto *slot_of = static_cast<Index *>(after);
    Index *lcp = slot_of + covered;
    Index *rows = lcp + covered;
    for (int64_t w = 0; w < words; ++w) {
        for (uint64_t left = slot_bits[w]; left != 0; left &= left - 1) {
            const int64_t s = 64 * w + trailing_zeros64(left);
            const auto p = static_cast<int64_t>(slots[s]);
            slot_of[position_set.before(p)] = static_cast<Index>(s);
        }
    }
    // The common prefixes in text order, as for the full form: a suffix one byte on
    // shares at least one byte less with the slot in front of its own. A slot whose
    // slot in front is not covered, or shares fewer than threshold bytes with it,
    // begins an interval and gets 0.
    int64_t k = 0;
    int64_t h = 0;
    int64_t previous = -2;
    for (int64_t w = 0; w < words; ++w) {
        for (uint64_t left = position_bits[w]; left != 0; left &= left - 1, ++k) {
            const int64_t p = 64 * w + trailing_zeros64(left);
            const auto s = static_cast<int64_t>(slot_of[k]);
            const int64_t e = slot_set.before(s);
            h = previous == p - 1 && h > 0 ? h - 1 : 0;
            previous = p;
            if (s == 0 || !slot_set.at(s - 1)) {
                lcp[e] = 0;
                h = 0;
                continue;
            }
            const auto q = static_cast<int64_t>(slots[s - 1]);
            const int64_t room = old_size - (p > q ? p : q);
            h += common_prefix(old + p + h, old + q + h, room - h);
            lcp[e] = static_cast<Index>(h < threshold ? 0 : h);
        }
    }
    fill_minimum_rows(lcp, covered, rows);
    RunIndex<Index> index{};
    index.lcp = lcp;
    index.blocks = rows;
    index.block_count = block_count_of(covered);
    index.levels = levels_of(index.block_count);
    index.rank = nullptr;
    index.threshold = threshold;
    index.covered_slots = slot_set;
    index.covered_positions = position_set;
    index.slot_of = slot_of;
    return index;
}

#define QUORVA_RUN_INDEX_FOR(Index)                                                                \
    template RunIndex<Index> build_run_index<Index>(void *, const Index *, const uint8_t *,        \
                                                    int64_t);                                      \
    template int64_t neighbour_common<Index>(const Index *, const uint8_t *, int64_t, int64_t,     \
                                             int64_t);                                             \
    template void mark_heavy_slots<Index>(uint64_t *, const Index *, const uint8_t *, int64_t,     \
                                          int64_t, ThreadTeam *);                                  \
    template void raise_heavy_slots<Index>(uint64_t *, const Index *, const uint8_t *, int64_t,    \
                                           int64_t, int64_t, ThreadTeam *);                        \
    template RunIndex<Index> build_covered_index<Index>(                                           \
        void *, void *, const Index *, const uint8_t *, int64_t, int64_t, int64_t);
QUORVA_RUN_INDEX_FOR(uint32_t)
QUORVA_RUN_INDEX_FOR(int64_t)
#undef QUORVA_RUN_INDEX_FOR

} // namespace quorva
