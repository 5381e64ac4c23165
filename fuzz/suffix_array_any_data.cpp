// Builds the suffix array of any data by induced sorting, in both index widths, alone
// and with workers reading ahead of every level's scans, and holds it against
// suffix_sort: the same order in every slot, whatever the slots held on entry, the
// data left as it was, and every block taken given back. The slots are allocated to
// their exact size, so ASan sees a step past them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "delta_internal.h"
#include "sort_input.h"
#include "suffix_array.h"

namespace {

int outstanding_blocks = 0;

void *counted_alloc(uint64_t size) {
    ++outstanding_blocks;
    return malloc(size);
}

void counted_release(void *block) {
    --outstanding_blocks;
    free(block);
}

int32_t no_write(DeltaSink *, const uint8_t *, int32_t) {
    return -1;
}

template <typename Index>
void check_width(const uint8_t *old, int64_t old_size, const std::vector<int64_t> &expected,
                 const quorva::SortShare *share) {
    const size_t slots = static_cast<size_t>(old_size) + 1;
    Index *built = static_cast<Index *>(malloc(slots * sizeof(Index)));
    if (built == nullptr) {
        abort();
    }
    for (size_t i = 0; i < slots; ++i) {
        built[i] = static_cast<Index>(i % 3 == 0 ? ~i : i * 7);
    }
    DeltaSink sink{nullptr, counted_alloc, counted_release, no_write};
    if (!quorva::build_suffix_array<Index>(built, old, old_size, &sink, nullptr, share) ||
        outstanding_blocks != 0) {
        abort();
    }
    for (size_t rank = 0; rank < slots; ++rank) {
        if (static_cast<int64_t>(built[rank]) != expected[rank]) {
            abort();
        }
    }
    free(built);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<uint8_t> old = sort_input::old_data(data, size);
    const int64_t old_size = static_cast<int64_t>(old.size());
    // Never null, not even for no bytes, as the engine wants.
    uint8_t *old_copy = static_cast<uint8_t *>(malloc(old.size() + 1));
    if (old_copy == nullptr) {
        abort();
    }
    std::copy(old.begin(), old.end(), old_copy);

    std::vector<int64_t> expected(old.size() + 1);
    std::vector<int64_t> groups(old.size() + 1);
    suffix_sort(expected.data(), groups.data(), old_copy, old_size);

    // Workers share even the smallest level, in blocks of a few hundred slots, on
    // threads enough that the passes which count before they write are shared too.
    const quorva::SortShare shared{4, 1, nullptr, 0};
    for (const quorva::SortShare *share :
         {static_cast<const quorva::SortShare *>(nullptr), &shared}) {
        check_width<uint32_t>(old_copy, old_size, expected, share);
        check_width<int64_t>(old_copy, old_size, expected, share);
    }
    if (!std::equal(old.begin(), old.end(), old_copy)) {
        abort();
    }
    free(old_copy);
    return 0;
}
