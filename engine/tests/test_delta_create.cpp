// Patch creation through a sink that records every allocation, release and write:
// the records of known pairs, the sink calls on every failure, the split of parts
// longer than the reader accepts, and round trips of generated pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "delta_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Log = std::vector<std::string>;

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes zeros(size_t n) {
    return Bytes(n, 0);
}

int64_t size_of(const Bytes &b) {
    return static_cast<int64_t>(b.size());
}

// Empty inputs are passed as valid pointers with size 0, never as null.
const uint8_t *data_of(const Bytes &b) {
    static const uint8_t kEmpty = 0;
    return b.empty() ? &kEmpty : b.data();
}

// One record of a body, with its parts.
struct Record {
    int64_t diff_length;
    int64_t extra_length;
    int64_t seek_delta;
    Bytes diff;
    Bytes extra;

    bool operator==(const Record &other) const {
        return diff_length == other.diff_length && extra_length == other.extra_length &&
               seek_delta == other.seek_delta && diff == other.diff && extra == other.extra;
    }
};

void PrintTo(const Record &r, std::ostream *os) {
    *os << "(" << r.diff_length << ", " << r.extra_length << ", " << r.seek_delta << ") diff";
    for (uint8_t b : r.diff) {
        *os << " " << static_cast<int>(b);
    }
    *os << " extra \"" << std::string(r.extra.begin(), r.extra.end()) << "\"";
}

// A sink that logs "alloc N", "alloc N -> null", "release K" (K counts blocks in
// allocation order) and "write N", keeps a copy of every write, and checks that no
// block is written past its size or released twice. alloc gets no sink, so the
// recorder in use is found through a per-thread pointer.
class RecordingSink {
  public:
    RecordingSink() {
        current_ = this;
        sink_.opaque = this;
        sink_.alloc = &RecordingSink::alloc;
        sink_.release = &RecordingSink::release;
        sink_.write = &RecordingSink::write;
    }
    ~RecordingSink() {
        current_ = nullptr;
    }
    RecordingSink(const RecordingSink &) = delete;
    RecordingSink &operator=(const RecordingSink &) = delete;

    DeltaSink *get() {
        return &sink_;
    }
    // The alloc call (counting from 0) that returns null.
    void fail_alloc(int call) {
        failing_alloc_ = call;
    }
    // What each write returns, by call number (counting from 0); 0 without one.
    void script_writes(std::function<int32_t(int)> result) {
        write_result_ = std::move(result);
    }
    const Log &log() const {
        return log_;
    }
    const std::vector<Bytes> &writes() const {
        return writes_;
    }
    Bytes body() const {
        Bytes out;
        for (const Bytes &w : writes_) {
            out.insert(out.end(), w.begin(), w.end());
        }
        return out;
    }
    // Every block came back once, with its guard bytes untouched.
    void expect_all_released() const {
        for (size_t k = 0; k < blocks_.size(); ++k) {
            EXPECT_TRUE(blocks_[k].released) << "block " << k << " was never released";
        }
    }

  private:
    static constexpr size_t kGuard = 16;
    static constexpr uint8_t kGuardByte = 0xA5;

    struct Block {
        std::unique_ptr<uint64_t[]> words; // aligned for 64-bit integers
        uint64_t size;
        bool released;
    };

    uint8_t *bytes_of(Block &block) {
        return reinterpret_cast<uint8_t *>(block.words.get());
    }

    static void *alloc(uint64_t size) {
        RecordingSink *self = current_;
        const int call = self->alloc_calls_++;
        if (call == self->failing_alloc_) {
            self->log_.push_back("alloc " + std::to_string(size) + " -> null");
            return nullptr;
        }
        self->log_.push_back("alloc " + std::to_string(size));
        Block block{std::unique_ptr<uint64_t[]>(new uint64_t[(size + kGuard + 7) / 8]), size,
                    false};
        uint8_t *bytes = self->bytes_of(block);
        // Junk where the engine must not rely on the contents, a pattern behind them.
        std::memset(bytes, 0xCC, size);
        std::memset(bytes + size, kGuardByte, kGuard);
        self->blocks_.push_back(std::move(block));
        return bytes;
    }

