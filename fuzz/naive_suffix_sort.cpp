// See naive_suffix_sort.h.
#include "naive_suffix_sort.h"

#include <algorithm>
#include <cstring>

std::vector<int64_t> naive_suffix_sort(const uint8_t *data, size_t size) {
    std::vector<int64_t> order(size + 1);
    for (size_t i = 0; i <= size; ++i) {
        order[i] = static_cast<int64_t>(i);
    }
    std::sort(order.begin(), order.end(), [data, size](int64_t a, int64_t b) {
        const size_t a_left = size - static_cast<size_t>(a);
        const size_t b_left = size - static_cast<size_t>(b);
        const size_t common = std::min(a_left, b_left);
        const int compared = common == 0 ? 0 : memcmp(data + a, data + b, common);
        // Equal over the common length means one suffix is a prefix of the other, and the shorter
        // goes first: "aa" gives 2, 1, 0. Different positions leave different lengths, so no two
        // suffixes tie.
        return compared != 0 ? compared < 0 : a_left < b_left;
    });
    return order;
}
