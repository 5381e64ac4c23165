// Building the RunIndex: ranks by inverting the suffix array, the common prefixes of
// neighbouring slots in one pass over the old data in text order (each step loses at
// most one byte of the previous length), and the range-minimum rows over blocks.
#include "run_index.h"

namespace quorva {
namespace {

int64_t block_count_of(int64_t old_size) {
    return (old_size + 1 + kRunBlock - 1) / kRunBlock;
}

int64_t levels_of(int64_t block_count) {
    return floor_log2(block_count) + 1;
}

} // namespace

uint64_t run_index_bytes(int64_t old_size, int index_bytes) {
    const int64_t blocks = block_count_of(old_size);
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
    const int64_t block_count = block_count_of(old_size);
    const int64_t levels = levels_of(block_count);
    for (int64_t b = 0; b < block_count; ++b) {
        const int64_t end = (b + 1) * kRunBlock < count ? (b + 1) * kRunBlock : count;
        Index low = lcp[b * kRunBlock];
        for (int64_t s = b * kRunBlock + 1; s < end; ++s) {
            low = lcp[s] < low ? lcp[s] : low;
        }
        blocks[b] = low;
    }
    for (int64_t level = 1; level < levels; ++level) {
        const Index *below = blocks + (level - 1) * block_count;
        Index *row = blocks + level * block_count;
        const int64_t half = int64_t{1} << (level - 1);
        for (int64_t b = 0; b + 2 * half <= block_count; ++b) {
            const Index x = below[b];
            const Index y = below[b + half];
            row[b] = x < y ? x : y;
        }
    }
    RunIndex<Index> index;
    index.rank = rank;
    index.lcp = lcp;
    index.blocks = blocks;
    index.block_count = block_count;
    index.levels = levels;
    return index;
}

template RunIndex<uint32_t> build_run_index<uint32_t>(void *, const uint32_t *, const uint8_t *,
                                                      int64_t);
template RunIndex<int64_t> build_run_index<int64_t>(void *, const int64_t *, const uint8_t *,
                                                    int64_t);

} // namespace quorva