    static void release(void *pointer) {
        RecordingSink *self = current_;
        for (size_t k = 0; k < self->blocks_.size(); ++k) {
            Block &block = self->blocks_[k];
            if (self->bytes_of(block) != pointer) {
                continue;
            }
            EXPECT_FALSE(block.released) << "block " << k << " released twice";
            block.released = true;
            const uint8_t *guard = self->bytes_of(block) + block.size;
            for (size_t i = 0; i < kGuard; ++i) {
                EXPECT_EQ(guard[i], kGuardByte) << "block " << k << " written past its end";
            }
            self->log_.push_back("release " + std::to_string(k));
            return;
        }
        ADD_FAILURE() << "release of a pointer that alloc never returned";
        self->log_.push_back("release ?");
    }

    static int32_t write(DeltaSink *sink, const uint8_t *bytes, int32_t length) {
        auto *self = static_cast<RecordingSink *>(sink->opaque);
        EXPECT_GE(length, 1);
        self->log_.push_back("write " + std::to_string(length));
        self->writes_.emplace_back(bytes, bytes + length);
        const int call = static_cast<int>(self->writes_.size()) - 1;
        return self->write_result_ ? self->write_result_(call) : 0;
    }

    static thread_local RecordingSink *current_;

    DeltaSink sink_;
    int failing_alloc_ = -1;
    int alloc_calls_ = 0;
    std::function<int32_t(int)> write_result_;
    std::vector<Block> blocks_;
    std::vector<Bytes> writes_;
    Log log_;
};

thread_local RecordingSink *RecordingSink::current_ = nullptr;

int64_t decode_at(const Bytes &control, size_t offset) {
    return decode_int64(control.data() + offset);
}

// Splits the writes into records, expecting each piece in a write of its own: a
// 24-byte control, then the diff part if it is not empty, then the extra part.
std::vector<Record> records_of(const std::vector<Bytes> &writes) {
    std::vector<Record> records;
    size_t next = 0;
    auto take_part = [&](int64_t length, Bytes *part) {
        if (length <= 0) {
            return true;
        }
        if (next >= writes.size() || size_of(writes[next]) != length) {
            ADD_FAILURE() << "write " << next << " is not a part of " << length << " bytes";
            return false;
        }
        *part = writes[next++];
        return true;
    };
    while (next < writes.size()) {
        const Bytes &control = writes[next++];
        if (control.size() != 24) {
            ADD_FAILURE() << "write " << next - 1 << " is not a 24-byte control piece";
            return records;
        }
        Record r{decode_at(control, 0), decode_at(control, 8), decode_at(control, 16), {}, {}};
        if (!take_part(r.diff_length, &r.diff) || !take_part(r.extra_length, &r.extra)) {
            return records;
        }
        records.push_back(r);
    }
    return records;
}

// Replays a body with the engine's applier.
class BodySource {
  public:
    explicit BodySource(const Bytes &body) : body_(body) {
        source_.opaque = this;
        source_.read = &BodySource::read;
    }
    DeltaSource *get() {
        return &source_;
    }

  private:
    static int32_t read(DeltaSource *source, uint8_t *destination, int32_t length) {
        auto *self = static_cast<BodySource *>(source->opaque);
        if (length < 0 || static_cast<size_t>(length) > self->body_.size() - self->offset_) {
            return -1;
        }
        if (length > 0) {
            std::memcpy(destination, self->body_.data() + self->offset_, length);
        }
        self->offset_ += static_cast<size_t>(length);
        return 0;
    }

    DeltaSource source_;
    const Bytes &body_;
    size_t offset_ = 0;
};

bool applies_to(const Bytes &old, const Bytes &new_data, const Bytes &body) {
    Bytes out(new_data.size() + 1, 0);
    BodySource source(body);
    if (delta_apply(data_of(old), size_of(old), out.data(), size_of(new_data), source.get()) != 0) {
        return false;
    }
    out.pop_back();
    return out == new_data;
}

int32_t create(const Bytes &old, const Bytes &new_data, RecordingSink *sink,
               int64_t max_part_length = DELTA_MAX_PART_LENGTH) {
    return delta_create_limited(data_of(old), size_of(old), data_of(new_data), size_of(new_data),
                                sink->get(), max_part_length);
}

