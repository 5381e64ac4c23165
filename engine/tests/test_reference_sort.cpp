// Suffix array construction: the arrays between passes, edge cases, agreement with a
// plain comparison sort and with the plain recursive form pass by pass, and a small
// stack on data that would nest that form deeply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <pthread.h>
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

struct Sorted {
    Slots positions;
    Slots groups;
};

// Both arrays each time the sort checks for another pass.
struct Snapshot {
    int64_t step;
    Slots positions;
    Slots groups;
};

struct Watch {
    const Slots *positions;
    const Slots *groups;
    std::vector<Snapshot> snapshots;
};

void take_snapshot(void *context, int64_t step) {
    Watch *watch = static_cast<Watch *>(context);
    watch->snapshots.push_back({step, *watch->positions, *watch->groups});
}

// Arrays start filled with junk: their contents on entry must not matter.
Sorted sorted(const Bytes &old, Watch *watch = nullptr) {
    Sorted out{Slots(old.size() + 1, 0x5A5A5A5A), Slots(old.size() + 1, -7)};
    const int64_t size = static_cast<int64_t>(old.size());
    if (watch) {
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
    std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        return std::lexicographical_compare(old.begin() + a, old.end(), old.begin() + b, old.end());
    });
    return order;
}

Slots inverse_of(const Slots &permutation) {
    Slots inverse(permutation.size(), -1);
    for (size_t r = 0; r < permutation.size(); ++r) {
        inverse[permutation[r]] = static_cast<int64_t>(r);
    }
    return inverse;
}

