// The default path of patch creation against the reference path: for every generated
// family, thread count, slot width and choice of run structures, the two bodies are
// the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "delta_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t *data_of(const Bytes &b) {
    static const uint8_t kEmpty = 0;
    return b.empty() ? &kEmpty : b.data();
}

int64_t size_of(const Bytes &b) {
    return static_cast<int64_t>(b.size());
}

// Collects the body; memory comes from malloc at the exact size asked for, so that
// AddressSanitizer sees a step past a block.
struct BodySink {
    DeltaSink sink;
    Bytes body;

    BodySink() : sink{this, &take, &give_back, &write} {}

    static void *take(uint64_t size) {
        return std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    }
    static void give_back(void *block) {
        std::free(block);
    }
    static int32_t write(DeltaSink *sink, const uint8_t *bytes, int32_t length) {
        auto *self = static_cast<BodySink *>(sink->opaque);
        self->body.insert(self->body.end(), bytes, bytes + length);
        return 0;
    }
};

Bytes body_of(const Bytes &old, const Bytes &new_data, const DeltaCreateOptions &options) {
    BodySink sink;
    EXPECT_EQ(delta_create_with(data_of(old), size_of(old), data_of(new_data), size_of(new_data),
                                &sink.sink, &options),
              0);
    return sink.body;
}

struct Variant {
    int32_t threads;
    int32_t index_bytes;
    int32_t runs;
    int32_t ahead_chunk;
    int32_t runs_form = DELTA_RUNS_FORM_AUTO;
    int32_t runs_threshold = 0;
};

// One thread, two and several, with chunks small enough for the workers to share
// small inputs; both slot widths; run structures as the data asks, from the start
// and never; in the form the sizes choose, in full, and over the covered slots at
// thresholds small enough that small data has slots on both sides of them.
const Variant kVariants[] = {
    {1, 0, DELTA_RUNS_AUTO, 0},
    {1, 0, DELTA_RUNS_ALWAYS, 0},
    {1, 8, DELTA_RUNS_ALWAYS, 0},
    {1, 8, DELTA_RUNS_NEVER, 0},
    {2, 0, DELTA_RUNS_AUTO, 64},
    {2, 8, DELTA_RUNS_ALWAYS, 7},
    {3, 0, DELTA_RUNS_ALWAYS, 50},
    {5, 0, DELTA_RUNS_NEVER, 300},
    {4, 0, DELTA_RUNS_AUTO, 1},
    {0, 0, DELTA_RUNS_AUTO, 0},
    {1, 0, DELTA_RUNS_ALWAYS, 0, DELTA_RUNS_FORM_FULL, 0},
    {2, 8, DELTA_RUNS_ALWAYS, 16, DELTA_RUNS_FORM_FULL, 0},
    {1, 0, DELTA_RUNS_ALWAYS, 0, DELTA_RUNS_FORM_COVERED, 2},
    {1, 8, DELTA_RUNS_ALWAYS, 0, DELTA_RUNS_FORM_COVERED, 3},
    {3, 0, DELTA_RUNS_ALWAYS, 40, DELTA_RUNS_FORM_COVERED, 5},
    {2, 8, DELTA_RUNS_ALWAYS, 9, DELTA_RUNS_FORM_COVERED, 16},
    {1, 0, DELTA_RUNS_AUTO, 0, DELTA_RUNS_FORM_COVERED, 4},
};

// A thread count and search-ahead chunk to create a body under.
struct ThreadSetting {
    int32_t threads;
    int32_t ahead_chunk;
};

void expect_same_bodies(const std::string &family, const Bytes &old, const Bytes &new_data,
                        int64_t max_part_length = DELTA_MAX_PART_LENGTH) {
    DeltaCreateOptions reference = delta_create_defaults();
    reference.path = DELTA_PATH_REFERENCE;
    reference.max_part_length = max_part_length;
    const Bytes expected = body_of(old, new_data, reference);
    for (const Variant &v : kVariants) {
        DeltaCreateOptions options = delta_create_defaults();
        options.max_part_length = max_part_length;
        options.threads = v.threads;
        options.index_bytes = v.index_bytes;
        options.runs = v.runs;
        options.ahead_chunk = v.ahead_chunk;
        options.runs_form = v.runs_form;
        options.runs_threshold = v.runs_threshold;
        EXPECT_TRUE(body_of(old, new_data, options) == expected)
            << family << ": old " << old.size() << " bytes, new " << new_data.size()
            << " bytes, threads " << v.threads << ", index bytes " << v.index_bytes << ", runs "
            << v.runs << ", chunk " << v.ahead_chunk << ", form " << v.runs_form << ", threshold "
            << v.runs_threshold;
    }
}

