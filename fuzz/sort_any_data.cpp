// Sorts the suffixes of any data and holds the result against a plain comparison
// sort: positions must be exactly the sorted order (the empty suffix first, a proper
// prefix before the longer suffix) and groups its inverse, whatever the arrays held
// on entry. Both arrays are allocated to their exact size, so ASan sees a step past
// either, and the data is read only.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "delta_internal.h"
#include "naive_suffix_sort.h"
#include "sort_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<uint8_t> old = sort_input::old_data(data, size);
    const int64_t old_size = static_cast<int64_t>(old.size());
    const size_t slots = old.size() + 1;

    // Junk on entry, some of it in range and some not: the sort must not rely on it.
    int64_t *positions = static_cast<int64_t *>(malloc(slots * sizeof(int64_t)));
    int64_t *groups = static_cast<int64_t *>(malloc(slots * sizeof(int64_t)));
    if (positions == nullptr || groups == nullptr) {
        abort();
    }
    for (size_t i = 0; i < slots; ++i) {
        positions[i] = static_cast<int64_t>(i % 3 == 0 ? i : ~i);
        groups[i] = static_cast<int64_t>(i % 2 == 0 ? slots - i : INT64_MIN + i);
    }
    // Never null, not even for no bytes, as the engine wants.
    uint8_t *old_copy = static_cast<uint8_t *>(malloc(old.size()));
    if (old_copy == nullptr) {
        abort();
    }
    std::copy(old.begin(), old.end(), old_copy);

    suffix_sort(positions, groups, old_copy, old_size);

    const std::vector<int64_t> expected = naive_suffix_sort(old_copy, old.size());
    for (size_t rank = 0; rank < slots; ++rank) {
        if (positions[rank] != expected[rank]) {
            abort();
        }
        if (groups[expected[rank]] != static_cast<int64_t>(rank)) {
            abort();
        }
    }
    if (!std::equal(old.begin(), old.end(), old_copy)) {
        abort();
    }
    free(old_copy);
    free(groups);
    free(positions);
    return 0;
}
