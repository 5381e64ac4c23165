// The induced-sorting suffix array against suffix_sort, in both index widths, over
// families of data that exercise its levels, alone and with workers reading ahead;
// its memory: none taken on ordinary data when alone, one block given back when the
// names outgrow the free slots, and a clean false when that block is refused; and
// a stop asked for at any point, which gives back everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <pthread.h>
#include <random>
#include <string>
#include <vector>

#include "compiler_builtins.h"
#include "delta_internal.h"
#include "suffix_array.h"

namespace {

using Bytes = std::vector<uint8_t>;

// alloc gets no sink, so the counters are the test's own.
struct MemoryLog {
    int allocs = 0;
    int releases = 0;
    bool refuse = false;
};
MemoryLog memory_log;

void *log_alloc(uint64_t size) {
    ++memory_log.allocs;
    return memory_log.refuse ? nullptr : ::operator new(size);
}

void log_release(void *block) {
    ++memory_log.releases;
    ::operator delete(block);
}

int32_t no_write(DeltaSink *, const uint8_t *, int32_t) {
    return -1;
}

DeltaSink memory_sink() {
    memory_log = MemoryLog{};
    return DeltaSink{nullptr, log_alloc, log_release, no_write};
}

std::vector<int64_t> reference_of(const Bytes &old) {
    std::vector<int64_t> positions(old.size() + 1);
    std::vector<int64_t> groups(old.size() + 1);
    suffix_sort(positions.data(), groups.data(), old.data(), static_cast<int64_t>(old.size()));
    return positions;
}

// Slots start as junk; what they held must not matter.
template <typename Index> std::vector<int64_t> built(const Bytes &old, DeltaSink *sink) {
    std::vector<Index> slots(old.size() + 1, static_cast<Index>(0x5A5A5A5A));
    EXPECT_TRUE(quorva::build_suffix_array<Index>(slots.data(), old.data(),
                                                  static_cast<int64_t>(old.size()), sink));
    return std::vector<int64_t>(slots.begin(), slots.end());
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes random_bytes(size_t size, int alphabet, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (uint8_t &b : out) {
        b = static_cast<uint8_t>(random() % static_cast<uint32_t>(alphabet));
    }
    return out;
}

Bytes periodic(const std::string &period, size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(period[i % period.size()]);
    }
    return out;
}

Bytes fibonacci_word(size_t size) {
    std::string a = "a";
    std::string b = "ab";
    while (b.size() < size) {
        std::string next = b + a;
        a = b;
        b = next;
    }
    return text(b.substr(0, size));
}

Bytes thue_morse(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>('a' + quorva::bit_count64(i) % 2);
    }
    return out;
}

// Runs of equal bytes, each rising or falling into the next, mostly of a few hundred
// but some of thousands, so that the parts a level is cut into on several threads
// begin and end inside runs, some reaching across whole parts, whose type only their
// far end decides.
Bytes runs_of_random_lengths(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out;
    while (out.size() < size) {
        const uint8_t value = static_cast<uint8_t>(random() % 6);
        const size_t length = random() % 8 == 0 ? 1000 + random() % 3000 : 1 + random() % 300;
        out.insert(out.end(), std::min(length, size - out.size()), value);
    }
    return out;
}

// Low bytes each followed by 0xFF put an LMS position at every other byte, and
// repeating the lows makes the names repeat: more names than free slots.
Bytes names_outgrow_free_slots() {
    const Bytes lows = random_bytes(6000, 200, 7);
    Bytes out;
    for (int copy = 0; copy < 2; ++copy) {
        for (uint8_t low : lows) {
            out.push_back(low);
            out.push_back(0xFF);
        }
    }
    return out;
}

Bytes file_prefix(const char *path, size_t size) {
    Bytes out(size);
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        return {};
    }
    out.resize(std::fread(out.data(), 1, size, file));
    std::fclose(file);
    return out;
}

struct Family {
    std::string name;
    Bytes old;
};

// A failure names the family and its size, not the bytes of the whole input.
void PrintTo(const Family &family, std::ostream *os) {
    *os << family.name << " (" << family.old.size() << " bytes)";
}

