// The reference path's search: where the bisection lands, which slot wins a tie, the
// bounds it keeps to, and the byte count of an agreement.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "delta_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

int64_t size_of(const Bytes &b) {
    return static_cast<int64_t>(b.size());
}

// Empty inputs are passed as valid pointers with size 0, never as null.
const uint8_t *data_of(const Bytes &b) {
    static const uint8_t kEmpty = 0;
    return b.empty() ? &kEmpty : b.data();
}

struct SearchCase {
    const char *old;
    std::vector<int64_t> positions; // the old data's suffix array
    const char *target;
    int64_t lo;
    int64_t hi;
    int64_t length;
    int64_t position;
};

TEST(SuffixSearch, ReturnsTheMatchThatTheBisectionLandsOn) {
    const SearchCase cases[] = {
        // "B" equals the target over its length, so it moves hi and wins over "BB".
        {"BB", {2, 1, 0}, "BB", 0, 2, 1, 1},
        // Only empty matches: the tie goes to the higher slot.
        {"abc", {3, 0, 1, 2}, "xyz", 0, 3, 0, 2},
        // The lower slot wins only when strictly longer.
        {"ab", {2, 0, 1}, "ac", 0, 2, 1, 0},
        {"ab", {2, 0, 1}, "b", 0, 2, 1, 1},
        // An empty target compares equal everywhere and matches nothing.
        {"abc", {3, 0, 1, 2}, "", 0, 3, 0, 0},
        // No old data: one slot, the empty suffix.
        {"", {0}, "abc", 0, 0, 0, 0},
        // One old byte: no bisection, both slots are compared.
        {"a", {1, 0}, "a", 0, 1, 1, 0},
        {"a", {1, 0}, "b", 0, 1, 0, 0},
        // The search stays within lo .. hi.
        {"abcabd", {6, 0, 3, 1, 4, 2, 5}, "abd", 0, 1, 2, 0},
        {"abcabd", {6, 0, 3, 1, 4, 2, 5}, "abd", 2, 2, 3, 3},
        {"abcabd", {6, 0, 3, 1, 4, 2, 5}, "abd", 3, 6, 0, 4},
        // Bytes compare unsigned: 0x80 sorts above 'a'.
        {"a\x80", {2, 0, 1}, "\x80", 0, 2, 1, 1},
    };
    for (const SearchCase &c : cases) {
        const Bytes old = text(c.old);
        const Bytes target = text(c.target);
        int64_t position = -1;
        const int64_t length =
            suffix_search(c.positions.data(), data_of(old), size_of(old), data_of(target),
                          size_of(target), c.lo, c.hi, &position);
        EXPECT_EQ(length, c.length) << c.old << " / " << c.target << " in " << c.lo << ".." << c.hi;
        EXPECT_EQ(position, c.position)
            << c.old << " / " << c.target << " in " << c.lo << ".." << c.hi;
    }
}

TEST(MatchLength, CountsLeadingEqualBytesWithinBothSizes) {
    struct Case {
        const char *a;
        const char *b;
        int64_t length;
    };
    const Case cases[] = {
        {"abc", "abd", 2}, {"abc", "ab", 2},  {"ab", "abc", 2},        {"", "a", 0},
        {"a", "", 0},      {"xbc", "abc", 0}, {"abcabc", "abcabc", 6},
    };
    for (const Case &c : cases) {
        const Bytes a = text(c.a);
        const Bytes b = text(c.b);
        EXPECT_EQ(match_length(data_of(a), size_of(a), data_of(b), size_of(b)), c.length)
            << c.a << " / " << c.b;
    }
}

} // namespace