std::string alloc_of(uint64_t size) {
    return "alloc " + std::to_string(size);
}

std::string array_alloc(const Bytes &old) {
    return alloc_of(8 * (old.size() + 1));
}

// ---- Records of known pairs -------------------------------------------------------

struct PairCase {
    const char *name;
    std::string old;
    std::string new_data;
    std::vector<Record> records;
};

std::string pair_name(const testing::TestParamInfo<PairCase> &info) {
    return info.param.name;
}

void PrintTo(const PairCase &c, std::ostream *os) {
    *os << c.name;
}

class DeltaCreatePairs : public testing::TestWithParam<PairCase> {};

TEST_P(DeltaCreatePairs, WritesExactlyTheseRecords) {
    const PairCase &c = GetParam();
    const Bytes old = text(c.old);
    const Bytes new_data = text(c.new_data);
    RecordingSink sink;
    ASSERT_EQ(create(old, new_data, &sink), 0);
    EXPECT_EQ(records_of(sink.writes()), c.records);
    EXPECT_TRUE(applies_to(old, new_data, sink.body()));
    sink.expect_all_released();
}

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";
const std::string kSameText = "same text in both inputs, ok";

const PairCase kPairs[] = {
    {"OneChangedByte", "abcdefgh", "abcdXfgh", {{8, 0, -3, {0, 0, 0, 0, 0xF3, 0, 0, 0}, {}}}},
    // The search at 0 lands on "B" at 1, not on "BB" at 0.
    {"EqualComparisonMovesHi", "BB", "BB", {{2, 0, -1, zeros(2), {}}}},
    {"ShorterNew", "AAAA", "A", {{1, 0, 2, zeros(1), {}}}},
    {"LongerNew", "A", "AAAA", {{1, 3, -1, zeros(1), text("AAA")}}},
    // Nothing matches; the tie of two empty matches goes to the higher slot.
    {"NothingInCommon", "abc", "xyz", {{0, 3, 2, {}, text("xyz")}}},
    {"EightByteMatchOpensNoRecord",
     "0123456789ABCDEFGH",
     "ABCDEFGH!",
     {{0, 9, 0, {}, text("ABCDEFGH!")}}},
    {"NineByteMatchOpensARecord",
     "0123456789ABCDEFGHI",
     "ABCDEFGHI!",
     {{0, 0, 10, {}, {}}, {9, 1, -19, zeros(9), text("!")}}},
    {"MatchBehindAPrefix",
     "xxxxxxxxxxxxABCDEFGHIJKLMNOP",
     "ABCDEFGHIJKLMNOP",
     {{0, 0, 12, {}, {}}, {16, 0, -16, zeros(16), {}}}},
    {"IdenticalInputs", kSameText, kSameText, {{28, 0, -28, zeros(28), {}}}},
    {"InsertedDigits",
     kAlphabet,
     kAlphabet.substr(0, 13) + "0123456789" + kAlphabet.substr(13),
     {{13, 10, 0, zeros(13), text("0123456789")}, {13, 0, -13, zeros(13), {}}}},
    // One disagreement then one agreement only draws level: each extension keeps
    // the shorter length, forward here and backward in front of the match.
    {"ForwardPartStopsAtTheFirstPeak", "aa", "ba", {{0, 2, 1, {}, text("ba")}}},
    {"BackwardPartStopsAtTheFirstPeak",
     "yzABCDEFGHI",
     "QywABCDEFGHI",
     {{0, 3, 2, {}, text("Qyw")}, {9, 0, -9, zeros(9), {}}}},
    // The agreement that the cursor leaves at 0 stops counting, so the 2-byte match at
    // 1 is not taken for what the alignment already reproduces.
    {"LeftPositionStopsCounting", "bbba", "bba", {{2, 1, 1, zeros(2), text("a")}}},
    // The one overlapping byte agrees under both alignments: with no gain for the old
    // one, it goes to the new match.
    {"OverlapWithoutGainGoesToTheNewMatch",
     "aaabbaabbba",
     "aaaaabbaabbba",
     {{2, 0, -2, zeros(2), {}}, {11, 0, -10, zeros(11), {}}}},
};