std::vector<Family> families() {
    Bytes ascending(256);
    Bytes descending(256);
    for (int i = 0; i < 256; ++i) {
        ascending[i] = static_cast<uint8_t>(i);
        descending[i] = static_cast<uint8_t>(255 - i);
    }
    Bytes changed_run(5000, 0);
    changed_run[3777] = 1;
    std::vector<Family> out = {
        {"empty", {}},
        {"byte_zero", {0}},
        {"byte_high", {0xC3}},
        {"two_bytes_rising", {1, 2}},
        {"banana", text("banana")},
        {"mississippi", text("mississippi")},
        {"ascending", ascending},
        {"descending", descending},
        {"zeros", Bytes(4096, 0)},
        {"high_run", Bytes(3001, 0xFF)},
        {"run_with_one_change", changed_run},
        {"period_2", periodic("ab", 5001)},
        {"period_3", periodic("aab", 6000)},
        {"period_7_high", periodic("\xFF\x80\x7F\x01\x00\xFE\x80", 7003)},
        {"random", random_bytes(50000, 256, 1)},
        {"random_alphabet_2", random_bytes(30000, 2, 2)},
        {"random_alphabet_4", random_bytes(30000, 4, 3)},
        {"fibonacci_word", fibonacci_word(28657)},
        {"runs_of_random_lengths", runs_of_random_lengths(40000, 5)},
        {"thue_morse", thue_morse(32768)},
        {"names_outgrow_free_slots", names_outgrow_free_slots()},
    };
    const Bytes binary = file_prefix("/usr/bin/php8.2", 1 << 20);
    if (!binary.empty()) {
        out.push_back({"php_binary_prefix", binary});
    }
    return out;
}

class SuffixArrayFamily : public ::testing::TestWithParam<Family> {};

TEST_P(SuffixArrayFamily, MatchesSuffixSortInBothWidths) {
    const Bytes &old = GetParam().old;
    const std::vector<int64_t> expected = reference_of(old);
    DeltaSink sink = memory_sink();
    EXPECT_EQ(built<uint32_t>(old, &sink), expected);
    EXPECT_EQ(built<int64_t>(old, &sink), expected);
    EXPECT_EQ(memory_log.allocs, memory_log.releases);
}

// Every level shares its scans, even the smallest, so that small data drives the
// workers through many blocks; thread counts that divide the blocks evenly and
// that do not.
template <typename Index>
std::vector<int64_t> built_shared(const Bytes &old, int32_t threads, DeltaSink *sink) {
    std::vector<Index> slots(old.size() + 1, static_cast<Index>(0xA5A5A5A5));
    const quorva::SortShare share{threads, 1, nullptr, 0};
    EXPECT_TRUE(quorva::build_suffix_array<Index>(
        slots.data(), old.data(), static_cast<int64_t>(old.size()), sink, nullptr, &share));
    return std::vector<int64_t>(slots.begin(), slots.end());
}