class Maker {
  public:
    explicit Maker(uint64_t seed) : rng_(seed) {}

    int64_t below(int64_t n) {
        return static_cast<int64_t>(rng_() % static_cast<uint64_t>(n));
    }

    Bytes random(int64_t size, int alphabet) {
        Bytes out(static_cast<size_t>(size));
        for (uint8_t &b : out) {
            b = static_cast<uint8_t>(below(alphabet));
        }
        return out;
    }

    // A few byte flips, insertions and deletions.
    Bytes edited(Bytes out, int edits) {
        for (int k = 0; k < edits && !out.empty(); ++k) {
            const int64_t at = below(size_of(out));
            switch (below(3)) {
            case 0:
                out[static_cast<size_t>(at)] ^= static_cast<uint8_t>(1 + below(255));
                break;
            case 1: {
                const Bytes run = random(1 + below(20), 256);
                out.insert(out.begin() + at, run.begin(), run.end());
                break;
            }
            default:
                out.erase(out.begin() + at,
                          out.begin() + at + std::min<int64_t>(1 + below(20), size_of(out) - at));
            }
        }
        return out;
    }

    Bytes periodic(int64_t size, int64_t period, int64_t phase) {
        const Bytes block = random(period, 256);
        Bytes out(static_cast<size_t>(size));
        for (int64_t i = 0; i < size; ++i) {
            out[static_cast<size_t>(i)] = block[static_cast<size_t>((i + phase) % period)];
        }
        return out;
    }

  private:
    std::mt19937_64 rng_;
};

// The start of this test program's own file: real machine code with its tables.
Bytes own_executable(size_t limit) {
    Bytes out;
    if (FILE *f = std::fopen("/proc/self/exe", "rb")) {
        out.resize(limit);
        out.resize(std::fread(out.data(), 1, limit, f));
        std::fclose(f);
    }
    return out;
}

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FastCreate, EmptyAndTinyInputsGiveTheReferenceBody) {
    const Bytes pieces[] = {{}, {0}, {7}, {0, 0}, {1, 0}, {0, 1}, {5, 5, 5}, {2, 1, 2}};
    for (const Bytes &old : pieces) {
        for (const Bytes &new_data : pieces) {
            expect_same_bodies("tiny", old, new_data);
        }
    }
}

TEST(FastCreate, GeneratedFamiliesGiveTheReferenceBody) {
    Maker make(20261222);
    for (int round = 0; round < 12 && !testing::Test::HasFailure(); ++round) {
        const int64_t size = 200 + make.below(6000);
        {
            const Bytes old = make.random(size, 256);
            expect_same_bodies("random, edited", old, make.edited(old, 1 + round));
            expect_same_bodies("random, unrelated", old, make.random(size / 2, 256));
        }
        {
            const int alphabet = 2 + static_cast<int>(make.below(3));
            const Bytes old = make.random(size, alphabet);
            Bytes new_data = make.random(size, alphabet);
            new_data.insert(new_data.end(), old.begin(), old.begin() + size / 3);
            expect_same_bodies("small alphabet", old, new_data);
        }
        {
            Bytes old(static_cast<size_t>(size), 0);
            Bytes new_data = old;
            new_data[static_cast<size_t>(make.below(size))] = 1;
            expect_same_bodies("zeros, one byte changed", old, new_data);
            old[static_cast<size_t>(make.below(size))] = 0xff;
            new_data.resize(new_data.size() + static_cast<size_t>(make.below(100)), 0);
            expect_same_bodies("zeros with a byte, zeros with another", old, new_data);
        }
        {
            const int64_t period = 1 + make.below(7);
            const Bytes old = make.periodic(size, period, 0);
            expect_same_bodies("short period, shifted", old,
                               make.periodic(size + make.below(50), period, 1 + make.below(3)));
            expect_same_bodies("short period, edited", old, make.edited(old, 3));
        }
        {
            const Bytes block = make.random(size / 2, 256);
            const Bytes old = concat(block, make.edited(block, 3));
            expect_same_bodies("near-duplicate blocks", old,
                               concat(make.edited(block, 2), make.edited(block, 2)));
        }
    }
}

