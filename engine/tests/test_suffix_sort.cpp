// Suffix array construction: the arrays between passes, edge cases, and agreement
// with a plain comparison sort of the suffixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "delta_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Slots = std::vector<int64_t>;

Bytes bytes_of(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// For n input bytes both arrays have n + 1 entries, because the empty suffix at position n is
// sorted too. On return they are inverses: positions[r] is where the suffix of rank r starts, and
// groups[p] is the rank of the suffix at p.
struct Sorted {
    Slots positions;
    Slots groups;
};

// Both arrays each time the sort checks for another pass.
struct Snapshot {
    int64_t step;
    // A negative entry -k opens a run of k slots whose order is final; the other slots of that run
    // may keep stale values. A non-negative entry is a position still in an unsettled group.
    Slots positions;
    // The number of a position's group is the last slot of that group, so tied suffixes share a
    // number: the three a's of banana fill slots 1 to 3 and all start with 3.
    Slots groups;
};

struct Watch {
    const Slots *positions;
    const Slots *groups;
    std::vector<Snapshot> snapshots;
};

void take_snapshot(void *context, int64_t step) {
    Watch *watch = static_cast<Watch *>(context);
    // Both arrays are copied here, since the sort goes on changing them in place.
    watch->snapshots.push_back({step, *watch->positions, *watch->groups});
}

// Arrays start filled with junk: their contents on entry must not matter.
Sorted sorted(const Bytes &old, Watch *watch = nullptr) {
    Sorted out{Slots(old.size() + 1, 0x5A5A5A5A), Slots(old.size() + 1, -7)};
    const int64_t size = static_cast<int64_t>(old.size());
    if (watch) {
        // These pointers refer to the local result and serve only while the sort runs; the
        // snapshots hold copies and can be read afterwards.
        watch->positions = &out.positions;
        watch->groups = &out.groups;
        suffix_sort_watched(out.positions.data(), out.groups.data(), old.data(), size,
                            take_snapshot, watch);
    } else {
        suffix_sort(out.positions.data(), out.groups.data(), old.data(), size);
    }
    return out;
}

Slots naive_suffix_array(const Bytes &old) {
    Slots order(old.size() + 1);
    std::iota(order.begin(), order.end(), 0);
    // A suffix that is a prefix of another sorts first, so the empty suffix takes slot 0. No two
    // suffixes have the same length, hence there are no ties and exactly one right order.
    std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        return std::lexicographical_compare(old.begin() + a, old.end(), old.begin() + b,
                                            old.end());
    });
    return order;
}

Slots inverse_of(const Slots &permutation) {
    // For the permutation {6, 5, 3, 1, 0, 4, 2} this gives {4, 3, 6, 2, 5, 1, 0}. A duplicate in
    // the input would leave a -1 behind.
    Slots inverse(permutation.size(), -1);
    for (size_t r = 0; r < permutation.size(); ++r) {
        inverse[permutation[r]] = static_cast<int64_t>(r);
    }
    return inverse;
}

// Longest byte string occurring at two different positions.
int64_t longest_repeat(const Bytes &old, const Slots &suffix_array) {
    int64_t longest = 0;
    // Suffixes sharing the longest prefix are neighbours in sorted order, so comparing adjacent
    // pairs is enough. Slot 0 holds the empty suffix and is skipped. For banana the neighbours at
    // 3 and 1 share "ana", which gives 3.
    for (size_t r = 1; r + 1 < suffix_array.size(); ++r) {
        int64_t a = suffix_array[r], b = suffix_array[r + 1], n = 0;
        while (a + n < static_cast<int64_t>(old.size()) &&
               b + n < static_cast<int64_t>(old.size()) && old[a + n] == old[b + n]) {
            ++n;
        }
        longest = std::max(longest, n);
    }
    return longest;
}

int64_t floor_log2(int64_t value) {
    int64_t log = 0;
    while (value > 1) {
        value /= 2;
        ++log;
    }
    return log;
}