INSTANTIATE_TEST_SUITE_P(KnownPairs, DeltaCreatePairs, testing::ValuesIn(kPairs), pair_name);

// ---- Sink calls ----------------------------------------------------------------------

TEST(DeltaCreateSink, EmptyNewDataStillAllocatesAndReleasesEverything) {
    for (const std::string &old_text : {std::string(), std::string("abcde")}) {
        const Bytes old = text(old_text);
        RecordingSink sink;
        EXPECT_EQ(create(old, {}, &sink), 0);
        EXPECT_EQ(sink.log(), (Log{array_alloc(old), "alloc 1", array_alloc(old), "release 2",
                                   "release 1", "release 0"}))
            << "old size " << old.size();
        sink.expect_all_released();
    }
}

TEST(DeltaCreateSink, EmptyOldDataGivesOneRecordOfExtraBytes) {
    for (const std::string &new_text : {std::string("Z"), std::string("hello")}) {
        const Bytes new_data = text(new_text);
        const std::string n = std::to_string(new_data.size());
        RecordingSink sink;
        EXPECT_EQ(create({}, new_data, &sink), 0);
        EXPECT_EQ(sink.log(), (Log{"alloc 8", alloc_of(new_data.size() + 1), "alloc 8", "release 2",
                                   "write 24", "write " + n, "release 1", "release 0"}));
        EXPECT_EQ(records_of(sink.writes()),
                  (std::vector<Record>{{0, size_of(new_data), 0, {}, new_data}}));
    }
}

TEST(DeltaCreateSink, FailedAllocGivesBackWhatWasTaken) {
    const Bytes old = text(kAlphabet);
    const Bytes new_data = text("abcdefghijklm0123456789nopqrstuvwxyz");
    const std::string positions = array_alloc(old); // 8 * 27
    const std::string work = alloc_of(new_data.size() + 1);
    const Log expected[] = {
        {positions + " -> null"},
        {positions, work + " -> null", "release 0"},
        {positions, work, positions + " -> null", "release 1", "release 0"},
    };
    for (int call = 0; call < 3; ++call) {
        RecordingSink sink;
        sink.fail_alloc(call);
        EXPECT_EQ(create(old, new_data, &sink), -1);
        EXPECT_EQ(sink.log(), expected[call]) << "alloc " << call << " fails";
        sink.expect_all_released();
    }
}

// The pair writes five pieces: 24, 13 and 10 bytes, then 24 and 13. Whichever write
// fails, with -1 or with any other non-zero result (each of these pieces is a single
// chunk), nothing more is written and both blocks come back in order.
TEST(DeltaCreateSink, FailedWriteStopsRightAfterThatCall) {
    const Bytes old = text(kAlphabet);
    const Bytes new_data = text("abcdefghijklm0123456789nopqrstuvwxyz");
    const Log writes = {"write 24", "write 13", "write 10", "write 24", "write 13"};
    for (int32_t result : {-1, 1, -2, INT32_MAX, INT32_MIN}) {
        for (int failing = 0; failing < static_cast<int>(writes.size()); ++failing) {
            RecordingSink sink;
            sink.script_writes([=](int call) { return call == failing ? result : 0; });
            EXPECT_EQ(create(old, new_data, &sink), -1);
            Log expected = {array_alloc(old), alloc_of(new_data.size() + 1), array_alloc(old),
                            "release 2"};
            expected.insert(expected.end(), writes.begin(), writes.begin() + failing + 1);
            expected.insert(expected.end(), {"release 1", "release 0"});
            EXPECT_EQ(sink.log(), expected) << "write " << failing << " returns " << result;
            sink.expect_all_released();
        }
    }
}

// ---- Parts longer than the limit ------------------------------------------------------

struct SplitCase {
    const char *name;
    std::string old;
    std::string new_data;
    int64_t limit;
    std::vector<Record> records;
};

void PrintTo(const SplitCase &c, std::ostream *os) {
    *os << c.name;
}

std::string split_name(const testing::TestParamInfo<SplitCase> &info) {
    return info.param.name;
}