TEST(FastCreate, PaddedExecutableGivesTheReferenceBody) {
    const Bytes code = own_executable(48 * 1024);
    ASSERT_FALSE(code.empty());
    const Bytes old = concat(code, Bytes(40 * 1024, 0));
    Bytes new_data = old;
    new_data[code.size() + 1000] = 0x5a;
    new_data[100] ^= 0x11;
    expect_same_bodies("padded executable", old, new_data);
    expect_same_bodies("executable, padded new", code, new_data);
}

// Parts far longer than the default path's work buffer: a diff part with a changed
// byte every 50 and an extra part of new bytes, each handed over in stretches. A
// write result other than 0 and -1 fails the body only once the whole piece is
// written, as it does when the piece goes in one write.
TEST(FastCreate, PartsLongerThanTheWorkBufferGiveTheReferenceBody) {
    Maker make(5);
    const Bytes old = make.random(300 * 1024, 256);
    Bytes changed = old;
    for (size_t i = 25; i < changed.size(); i += 50) {
        changed[i] ^= 0x40;
    }
    const Bytes new_data = concat(
        concat(Bytes(changed.begin(), changed.begin() + 200 * 1024), make.random(150 * 1024, 256)),
        Bytes(changed.begin() + 200 * 1024, changed.end()));
    expect_same_bodies("long parts", old, new_data);

    struct OddResultSink {
        DeltaSink sink{this, &BodySink::take, &BodySink::give_back, &write};
        Bytes body;
        int writes = 0;
        static int32_t write(DeltaSink *sink, const uint8_t *bytes, int32_t length) {
            auto *self = static_cast<OddResultSink *>(sink->opaque);
            self->body.insert(self->body.end(), bytes, bytes + length);
            return ++self->writes == 2 ? 1 : 0; // the first diff piece's first write
        }
    };
    DeltaCreateOptions reference = delta_create_defaults();
    reference.path = DELTA_PATH_REFERENCE;
    OddResultSink expected;
    ASSERT_EQ(delta_create_with(old.data(), size_of(old), new_data.data(), size_of(new_data),
                                &expected.sink, &reference),
              -1);
    const DeltaCreateOptions fast = delta_create_defaults();
    OddResultSink got;
    EXPECT_EQ(delta_create_with(old.data(), size_of(old), new_data.data(), size_of(new_data),
                                &got.sink, &fast),
              -1);
    EXPECT_GT(got.writes, 2);
    EXPECT_TRUE(got.body == expected.body);
}

TEST(FastCreate, RecordLimitSplitsLikeTheReference) {
    Maker make(7);
    const Bytes old = make.random(3000, 256);
    for (int64_t limit : {1, 9, 100, 2999}) {
        expect_same_bodies("limited", old, make.edited(old, 4), limit);
    }
}

// Fails the alloc with the given number (from 0), counts what is still held, and
// fails every write once writes_left reaches 0.
struct FailingSink {
    DeltaSink sink;
    Bytes body;
    int failing_alloc = -1;
    int allocs = 0;
    int held = 0;
    int writes_left = -1;

    FailingSink() : sink{this, &take, &give_back, &write} {}

    static FailingSink *current;
    static void *take(uint64_t size) {
        if (current->allocs++ == current->failing_alloc) {
            return nullptr;
        }
        ++current->held;
        return std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    }
    static void give_back(void *block) {
        --current->held;
        std::free(block);
    }
    static int32_t write(DeltaSink *sink, const uint8_t *bytes, int32_t length) {
        auto *self = static_cast<FailingSink *>(sink->opaque);
        if (self->writes_left == 0) {
            return -1;
        }
        --self->writes_left;
        self->body.insert(self->body.end(), bytes, bytes + length);
        return 0;
    }
};
FailingSink *FailingSink::current = nullptr;