TEST(SuffixSort, BananaStatesAtEveryPass) {
    Watch watch;
    const Sorted result = sorted(bytes_of("banana"), &watch);
    // The first pass splits the a's by what follows: position 5 gets number 1, while 3 and 1 stay
    // tied at 3. The n's then see that new number, so 4 sorts before 2 in the same pass. The
    // second pass separates 3 from 1, and the third only joins the sorted runs into one of 7,
    // which ends the sort.
    const std::vector<Snapshot> expected = {
        {1, {-1, 1, 3, 5, -1, 2, 4}, {4, 3, 6, 3, 6, 3, 0}},
        {2, {-1, -1, 3, 1, -1, -1, -1}, {4, 3, 6, 3, 5, 1, 0}},
        {4, {-2, -1, -1, -1, -3, -1, -1}, {4, 3, 6, 2, 5, 1, 0}},
        {8, {-7, -1, -1, -1, -3, -1, -1}, {4, 3, 6, 2, 5, 1, 0}},
    };
    ASSERT_EQ(watch.snapshots.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("before the pass with step " + std::to_string(expected[i].step));
        EXPECT_EQ(watch.snapshots[i].step, expected[i].step);
        EXPECT_EQ(watch.snapshots[i].positions, expected[i].positions);
        EXPECT_EQ(watch.snapshots[i].groups, expected[i].groups);
    }
    EXPECT_EQ(result.positions, (Slots{6, 5, 3, 1, 0, 4, 2}));
    EXPECT_EQ(result.groups, (Slots{4, 3, 6, 2, 5, 1, 0}));
}

