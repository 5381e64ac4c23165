// Patch application against hand-built bodies: valid ones, and a named corruption suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "delta.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes field(int64_t value) {
    Bytes out(8);
    encode_int64(value, out.data());
    return out;
}

Bytes control(int64_t diff_length, int64_t extra_length, int64_t seek_delta) {
    Bytes out = field(diff_length);
    for (const Bytes &more : {field(extra_length), field(seek_delta)}) {
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// Eight bytes with only the sign bit set: a zero that encode_int64 never writes.
const Bytes kSignBitOnlyZero = {0, 0, 0, 0, 0, 0, 0, 0x80};
// The sign bit with a magnitude bit: -2^56.
const Bytes kSignBitAndMagnitude = {0, 0, 0, 0, 0, 0, 0, 0x81};

// Serves a body from memory and notes the length of every read. A read that asks for
// more than is left delivers nothing and fails, as a body that ends early must.
class RecordingSource {
  public:
    explicit RecordingSource(Bytes body) : body_(std::move(body)) {
        source_.opaque = this;
        source_.read = &RecordingSource::read;
    }
    DeltaSource *get() {
        return &source_;
    }
    const std::vector<int32_t> &requests() const {
        return requests_;
    }

  private:
    static int32_t read(DeltaSource *source, uint8_t *destination, int32_t length) {
        auto *self = static_cast<RecordingSource *>(source->opaque);
        self->requests_.push_back(length);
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
    Bytes body_;
    size_t offset_ = 0;
    std::vector<int32_t> requests_;
};

struct Case {
    const char *name;
    std::string old;
    int64_t new_size;
    Bytes body;
    int32_t result;
    // On success the whole new data; on failure the bytes known to stand in the
    // buffer when the failure was found (often none).
    std::string output;
    std::vector<int32_t> requests;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

std::string case_name(const testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

class DeltaApply : public testing::TestWithParam<Case> {};

TEST_P(DeltaApply, ReplaysTheBody) {
    const Case &c = GetParam();
    const std::string old_before = c.old;
    const Bytes old(c.old.begin(), c.old.end());
    // Guard bytes behind new_size show any write past the end of the new data.
    const size_t used = c.new_size > 0 ? static_cast<size_t>(c.new_size) : 0;
    const size_t guard = 16;
    Bytes out(used + guard, 0xA5);
    RecordingSource source(c.body);

    EXPECT_EQ(delta_apply(old.data(), static_cast<int64_t>(old.size()), out.data(), c.new_size,
                          source.get()),
              c.result);

    EXPECT_EQ(source.requests(), c.requests);
    ASSERT_LE(c.output.size(), used);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(c.output.size())), c.output);
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(used), out.end()), Bytes(guard, 0xA5));
    EXPECT_EQ(std::string(old.begin(), old.end()), old_before);
}

const std::vector<int32_t> kOneControl = {8, 8, 8};

// A growing output that copies its bytes to a fresh buffer on every reserve and
// spoils the one it leaves, so that a write through a stale pointer or a byte lost
// in the move shows in the result. It notes the sizes asked for and refuses any
// beyond its limit.
class MovingOutput {
  public:
    static constexpr size_t kGuard = 16;

    explicit MovingOutput(int64_t limit = INT64_MAX) : limit_(limit) {
        output_.opaque = this;
        output_.reserve = &MovingOutput::reserve;
    }
    DeltaOutput *get() {
        return &output_;
    }
    const std::vector<int64_t> &sizes() const {
        return sizes_;
    }
    // The bytes of the buffer last handed out, its guard bytes left out.
    std::string bytes() const {
        return buffers_.empty()
                   ? std::string()
                   : std::string(buffers_.back().begin(), buffers_.back().end() - kGuard);
    }
    bool guard_intact() const {
        return buffers_.empty() ||
               Bytes(buffers_.back().end() - kGuard, buffers_.back().end()) == Bytes(kGuard, 0xA5);
    }
    // Whether the bytes below each size asked for, as they stood when the next size
    // was asked for, are those the buffer ends with: a caller may write them out then.
    bool earlier_bytes_final() const {
        const std::string last = bytes();
        for (const Bytes &prefix : prefixes_) {
            if (last.compare(0, prefix.size(), std::string(prefix.begin(), prefix.end())) != 0) {
                return false;
            }
        }
        return true;
    }

  private:
    static uint8_t *reserve(DeltaOutput *output, int64_t size) {
        auto *self = static_cast<MovingOutput *>(output->opaque);
        self->sizes_.push_back(size);
        if (size > self->limit_) {
            return nullptr;
        }
        Bytes next(static_cast<size_t>(size) + kGuard, 0xA5);
        if (!self->buffers_.empty()) {
            Bytes &previous = self->buffers_.back();
            self->prefixes_.emplace_back(previous.begin(), previous.end() - kGuard);
            std::copy(previous.begin(), previous.end() - kGuard, next.begin());
            std::fill(previous.begin(), previous.end(), 0x5A);
        }
        self->buffers_.push_back(std::move(next));
        return self->buffers_.back().data();
    }

    DeltaOutput output_;
    int64_t limit_;
    std::vector<Bytes> buffers_;  // kept, so that a stale write stays in bounds
    std::vector<Bytes> prefixes_; // each buffer's bytes as the next size was asked for
    std::vector<int64_t> sizes_;
};

// A window that hands out the same buffer for every piece, collects each piece once
// the next is asked for (or at finish), and spoils the buffer meanwhile, so that a
// write to an earlier piece after its time, or a byte read back, shows in the result.
// It checks that the pieces follow one another and refuses any that ends beyond its
// limit.
class ReusedWindow {
  public:
    explicit ReusedWindow(int64_t limit = INT64_MAX)
        : limit_(limit), room_(static_cast<size_t>(DELTA_OUTPUT_STEP)) {
        window_.opaque = this;
        window_.place = &ReusedWindow::place;
    }
    DeltaWindow *get() {
        return &window_;
    }
    // The bytes of every piece, the last one included: call once the replay is done.
    std::string finish() {
        collect();
        return collected_;
    }
    const std::vector<int64_t> &ends() const {
        return ends_;
    }
    bool in_order() const {
        return in_order_;
    }

  private:
    void collect() {
        collected_.append(room_.begin(), room_.begin() + static_cast<ptrdiff_t>(pending_));
        pending_ = 0;
    }
    static uint8_t *place(DeltaWindow *window, int64_t start, int64_t size) {
        auto *self = static_cast<ReusedWindow *>(window->opaque);
        self->collect();
        if (start != static_cast<int64_t>(self->collected_.size()) || size < 1 ||
            size > DELTA_OUTPUT_STEP) {
            self->in_order_ = false;
        }
        self->ends_.push_back(start + size);
        if (start + size > self->limit_ || size > DELTA_OUTPUT_STEP || size < 1) {
            return nullptr;
        }
        std::fill(self->room_.begin(), self->room_.end(), uint8_t{0x5A});
        self->pending_ = static_cast<size_t>(size);
        return self->room_.data();
    }

    DeltaWindow window_;
    int64_t limit_;
    Bytes room_;
    size_t pending_ = 0;
    std::string collected_;
    std::vector<int64_t> ends_;
    bool in_order_ = true;
};

// The same table through a window: the same reads, results and bytes, each piece
// placed in order just before its bytes are read.
TEST_P(DeltaApply, ReplaysTheBodyThroughAWindow) {
    const Case &c = GetParam();
    const Bytes old(c.old.begin(), c.old.end());
    RecordingSource source(c.body);
    ReusedWindow window;

    EXPECT_EQ(delta_apply_windowed(old.data(), static_cast<int64_t>(old.size()), c.new_size,
                                   window.get(), source.get()),
              c.result);

    EXPECT_EQ(source.requests(), c.requests);
    EXPECT_TRUE(window.in_order());
    if (c.result == 0) {
        EXPECT_EQ(window.finish(), c.output);
    }
}

// The same table through the growing buffer: the same reads, results and bytes,
// with room asked for only up to the bytes each read delivers.
TEST_P(DeltaApply, ReplaysTheBodyIntoAGrowingBuffer) {
    const Case &c = GetParam();
    const Bytes old(c.old.begin(), c.old.end());
    RecordingSource source(c.body);
    MovingOutput output;

    EXPECT_EQ(delta_apply_growing(old.data(), static_cast<int64_t>(old.size()), c.new_size,
                                  output.get(), source.get()),
              c.result);

    EXPECT_EQ(source.requests(), c.requests);
    EXPECT_EQ(output.bytes().substr(0, c.output.size()), c.output);
    if (c.result == 0 && c.new_size > 0) {
        EXPECT_EQ(output.bytes().size(), static_cast<size_t>(c.new_size));
    }
    EXPECT_TRUE(output.guard_intact());
    if (c.result == 0) {
        EXPECT_TRUE(output.earlier_bytes_final());
    }
    for (size_t i = 0; i < output.sizes().size(); ++i) {
        EXPECT_LE(output.sizes()[i], c.new_size);
        if (i > 0) {
            EXPECT_GT(output.sizes()[i], output.sizes()[i - 1]);
        }
    }
}

// Diff bytes in these bodies are small offsets, so "abcd" + {1, 1, 1, 1} reads "bcde".
const Case kValidBodies[] = {
    {"DiffAndExtraParts",
     "abcd",
     6,
     join({control(4, 2, 0), {1, 1, 1, 1}, text("XY")}),
     0,
     "bcdeXY",
     {8, 8, 8, 4, 2}},
    {"SeveralRecordsWithSeeks",
     "abcdefgh",
     6,
     join({control(2, 1, 3), {0, 0}, text("-"), control(3, 0, 0), {0, 0, 1}}),
     0,
     "ab-fgi",
     {8, 8, 8, 2, 1, 8, 8, 8, 3, 0}},
    {"ZeroLengthRecordMovesOnlyTheOldPosition",
     "abcd",
     2,
     join({control(0, 0, 2), control(2, 0, 0), {0, 0}}),
     0,
     "cd",
     {8, 8, 8, 0, 0, 8, 8, 8, 2, 0}},
    {"SignBitOnlyLengthsReadAsZero",
     "abcd",
     1,
     join({kSignBitOnlyZero, kSignBitOnlyZero, field(1), control(1, 0, 0), {0}}),
     0,
     "b",
     {8, 8, 8, 0, 0, 8, 8, 8, 1, 0}},
    {"SurplusRecordsAreNeverRead",
     "abcd",
     2,
     join({control(2, 0, 0), {0, 0}, control(-1, -1, 0), text("anything")}),
     0,
     "ab",
     {8, 8, 8, 2, 0}},
    {"EmptyOldDataCopiesDiffBytes",
     "",
     3,
     join({control(3, 0, 0), text("xyz")}),
     0,
     "xyz",
     {8, 8, 8, 3, 0}},
    {"DiffStraddlingTheStartOfOld",
     "abcd",
     4,
     join({control(0, 0, -2), control(4, 0, 0), text("xy"), {0, 0}}),
     0,
     "xyab",
     {8, 8, 8, 0, 0, 8, 8, 8, 4, 0}},
    {"DiffStraddlingTheEndOfOld",
     "abcd",
     4,
     join({control(0, 0, 2), control(4, 0, 0), {0, 0}, text("xy")}),
     0,
     "cdxy",
     {8, 8, 8, 0, 0, 8, 8, 8, 4, 0}},
    {"SeekPastTheEndCopiesThenSeekBackAdds",
     "abcd",
     4,
     join({control(0, 0, 100), control(2, 0, -100), text("xy"), control(2, 0, 0), {0, 0}}),
     0,
     "xycd",
     {8, 8, 8, 0, 0, 8, 8, 8, 2, 0, 8, 8, 8, 2, 0}},
    // Two seeks of -(2^63 - 1) wrap the old position round to 2, where old data is
    // added again.
    {"WrappingSeeksComeBackIntoRange",
     "abcd",
     2,
     join({control(0, 0, -INT64_MAX), control(0, 0, -INT64_MAX), control(2, 0, 0), {0, 0}}),
     0,
     "cd",
     {8, 8, 8, 0, 0, 8, 8, 8, 0, 0, 8, 8, 8, 2, 0}},
    // A position parked at the top of the range wraps to negative values in the
    // middle of the diff part, and adds nothing on either side of the wrap.
    {"DiffAcrossTheTopOfThePositionRangeAddsNothing",
     "abcd",
     4,
     join({control(0, 0, INT64_MAX - 1), control(4, 0, 0), text("wxyz")}),
     0,
     "wxyz",
     {8, 8, 8, 0, 0, 8, 8, 8, 4, 0}},
    {"ZeroNewSizeReadsNothing", "abcd", 0, text("not a body"), 0, "", {}},
    {"NegativeNewSizeReadsNothing", "abcd", -5, {}, 0, "", {}},
};

const Case kCorruptBodies[] = {
    {"TruncatedEmptyBody", "abcd", 4, {}, -1, "", {8}},
    {"TruncatedInsideTheFirstValue", "abcd", 4, {0, 0, 0}, -1, "", {8}},
    {"TruncatedInsideTheLastValue", "abcd", 4, join({field(4), field(0), {0, 0}}), -1, "",
     kOneControl},
    {"TruncatedInsideTheDiffPart",
     "abcd",
     4,
     join({control(4, 0, 0), {1, 1}}),
     -1,
     "",
     {8, 8, 8, 4}},
    {"TruncatedInsideTheExtraPart",
     "abcd",
     4,
     join({control(1, 3, 0), {1}, text("x")}),
     -1,
     "b",
     {8, 8, 8, 1, 3}},
    {"TruncatedBeforeTheNextRecord",
     "abcd",
     4,
     join({control(2, 0, 0), {0, 0}}),
     -1,
     "ab",
     {8, 8, 8, 2, 0, 8}},
    {"OverflowingDiffLength", "abcd", 4, join({control(int64_t{1} << 31, 0, 0)}), -1, "",
     kOneControl},
    {"OverflowingExtraLength", "abcd", 4, join({control(0, int64_t{1} << 31, 0)}), -1, "",
     kOneControl},
    {"NegativeDiffLength", "abcd", 4, join({control(-1, 1, 0), text("x")}), -1, "", kOneControl},
    {"NegativeExtraLength", "abcd", 4, join({control(1, -1, 0), text("x")}), -1, "", kOneControl},
    {"MostNegativeDiffLength", "abcd", 4, control(-INT64_MAX, 0, 0), -1, "", kOneControl},
    {"SignBitWithMagnitudeIsNegative", "abcd", 4, join({kSignBitAndMagnitude, field(0), field(0)}),
     -1, "", kOneControl},
    // Refused on the control values alone: the diff bytes are never asked for.
    {"OverflowingNewSizeWithTheDiffPart", "abcd", 4, join({control(5, 0, 0), text("xxxxx")}), -1,
     "", kOneControl},
    {"OverflowingNewSizeWithALaterDiffPart",
     "abcd",
     4,
     join({control(2, 0, 0), {0, 0}, control(3, 0, 0), text("xxx")}),
     -1,
     "ab",
     {8, 8, 8, 2, 0, 8, 8, 8}},
    // Refused only once the diff bytes have been read and added.
    {"OverflowingNewSizeWithTheExtraPart",
     "abcd",
     4,
     join({control(2, 3, 0), {1, 1}, text("xyz")}),
     -1,
     "bc",
     {8, 8, 8, 2}},
};

INSTANTIATE_TEST_SUITE_P(ValidBodies, DeltaApply, testing::ValuesIn(kValidBodies), case_name);
INSTANTIATE_TEST_SUITE_P(CorruptBodies, DeltaApply, testing::ValuesIn(kCorruptBodies), case_name);

// Lengths at the limit, with a new_size that leaves room for them. A length that
// passes every test reaches the read of its part, which this source refuses, since
// it holds only the control values. So a part read of 2^31 - 1 in the log proves
// the length was accepted, and its absence that a limit refused it. Nothing is
// written to the output before that read, so it needs no new_size bytes.
TEST(DeltaApplyLimits, LengthsAreCheckedAtTheLargestPartLength) {
    const int64_t max = DELTA_MAX_PART_LENGTH;
    struct Limit {
        int64_t diff_length;
        int64_t extra_length;
        int64_t new_size;
        std::vector<int32_t> requests;
    };
    const Limit cases[] = {
        {max, 0, max, {8, 8, 8, DELTA_MAX_PART_LENGTH}},
        {max + 1, 0, INT64_MAX, kOneControl},
        {max, 0, max - 1, kOneControl}, // the new_size test alone refuses it
        {0, max, max, {8, 8, 8, 0, DELTA_MAX_PART_LENGTH}},
        {0, max + 1, INT64_MAX, kOneControl},
    };
    for (const Limit &c : cases) {
        RecordingSource source(control(c.diff_length, c.extra_length, 0));
        uint8_t out[1] = {0};
        const uint8_t old[1] = {0};
        EXPECT_EQ(delta_apply(old, 1, out, c.new_size, source.get()), -1)
            << c.diff_length << " " << c.extra_length;
        EXPECT_EQ(source.requests(), c.requests) << c.diff_length << " " << c.extra_length;
    }
}

// A hostile header claims far more than the body holds: the room asked for
// follows the bytes delivered, a step at a time, and a refused reserve stops the
// replay before the next read.
TEST(DeltaApplyGrowing, RoomFollowsTheDeliveredBytes) {
    const int64_t step = DELTA_OUTPUT_STEP;
    const uint8_t old[1] = {0};
    struct Growth {
        const char *name;
        int64_t new_size;
        Bytes body;
        int64_t limit;
        int32_t result;
        std::vector<int32_t> requests;
        std::vector<int64_t> sizes;
    };
    const Bytes long_extra(static_cast<size_t>(2 * step + 5), 'x');
    const Growth cases[] = {
        {"OneByteUnderAHugeSize",
         INT64_MAX,
         join({control(0, 1, 0), text("x")}),
         INT64_MAX,
         -1,
         {8, 8, 8, 0, 1, 8},
         {1}},
        {"LongPartInSteps",
         2 * step + 5,
         join({control(0, 2 * step + 5, 0), long_extra}),
         INT64_MAX,
         0,
         {8, 8, 8, 0, int32_t{1} << 20, int32_t{1} << 20, 5},
         {step, 2 * step, 2 * step + 5}},
        {"LongPartCutShort",
         INT64_MAX,
         join({control(0, 2 * step + 5, 0), text("xyz")}),
         INT64_MAX,
         -1,
         {8, 8, 8, 0, int32_t{1} << 20},
         {step}},
        {"RefusedReserveStopsTheReads",
         2 * step + 5,
         join({control(0, 2 * step + 5, 0), long_extra}),
         step,
         -1,
         {8, 8, 8, 0, int32_t{1} << 20},
         {step, 2 * step}},
    };
    for (const Growth &c : cases) {
        RecordingSource source(c.body);
        MovingOutput output(c.limit);
        EXPECT_EQ(delta_apply_growing(old, 1, c.new_size, output.get(), source.get()), c.result)
            << c.name;
        EXPECT_EQ(source.requests(), c.requests) << c.name;
        EXPECT_EQ(output.sizes(), c.sizes) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(output.bytes(), std::string(long_extra.begin(), long_extra.end())) << c.name;
            EXPECT_TRUE(output.earlier_bytes_final()) << c.name;
        }
        // A window is asked for the same ends, one piece each.
        RecordingSource window_source(c.body);
        ReusedWindow window(c.limit);
        EXPECT_EQ(delta_apply_windowed(old, 1, c.new_size, window.get(), window_source.get()),
                  c.result)
            << c.name;
        EXPECT_EQ(window_source.requests(), c.requests) << c.name;
        EXPECT_EQ(window.ends(), c.sizes) << c.name;
        EXPECT_TRUE(window.in_order()) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(window.finish(), std::string(long_extra.begin(), long_extra.end())) << c.name;
        }
    }
}

} // namespace