class DeltaCreateSplit : public testing::TestWithParam<SplitCase> {};

// Full diff parts first; the rest of the diff part carries the first piece of the
// extra part; only the last record seeks.
TEST_P(DeltaCreateSplit, WritesLongPartsAsSeveralRecords) {
    const SplitCase &c = GetParam();
    const Bytes old = text(c.old);
    const Bytes new_data = text(c.new_data);
    RecordingSink sink;
    ASSERT_EQ(create(old, new_data, &sink, c.limit), 0);
    EXPECT_EQ(records_of(sink.writes()), c.records);
    EXPECT_TRUE(applies_to(old, new_data, sink.body()));
    sink.expect_all_released();
}

const std::string kTen = "abcdefghij";

const SplitCase kSplits[] = {
    {"Unsplit",
     kTen,
     kTen + "0123456",
     DELTA_MAX_PART_LENGTH,
     {{10, 7, -10, zeros(10), text("0123456")}}},
    {"DiffAndExtraParts",
     kTen,
     kTen + "0123456",
     4,
     {{4, 0, 0, zeros(4), {}},
      {4, 0, 0, zeros(4), {}},
      {2, 4, 0, zeros(2), text("0123")},
      {0, 3, -10, {}, text("456")}}},
    {"DiffPartOfWholeLimits", kTen, kTen, 5, {{5, 0, 0, zeros(5), {}}, {5, 0, -10, zeros(5), {}}}},
    {"ExtraPartAlone",
     "",
     "0123456789",
     4,
     {{0, 4, 0, {}, text("0123")}, {0, 4, 0, {}, text("4567")}, {0, 2, 0, {}, text("89")}}},
    // The changed byte lands in the second record's diff bytes, at its own offset.
    {"ChangedByteInAMiddlePiece",
     "abcdefgh",
     "abcdXfgh",
     3,
     {{3, 0, 0, zeros(3), {}}, {3, 0, 0, {0, 0xF3, 0}, {}}, {2, 0, -3, zeros(2), {}}}},
    {"LimitOfOneByte", "ab", "ab", 1, {{1, 0, 0, zeros(1), {}}, {1, 0, -2, zeros(1), {}}}},
};

INSTANTIATE_TEST_SUITE_P(SmallLimits, DeltaCreateSplit, testing::ValuesIn(kSplits), split_name);

TEST(DeltaCreateSplit, LimitOutsideTheReadersRangeIsRefusedBeforeAnySinkCall) {
    for (int64_t limit : {int64_t{0}, int64_t{-1}, int64_t{DELTA_MAX_PART_LENGTH} + 1}) {
        RecordingSink sink;
        EXPECT_EQ(create(text("abc"), text("abc"), &sink, limit), -1) << limit;
        EXPECT_TRUE(sink.log().empty()) << limit;
    }
}

// ---- Generated pairs ---------------------------------------------------------------

class PairMaker {
  public:
    explicit PairMaker(uint64_t seed) : rng_(seed) {}

    int64_t below(int64_t n) {
        return static_cast<int64_t>(rng_() % static_cast<uint64_t>(n));
    }

    Bytes random(int64_t size, int alphabet) {
        Bytes out(static_cast<size_t>(size));
        for (uint8_t &b : out) {
            b = static_cast<uint8_t>('a' + below(alphabet));
        }
        return out;
    }

    // Byte flips, inserted runs, deleted stretches and copied blocks.
    Bytes mutated(const Bytes &base, int edits, int alphabet) {
        Bytes out = base;
        for (int k = 0; k < edits; ++k) {
            const int64_t at = below(size_of(out) + 1);
            const auto where = out.begin() + at;
            switch (below(4)) {
            case 0:
                if (at < size_of(out)) {
                    out[static_cast<size_t>(at)] ^= static_cast<uint8_t>(1 + below(255));
                }
                break;
            case 1: {
                const Bytes run = random(1 + below(40), alphabet);
                out.insert(where, run.begin(), run.end());
                break;
            }
            case 2:
                out.erase(where, where + std::min<int64_t>(1 + below(60), size_of(out) - at));
                break;
            default:
                if (!out.empty()) {
                    const int64_t from = below(size_of(out));
                    const int64_t length = std::min<int64_t>(1 + below(200), size_of(out) - from);
                    const Bytes block(out.begin() + from, out.begin() + from + length);
                    out.insert(out.begin() + at, block.begin(), block.end());
                }
            }
        }
        return out;
    }