TEST(SuffixSort, SmallEdgeCases) {
    struct Case {
        const char *name;
        Bytes old;
        Slots positions;
        size_t passes;
    };
    Bytes high_after_low(256);
    std::iota(high_after_low.begin(), high_after_low.end(), 0);
    // Now 0x80 is at position 0 and 0x00 at position 128, so byte b is at (b + 128) % 256.
    std::rotate(high_after_low.begin(), high_after_low.begin() + 128, high_after_low.end());
    Slots high_after_low_order(257);
    high_after_low_order[0] = 256;
    for (int64_t b = 0; b < 256; ++b) {
        high_after_low_order[b + 1] = (b + 128) % 256;
    }
    // The last field counts passes. Distinct bytes need one to join their sorted runs, and a zero
    // byte among them costs a second.
    const Case cases[] = {
        {"empty", {}, {0}, 0},
        {"one zero byte", {0}, {1, 0}, 2},
        {"one non-zero byte", {0x41}, {1, 0}, 1},
        // Gathering sees the numbers it has just written, so one pass settles a run.
        {"five copies of one byte", Bytes(5, 0x33), {5, 4, 3, 2, 1, 0}, 2},
        {"distinct bytes without zero", {9, 3, 200, 1}, {4, 3, 1, 0, 2}, 1},
        {"distinct bytes with zero", {9, 0, 200, 1}, {4, 1, 3, 0, 2}, 2},
        // Every byte value once, 0x80..0xFF first: unsigned order puts them last.
        {"all byte values, high half first", high_after_low, high_after_low_order, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Watch watch;
        const Sorted result = sorted(c.old, &watch);
        EXPECT_EQ(result.positions, c.positions);
        EXPECT_EQ(result.groups, inverse_of(c.positions));
        // The sort also reports at the check that finds nothing left to do, hence one snapshot
        // more than passes.
        EXPECT_EQ(watch.snapshots.size(), c.passes + 1);
    }
}

TEST(SuffixSort, CopiesOfOneByte) {
    // Of two such suffixes the shorter sorts first, so rank r starts at n - r, and that mapping is
    // its own inverse. Sizes 15 and 16 lie on either side of the switch from gathering to
    // partition.
    for (int64_t n : {15, 16, 17, 100, 1000}) {
        const Sorted result = sorted(Bytes(n, 0xC3));
        for (int64_t r = 0; r <= n; ++r) {
            ASSERT_EQ(result.positions[r], n - r) << n;
            ASSERT_EQ(result.groups[r], n - r) << n;
        }
    }
}

TEST(SuffixSort, PartitionAndGatheringAgree) {
    // The bucket of byte 0x10 (slots 1 .. count) is split by partition when it has
    // 16 positions and by gathering when it has 15; the descending bytes that follow
    // put it in reverse order of position either way.
    for (int count : {15, 16}) {
        Bytes old;
        for (int i = 0; i < count; ++i) {
            old.push_back(0x10);
            old.push_back(static_cast<uint8_t>(200 - i));
        }
        const Sorted result = sorted(old);
        EXPECT_EQ(result.positions, naive_suffix_array(old)) << count;
        for (int i = 0; i < count; ++i) {
            // With 15 pairs the last 0x10, at position 28, is followed by the smallest byte, 186,
            // and so takes slot 1.
            EXPECT_EQ(result.positions[1 + i], 2 * (count - 1 - i)) << count;
        }
    }
}

// Inputs with many ties: small alphabets, runs, periodic strings, random bytes.
std::vector<Bytes> generated_inputs() {
    // The fixed seed gives the same inputs on every run.
    std::mt19937_64 random(20240601);
    std::vector<Bytes> inputs;
    // below must not be zero, as it is the divisor.
    auto pick = [&](uint64_t below) { return static_cast<int>(random() % below); };
    for (int round = 0; round < 600; ++round) {
        const int size = pick(round < 300 ? 40 : 400);
        Bytes old(size);
        switch (round % 5) {
        case 0: // small alphabet, zero included
            for (auto &b : old) b = static_cast<uint8_t>(pick(2 + round % 3));
            break;
        case 1: // runs of random length
            for (int i = 0; i < size;) {
                const uint8_t value = static_cast<uint8_t>(pick(4) * 80);
                for (int n = 1 + pick(20); n > 0 && i < size; --n) old[i++] = value;
            }
            break;
        case 2: { // a short period, occasionally broken
            Bytes period(1 + pick(6));
            // The values 0x7E to 0x81 straddle 0x80, so comparing bytes as signed would give a
            // wrong order.
            for (auto &b : period) b = static_cast<uint8_t>(0x7E + pick(4));
            for (int i = 0; i < size; ++i) old[i] = period[i % period.size()];
            // The size check comes first because pick cannot take 0.
            if (size > 0 && pick(2)) old[pick(size)] ^= 0x80;
            break;
        }
        case 3: // random bytes
            for (auto &b : old) b = static_cast<uint8_t>(random());
            break;
        case 4: { // Fibonacci word: deeply nested repeats
            std::string a = "a", b = "ab";
            while (static_cast<int>(b.size()) < size) {
                std::string next = b + a;
                a = b;
                b = next;
            }
            for (int i = 0; i < size; ++i) old[i] = static_cast<uint8_t>(b[i]);
            break;
        }
        }
        inputs.push_back(old);
    }
    return inputs;
}

TEST(SuffixSort, MatchesComparisonSort) {
    for (const Bytes &old : generated_inputs()) {
        Watch watch;
        const Sorted result = sorted(old, &watch);
        const Slots expected = naive_suffix_array(old);
        ASSERT_EQ(result.positions, expected) << "size " << old.size();
        ASSERT_EQ(result.groups, inverse_of(expected)) << "size " << old.size();
        const int64_t longest = longest_repeat(old, expected);
        // Steps double, so the passes grow with the logarithm of the longest repeat. For banana
        // that is floor_log2(3) + 2 = 3, exactly the passes it takes.
        ASSERT_LE(static_cast<int64_t>(watch.snapshots.size()) - 1,
                  floor_log2(std::max<int64_t>(longest, 1)) + 2)
            << "size " << old.size();
    }
}

} // namespace