// The first three blocks are needed; the results searched ahead (the fourth, with
// several threads) only make it faster. The run structures (the last) are taken
// only where the searches need them, so without them the call fails rather than
// run on for the square of the time. A failed write stops the walk. Every block
// comes back in each case.
TEST(FastCreate, FailedAllocationsAndWritesGiveEverythingBack) {
    Maker make(11);
    const Bytes old = concat(make.random(3000, 256), Bytes(2000, 0));
    const Bytes new_data = make.edited(old, 20);
    DeltaCreateOptions reference = delta_create_defaults();
    reference.path = DELTA_PATH_REFERENCE;
    const Bytes expected = body_of(old, new_data, reference);

    DeltaCreateOptions options = delta_create_defaults();
    options.threads = 3;
    options.ahead_chunk = 100;
    options.runs = DELTA_RUNS_ALWAYS;
    FailingSink counting;
    FailingSink::current = &counting;
    ASSERT_EQ(delta_create_with(old.data(), size_of(old), new_data.data(), size_of(new_data),
                                &counting.sink, &options),
              0);
    ASSERT_EQ(counting.allocs, 5);
    for (int failing = 0; failing < counting.allocs; ++failing) {
        FailingSink sink;
        sink.failing_alloc = failing;
        FailingSink::current = &sink;
        const int32_t result = delta_create_with(old.data(), size_of(old), new_data.data(),
                                                 size_of(new_data), &sink.sink, &options);
        EXPECT_EQ(sink.held, 0) << "alloc " << failing << " fails";
        if (failing < 3) {
            EXPECT_EQ(result, -1) << "alloc " << failing << " fails";
            EXPECT_TRUE(sink.body.empty()) << "alloc " << failing << " fails";
        } else if (failing == 4) {
            EXPECT_EQ(result, -1) << "alloc " << failing << " fails";
        } else {
            EXPECT_EQ(result, 0) << "alloc " << failing << " fails";
            EXPECT_TRUE(sink.body == expected) << "alloc " << failing << " fails";
        }
    }
    FailingSink sink;
    sink.writes_left = 3;
    FailingSink::current = &sink;
    EXPECT_EQ(delta_create_with(old.data(), size_of(old), new_data.data(), size_of(new_data),
                                &sink.sink, &options),
              -1);
    EXPECT_EQ(sink.held, 0);
    FailingSink::current = nullptr;
}

// Records the order of the blocks asked for and how much of the body had been
// written when each was asked; refuses every block from refuse_from bytes on.
struct LedgerSink {
    DeltaSink sink;
    uint64_t refuse_from = UINT64_MAX;
    std::vector<std::pair<uint64_t, size_t>> asked; // size, body bytes written before
    size_t written = 0;
    Bytes body;

    LedgerSink() : sink{this, &take, &give_back, &write} {}

    static LedgerSink *current;
    static void *take(uint64_t size) {
        current->asked.emplace_back(size, current->written);
        return size >= current->refuse_from ? nullptr : std::malloc(static_cast<size_t>(size));
    }
    static void give_back(void *block) {
        std::free(block);
    }
    static int32_t write(DeltaSink *sink, const uint8_t *bytes, int32_t length) {
        auto *self = static_cast<LedgerSink *>(sink->opaque);
        self->written += static_cast<size_t>(length);
        self->body.insert(self->body.end(), bytes, bytes + length);
        return 0;
    }
};
LedgerSink *LedgerSink::current = nullptr;

// Whether the run structures are asked for, and when, depends on the inputs alone:
// every thread count and chunk size asks for the same blocks after the same part of
// the body, so that a memory limit that refuses them always refuses them at the same
// point. Refused, the call fails; over these inputs the walk without them would
// take many seconds.
TEST(FastCreate, RunStructuresAreAskedForAtTheSamePointWhateverTheThreads) {
    // A run of zeros with one byte changed: every position behind the change agrees
    // with the old data over the rest of the run.
    const Bytes old(1 << 20, 0);
    Bytes new_data = old;
    new_data[new_data.size() / 2] = 1;
    const ThreadSetting settings[] = {{1, 0}, {2, 0}, {4, 4096}, {8, 0}, {16, 1000}, {3, 100}};
    for (const bool refused : {false, true}) {
        std::vector<std::pair<uint64_t, size_t>> first;
        for (const ThreadSetting &setting : settings) {
            DeltaCreateOptions options = delta_create_defaults();
            options.threads = setting.threads;
            options.ahead_chunk = setting.ahead_chunk;
            LedgerSink sink;
            // The run structures are the one block of more than the suffix array.
            if (refused) {
                sink.refuse_from = 4 * (old.size() + 1) + 1;
            }
            LedgerSink::current = &sink;
            const int32_t result = delta_create_with(old.data(), size_of(old), new_data.data(),
                                                     size_of(new_data), &sink.sink, &options);
            EXPECT_EQ(result, refused ? -1 : 0) << "threads " << setting.threads;
            // The search-ahead block, taken only with workers, is left out.
            std::vector<std::pair<uint64_t, size_t>> asked;
            for (const auto &block : sink.asked) {
                if (block.first > 4 * (old.size() + 1) || block.second > 0) {
                    asked.push_back(block);
                }
            }
            ASSERT_EQ(asked.size(), 1u) << "threads " << setting.threads << ": the run structures";
            if (first.empty()) {
                first = asked;
            }
            EXPECT_EQ(asked, first) << "threads " << setting.threads << ", chunk "
                                    << setting.ahead_chunk << (refused ? ", refused" : "");
        }
    }
    LedgerSink::current = nullptr;
}