    Bytes repeated(int64_t size, int alphabet) {
        const Bytes block = random(1 + below(50), alphabet);
        Bytes out;
        while (size_of(out) < size) {
            out.insert(out.end(), block.begin(), block.end());
        }
        out.resize(static_cast<size_t>(size));
        return out;
    }

  private:
    std::mt19937_64 rng_;
};

// The records are well formed for the reader, within the limit, reach exactly the end
// of the new data, keep every diff part inside the old data, and rebuild the new data.
void check_patch(const Bytes &old, const Bytes &new_data, int64_t limit) {
    RecordingSink sink;
    ASSERT_EQ(create(old, new_data, &sink, limit), 0);
    const Log &log = sink.log();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(
        Log(log.begin(), log.begin() + 4),
        (Log{array_alloc(old), alloc_of(new_data.size() + 1), array_alloc(old), "release 2"}));
    EXPECT_EQ(Log(log.end() - 2, log.end()), (Log{"release 1", "release 0"}));
    sink.expect_all_released();

    const std::vector<Record> records = records_of(sink.writes());
    int64_t new_pos = 0;
    int64_t old_pos = 0;
    for (size_t k = 0; k < records.size(); ++k) {
        const Record &r = records[k];
        EXPECT_LT(new_pos, size_of(new_data)) << "record " << k << " follows the end";
        EXPECT_GE(r.diff_length, 0) << "record " << k;
        EXPECT_GE(r.extra_length, 0) << "record " << k;
        EXPECT_LE(r.diff_length, limit) << "record " << k;
        EXPECT_LE(r.extra_length, limit) << "record " << k;
        EXPECT_GE(old_pos, 0) << "record " << k;
        EXPECT_LE(old_pos + r.diff_length, size_of(old)) << "record " << k;
        new_pos += r.diff_length + r.extra_length;
        old_pos += r.diff_length + r.seek_delta;
    }
    EXPECT_EQ(new_pos, size_of(new_data));
    EXPECT_TRUE(applies_to(old, new_data, sink.body()));
}

TEST(DeltaCreateProperty, GeneratedPairsGiveWellFormedBodiesThatRebuildTheNewData) {
    PairMaker make(20240611);
    for (int round = 0; round < 300 && !testing::Test::HasFailure(); ++round) {
        const int alphabet = round % 3 == 0 ? 2 + static_cast<int>(make.below(3)) : 256;
        const int64_t size = make.below(3000);
        Bytes old;
        Bytes new_data;
        const char *family;
        switch (round % 5) {
        case 0:
            family = "unrelated";
            old = make.random(size, alphabet);
            new_data = make.random(make.below(3000), alphabet);
            break;
        case 1:
            family = "mutated copy";
            old = make.random(size, alphabet);
            new_data = make.mutated(old, 1 + static_cast<int>(make.below(30)), alphabet);
            break;
        case 2:
            family = "repeated blocks";
            old = make.repeated(size, alphabet);
            new_data = make.mutated(old, static_cast<int>(make.below(10)), alphabet);
            break;
        case 3:
            family = "old is a mutated copy of new";
            new_data = make.random(size, alphabet);
            old = make.mutated(new_data, 1 + static_cast<int>(make.below(30)), alphabet);
            break;
        default:
            family = "one side tiny";
            old = make.random(make.below(4), alphabet);
            new_data = make.mutated(make.random(size, alphabet), 3, alphabet);
            if (make.below(2) == 0) {
                std::swap(old, new_data);
            }
        }
        const int64_t small_limit = 1 + make.below(64);
        for (int64_t limit : {int64_t{DELTA_MAX_PART_LENGTH}, small_limit}) {
            SCOPED_TRACE(testing::Message()
                         << "round " << round << ", " << family << ", old " << old.size()
                         << ", new " << new_data.size() << ", limit " << limit);
            check_patch(old, new_data, limit);
        }
    }
}

} // namespace