// Longest byte string occurring at two different positions.
int64_t longest_repeat(const Bytes &old, const Slots &suffix_array) {
    int64_t longest = 0;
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

// The plain recursive form of the sort: the library's pass-by-pass states are held
// against it, and it measures how deep that form nests on a given input.
class RecursiveSort {
  public:
    RecursiveSort(Slots &positions, Slots &groups)
        : positions_(positions.data()), groups_(groups.data()) {}

    void sort(const Bytes &old, Watch *watch) {
        const int64_t size = static_cast<int64_t>(old.size());
        int64_t counters[256] = {0};
        for (uint8_t b : old)
            ++counters[b];
        for (int b = 1; b < 256; ++b)
            counters[b] += counters[b - 1];
        for (int b = 255; b > 0; --b)
            counters[b] = counters[b - 1];
        counters[0] = 0;
        for (int64_t i = 0; i < size; ++i)
            positions_[++counters[old[i]]] = i;
        for (int64_t i = 0; i < size; ++i)
            groups_[i] = counters[old[i]];
        groups_[size] = 0;
        for (int b = 1; b < 256; ++b) {
            if (counters[b] == counters[b - 1] + 1)
                positions_[counters[b]] = -1;
        }
        positions_[0] = -1;
        for (int64_t step = 1;; step *= 2) {
            if (watch)
                take_snapshot(watch, step);
            if (positions_[0] == -(size + 1))
                break;
            int64_t i = 0, run = 0;
            while (i <= size) {
                if (positions_[i] < 0) {
                    run -= positions_[i];
                    i -= positions_[i];
                } else {
                    if (run > 0)
                        positions_[i - run] = -run;
                    const int64_t group_size = groups_[positions_[i]] - i + 1;
                    split(i, group_size, step);
                    i += group_size;
                    run = 0;
                }
            }
            if (run > 0)
                positions_[i - run] = -run;
        }
        for (int64_t p = 0; p <= size; ++p)
            positions_[groups_[p]] = p;
    }

    int64_t max_depth() const {
        return max_depth_;
    }

  private:
    int64_t key(int64_t slot, int64_t step) const {
        return groups_[positions_[slot] + step];
    }

    void split(int64_t first, int64_t size, int64_t step) {
        max_depth_ = std::max(max_depth_, ++depth_);
        const int64_t end = first + size;
        while (end - first >= 16) {
            const int64_t pivot = key(first + (end - first) / 2, step);
            int64_t less = 0, equal = 0;
            for (int64_t s = first; s < end; ++s) {
                less += key(s, step) < pivot;
                equal += key(s, step) == pivot;
            }
            const int64_t equal_first = first + less, greater_first = equal_first + equal;
            int64_t j = 0, k = 0;
            for (int64_t s = first; s < equal_first;) {
                const int64_t y = key(s, step);
                if (y < pivot) {
                    ++s;
                } else if (y == pivot) {
                    std::swap(positions_[s], positions_[equal_first + j++]);
                } else {
                    std::swap(positions_[s], positions_[greater_first + k++]);
                }
            }
            while (equal_first + j < greater_first) {
                if (key(equal_first + j, step) == pivot) {
                    ++j;
                } else {
                    std::swap(positions_[equal_first + j], positions_[greater_first + k++]);
                }
            }
            if (less > 0)
                split(first, less, step);
            for (int64_t s = equal_first; s < greater_first; ++s) {
                groups_[positions_[s]] = greater_first - 1;
            }
            if (equal == 1)
                positions_[equal_first] = -1;
            first = greater_first;
        }
        for (int64_t front = first; front < end;) {
            int64_t gathered = 1, min_key = key(front, step);
            for (int64_t s = front + 1; s < end; ++s) {
                const int64_t y = key(s, step);
                if (y < min_key) {
                    min_key = y;
                    gathered = 0;
                }
                if (y == min_key)
                    std::swap(positions_[front + gathered++], positions_[s]);
            }
            for (int64_t s = front; s < front + gathered; ++s) {
                groups_[positions_[s]] = front + gathered - 1;
            }
            if (gathered == 1)
                positions_[front] = -1;
            front += gathered;
        }
        --depth_;
    }

    int64_t *positions_;
    int64_t *groups_;
    int64_t depth_ = 0;
    int64_t max_depth_ = 0;
};

// Old data on which the recursive form nests once per block: `blocks` blocks of 0xFF
// and a two-byte code (at most 255 * 255 blocks). The first pass ranks the codes
// before it reaches the bucket of 0xFF, whose slots hold the blocks in order, so the
// keys there are the codes' ranks. The codes are chosen so that every partition finds
// the largest key left at its pivot slot, which then moves to the range's end, leaving
// all other slots in the block of smaller keys.
Bytes deeply_nesting(int64_t blocks) {
    Slots slots(blocks), rank(blocks);
    std::iota(slots.begin(), slots.end(), 0);
    int64_t largest = blocks - 1;
    for (int64_t last = blocks - 1; last + 1 >= 16; --last) {
        const int64_t pivot = (last + 1) / 2;
        rank[slots[pivot]] = largest--;
        std::swap(slots[pivot], slots[last]);
    }
    for (int64_t s = 0; largest >= 0; ++s)
        rank[slots[s]] = largest--;
    Bytes old;
    for (int64_t block = 0; block < blocks; ++block) {
        old.push_back(0xFF);
        old.push_back(static_cast<uint8_t>(rank[block] / 255));
        old.push_back(static_cast<uint8_t>(rank[block] % 255));
    }
    return old;
}

// True when positions is the suffix array of old and groups its inverse. Linear: with
// the ranks known, each neighbouring pair is ordered by its first byte and then by the
// ranks of the suffixes one byte later.
bool is_suffix_array(const Bytes &old, const Slots &positions, const Slots &groups) {
    const int64_t size = static_cast<int64_t>(old.size());
    if (positions[0] != size)
        return false;
    for (int64_t r = 0; r <= size; ++r) {
        if (positions[r] < 0 || positions[r] > size || groups[positions[r]] != r)
            return false;
    }
    for (int64_t r = 1; r < size; ++r) {
        const int64_t a = positions[r], b = positions[r + 1];
        if (old[a] > old[b] || (old[a] == old[b] && groups[a + 1] > groups[b + 1])) {
            return false;
        }
    }
    return true;
}

// Runs work on a new thread with a stack of stack_bytes.
template <typename Work> void run_with_stack(size_t stack_bytes, Work work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
    pthread_t thread;
    auto start = [](void *context) -> void * {
        (*static_cast<Work *>(context))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, start, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(SuffixSort, BananaStatesAtEveryPass) {
    Watch watch;
    const Sorted result = sorted(bytes_of("banana"), &watch);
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
    std::rotate(high_after_low.begin(), high_after_low.begin() + 128, high_after_low.end());
    Slots high_after_low_order(257);
    high_after_low_order[0] = 256;
    for (int64_t b = 0; b < 256; ++b) {
        high_after_low_order[b + 1] = (b + 128) % 256;
    }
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
        EXPECT_EQ(watch.snapshots.size(), c.passes + 1);
    }
}

TEST(SuffixSort, CopiesOfOneByte) {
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
            EXPECT_EQ(result.positions[1 + i], 2 * (count - 1 - i)) << count;
        }
    }
}