// Where the runs lie in a small part of the old data, the run structures cover those
// slots alone: one block of far less than the full form, asked for at the same
// point whatever the threads, and the same body as the reference.
TEST(FastCreate, SparseRunsTakeTheCoveredFormAtTheSamePointWhateverTheThreads) {
    Maker make(23);
    // Random data padded with zeros over a sixteenth of its size; in the new data, the
    // same data shifted by a few edits and padded with zeros one of which changed.
    const Bytes code = make.random(960 * 1024, 256);
    const Bytes old = concat(code, Bytes(64 * 1024, 0));
    Bytes new_data = concat(make.edited(code, 8), Bytes(64 * 1024, 0));
    new_data[new_data.size() - 25000] = 1;
    DeltaCreateOptions reference = delta_create_defaults();
    reference.path = DELTA_PATH_REFERENCE;
    const Bytes expected = body_of(old, new_data, reference);
    const ThreadSetting settings[] = {{1, 0}, {2, 0}, {4, 4096}, {8, 0}, {3, 100}};
    // Every block asked for once the body has begun: the run structures.
    std::vector<std::pair<uint64_t, size_t>> first;
    for (const ThreadSetting &setting : settings) {
        DeltaCreateOptions options = delta_create_defaults();
        options.threads = setting.threads;
        options.ahead_chunk = setting.ahead_chunk;
        LedgerSink sink;
        LedgerSink::current = &sink;
        ASSERT_EQ(delta_create_with(old.data(), size_of(old), new_data.data(), size_of(new_data),
                                    &sink.sink, &options),
                  0);
        EXPECT_TRUE(sink.body == expected) << "threads " << setting.threads;
        std::vector<std::pair<uint64_t, size_t>> asked;
        for (const auto &block : sink.asked) {
            if (block.second > 0) {
                asked.push_back(block);
            }
        }
        ASSERT_EQ(asked.size(), 1u) << "threads " << setting.threads;
        EXPECT_LT(4 * asked[0].first, 8 * (old.size() + 1)) << "threads " << setting.threads;
        if (first.empty()) {
            first = asked;
        }
        EXPECT_EQ(asked, first) << "threads " << setting.threads << ", chunk "
                                << setting.ahead_chunk;
    }
    LedgerSink::current = nullptr;
}

TEST(FastCreate, RejectsUnknownOptions) {
    const Bytes old = {1, 2, 3};
    BodySink sink;
    DeltaCreateOptions options = delta_create_defaults();
    options.index_bytes = 4;
    EXPECT_EQ(delta_create_with(old.data(), 3, old.data(), 3, &sink.sink, &options), -1);
    options = delta_create_defaults();
    options.runs = 3;
    EXPECT_EQ(delta_create_with(old.data(), 3, old.data(), 3, &sink.sink, &options), -1);
    // An unknown form, and a covered form without a threshold in range.
    const int32_t forms[][2] = {
        {3, 8}, {-1, 8}, {DELTA_RUNS_FORM_COVERED, 0}, {DELTA_RUNS_FORM_COVERED, 65537}};
    for (const auto &form : forms) {
        options = delta_create_defaults();
        options.runs_form = form[0];
        options.runs_threshold = form[1];
        EXPECT_EQ(delta_create_with(old.data(), 3, old.data(), 3, &sink.sink, &options), -1)
            << "form " << form[0] << ", threshold " << form[1];
    }
    EXPECT_TRUE(sink.body.empty());
}

} // namespace