namespace {

// Diff bytes are added to the old bytes under them modulo 256, byte by byte, for any
// length and any start against the old data's ends: every carry stays in its byte.
// The plain sum here is the model.
TEST(DeltaApplyDiff, AddsEveryByteModulo256AtAnyLengthAndStart) {
    Bytes old(100);
    Bytes diff(80);
    uint32_t seed = 7;
    for (Bytes *bytes : {&old, &diff}) {
        for (uint8_t &byte : *bytes) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(seed >> 24);
        }
    }
    // Bytes that carry out of every bit, and out of the top one only.
    std::fill(old.begin() + 40, old.begin() + 60, uint8_t{0xff});
    std::fill(diff.begin() + 10, diff.begin() + 30, uint8_t{0x81});
    const int64_t old_size = static_cast<int64_t>(old.size());
    for (int64_t start : {int64_t{-20}, int64_t{-1}, int64_t{0}, int64_t{3}, int64_t{37},
                          old_size - 17, old_size - 1, old_size}) {
        for (int64_t length = 1; length <= static_cast<int64_t>(diff.size()); ++length) {
            // A record that only moves the old position to start, then the diff part.
            const Bytes body = join({control(0, 0, start), control(length, 0, 0),
                                     Bytes(diff.begin(), diff.begin() + length)});
            std::string expected;
            for (int64_t i = 0; i < length; ++i) {
                const int64_t at = start + i;
                const uint8_t under = at >= 0 && at < old_size ? old[static_cast<size_t>(at)] : 0;
                expected.push_back(
                    static_cast<char>(static_cast<uint8_t>(diff[static_cast<size_t>(i)] + under)));
            }
            Bytes fixed(static_cast<size_t>(length));
            RecordingSource source(body);
            ASSERT_EQ(delta_apply(old.data(), old_size, fixed.data(), length, source.get()), 0);
            EXPECT_EQ(std::string(fixed.begin(), fixed.end()), expected) << start << " " << length;
            RecordingSource growing_source(body);
            MovingOutput output;
            ASSERT_EQ(delta_apply_growing(old.data(), old_size, length, output.get(),
                                          growing_source.get()),
                      0);
            EXPECT_EQ(output.bytes(), expected) << start << " " << length;
            RecordingSource window_source(body);
            ReusedWindow window;
            ASSERT_EQ(delta_apply_windowed(old.data(), old_size, length, window.get(),
                                           window_source.get()),
                      0);
            EXPECT_EQ(window.finish(), expected) << start << " " << length;
        }
    }
}

} // namespace