TEST_P(SuffixArrayFamily, MatchesSuffixSortWithWorkers) {
    const Bytes &old = GetParam().old;
    const std::vector<int64_t> expected = reference_of(old);
    for (int32_t threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        DeltaSink sink = memory_sink();
        EXPECT_EQ(built_shared<uint32_t>(old, threads, &sink), expected);
        EXPECT_EQ(built_shared<int64_t>(old, threads, &sink), expected);
        EXPECT_EQ(memory_log.allocs, memory_log.releases);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, SuffixArrayFamily, ::testing::ValuesIn(families()),
                         [](const ::testing::TestParamInfo<Family> &info) {
                             return info.param.name;
                         });

// A Fibonacci word keeps recursing, a level per factor of about 2.6 of its length
// (13 levels for 1 MiB); a small stack must hold all those frames.
TEST(SuffixArrayMemory, DeepRecursionFitsASmallStack) {
    struct Work {
        Bytes old = fibonacci_word(1 << 20);
        std::vector<int64_t> slots;
        static void *run(void *context) {
            Work *work = static_cast<Work *>(context);
            std::vector<int64_t> slots(work->old.size() + 1);
            DeltaSink sink = memory_sink();
            quorva::build_suffix_array<int64_t>(slots.data(), work->old.data(),
                                                static_cast<int64_t>(work->old.size()), &sink);
            work->slots = std::move(slots);
            return nullptr;
        }
    } work;
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, Work::run, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(work.slots, reference_of(work.old));
}

TEST(SuffixArrayMemory, OrdinaryDataTakesNothing) {
    for (const Bytes &old : {random_bytes(100000, 256, 9), thue_morse(65536),
                             file_prefix("/usr/bin/php8.2", 1 << 20)}) {
        DeltaSink sink = memory_sink();
        built<uint32_t>(old, &sink);
        EXPECT_EQ(memory_log.allocs, 0);
    }
}

TEST(SuffixArrayMemory, NamesBeyondFreeSlotsTakeOneBlockOrFailCleanly) {
    const Bytes old = names_outgrow_free_slots();
    DeltaSink sink = memory_sink();
    built<uint32_t>(old, &sink);
    EXPECT_EQ(memory_log.allocs, 1);
    EXPECT_EQ(memory_log.releases, 1);

    sink = memory_sink();
    memory_log.refuse = true;
    std::vector<uint32_t> slots(old.size() + 1);
    EXPECT_FALSE(quorva::build_suffix_array<uint32_t>(slots.data(), old.data(),
                                                      static_cast<int64_t>(old.size()), &sink));
    EXPECT_EQ(memory_log.allocs, 1);
    EXPECT_EQ(memory_log.releases, 0);
}

// Without its scratch block the build runs alone, and gives the same array.
TEST(SuffixArrayMemory, RefusedScratchBuildsAlone) {
    const Bytes old = random_bytes(100000, 4, 11);
    DeltaSink sink = memory_sink();
    memory_log.refuse = true;
    EXPECT_EQ(built_shared<uint32_t>(old, 4, &sink), reference_of(old));
    EXPECT_EQ(memory_log.releases, 0);
}

struct StopAfter {
    DeltaControl control{this, 0, asked};
    int calls = 0;
    int stop_at = 0;
    static int32_t asked(DeltaControl *control) {
        StopAfter *stop = static_cast<StopAfter *>(control->opaque);
        return ++stop->calls >= stop->stop_at ? 1 : 0;
    }
};

// A stop at each point where the build asks, alone and with workers: it returns
// false with every block given back, and a build that is never told to stop is
// whole. The data recurses a few levels, so the stops fall in each of them; the
// build asks as often with workers as alone.
TEST(SuffixArrayStop, StopsWhereverAskedAndGivesBackEverything) {
    const Bytes old = names_outgrow_free_slots();
    const std::vector<int64_t> expected = reference_of(old);
    std::vector<int> asked_by_threads;
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        int asked = 0;
        for (int stop_at = 1;; ++stop_at) {
            SCOPED_TRACE(stop_at);
            StopAfter stop;
            stop.stop_at = stop_at;
            const quorva::SortShare share{threads, 1, nullptr, 0};
            DeltaSink sink = memory_sink();
            std::vector<uint32_t> slots(old.size() + 1);
            const bool done = quorva::build_suffix_array<uint32_t>(slots.data(), old.data(),
                                                                   static_cast<int64_t>(old.size()),
                                                                   &sink, &stop.control, &share);
            EXPECT_EQ(memory_log.allocs, memory_log.releases);
            if (done) {
                EXPECT_EQ(std::vector<int64_t>(slots.begin(), slots.end()), expected);
                EXPECT_EQ(stop.calls, stop_at - 1);
                break;
            }
            EXPECT_EQ(stop.calls, stop_at) << "asked again after being told to stop";
            asked = stop_at;
        }
        EXPECT_GE(asked, 6); // two scans on each of at least three levels
        asked_by_threads.push_back(asked);
    }
    EXPECT_EQ(asked_by_threads[0], asked_by_threads[1]);
}

} // namespace