// Inputs with many ties: small alphabets, runs, periodic strings, random bytes.
std::vector<Bytes> generated_inputs() {
    std::mt19937_64 random(20240601);
    std::vector<Bytes> inputs;
    auto pick = [&](uint64_t below) { return static_cast<int>(random() % below); };
    for (int round = 0; round < 600; ++round) {
        const int size = pick(round < 300 ? 40 : 400);
        Bytes old(size);
        switch (round % 5) {
        case 0: // small alphabet, zero included
            for (auto &b : old)
                b = static_cast<uint8_t>(pick(2 + round % 3));
            break;
        case 1: // runs of random length
            for (int i = 0; i < size;) {
                const uint8_t value = static_cast<uint8_t>(pick(4) * 80);
                for (int n = 1 + pick(20); n > 0 && i < size; --n)
                    old[i++] = value;
            }
            break;
        case 2: { // a short period, occasionally broken
            Bytes period(1 + pick(6));
            for (auto &b : period)
                b = static_cast<uint8_t>(0x7E + pick(4));
            for (int i = 0; i < size; ++i)
                old[i] = period[i % period.size()];
            if (size > 0 && pick(2))
                old[pick(size)] ^= 0x80;
            break;
        }
        case 3: // random bytes
            for (auto &b : old)
                b = static_cast<uint8_t>(random());
            break;
        case 4: { // Fibonacci word: deeply nested repeats
            std::string a = "a", b = "ab";
            while (static_cast<int>(b.size()) < size) {
                std::string next = b + a;
                a = b;
                b = next;
            }
            for (int i = 0; i < size; ++i)
                old[i] = static_cast<uint8_t>(b[i]);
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
        ASSERT_LE(static_cast<int64_t>(watch.snapshots.size()) - 1,
                  floor_log2(std::max<int64_t>(longest, 1)) + 2)
            << "size " << old.size();
    }
}

TEST(SuffixSort, SameStatesAsRecursionAtEveryPass) {
    std::vector<Bytes> inputs = generated_inputs();
    for (int64_t blocks : {16, 17, 40, 300, 1000}) {
        inputs.push_back(deeply_nesting(blocks));
        Bytes with_tail = deeply_nesting(blocks);
        with_tail.insert(with_tail.end(), 200, 0x61);
        inputs.push_back(with_tail);
    }
    for (const Bytes &old : inputs) {
        Watch watch;
        const Sorted result = sorted(old, &watch);
        Sorted expected{Slots(old.size() + 1), Slots(old.size() + 1)};
        Watch expected_watch{&expected.positions, &expected.groups, {}};
        RecursiveSort(expected.positions, expected.groups).sort(old, &expected_watch);
        ASSERT_EQ(watch.snapshots.size(), expected_watch.snapshots.size()) << old.size();
        for (size_t i = 0; i < watch.snapshots.size(); ++i) {
            ASSERT_EQ(watch.snapshots[i].positions, expected_watch.snapshots[i].positions)
                << "size " << old.size() << ", pass " << i;
            ASSERT_EQ(watch.snapshots[i].groups, expected_watch.snapshots[i].groups)
                << "size " << old.size() << ", pass " << i;
        }
        ASSERT_EQ(result.positions, expected.positions) << old.size();
        ASSERT_EQ(result.groups, expected.groups) << old.size();
    }
}

TEST(SuffixSort, LargeAdversarialDataOnASmallStack) {
    // 20000 blocks nest the recursive form about 20000 deep, far beyond what 256 KiB
    // holds; 16 MiB of one byte after them make a group of millions that every pass
    // splits again.
    const int64_t blocks = 20000;
    Bytes old = deeply_nesting(blocks);
    int64_t depth = 0;
    run_with_stack(size_t{64} << 20, [&] {
        Slots positions(old.size() + 1), groups(old.size() + 1);
        RecursiveSort reference(positions, groups);
        reference.sort(old, nullptr);
        depth = reference.max_depth();
    });
    ASSERT_GE(depth, blocks - 15);

    old.insert(old.end(), size_t{16} << 20, 0x61);
    Slots positions(old.size() + 1), groups(old.size() + 1);
    run_with_stack(size_t{256} << 10, [&] {
        suffix_sort(positions.data(), groups.data(), old.data(), static_cast<int64_t>(old.size()));
    });
    EXPECT_TRUE(is_suffix_array(old, positions, groups));
}

} // namespace
