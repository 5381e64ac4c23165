// close_record_fast against close_record from the same walk states: the same bytes
// written and the same state after.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "delta_walk.h"
#include "fast_records.h"

namespace {

using quorva::Walk;
using Bytes = std::vector<uint8_t>;

struct Written {
    DeltaSink sink;
    Bytes body;

    Written() : sink{this, nullptr, nullptr, &write} {}

    static int32_t write(DeltaSink *sink, const uint8_t *bytes, int32_t length) {
        auto *self = static_cast<Written *>(sink->opaque);
        self->body.insert(self->body.end(), bytes, bytes + length);
        return 0;
    }
};

// The old data is a random block A followed by a copy B of it; the new data is made
// of stretches, of lengths around the scans' strides, where it equals both copies,
// only A, only B, or neither. Under the alignment of A the forward scan then meets
// agreements and disagreements in any order, the backward scan under the alignment
// of B as well, and where both claim the same bytes the split counts one against
// the other, so that scores fall away from their best and climb back to it.
struct Inputs {
    Bytes old;
    Bytes new_data;
    int64_t copy_size = 0;
};

Inputs make_inputs(std::mt19937_64 &rng) {
    static const int64_t kLengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 23, 24, 31, 32, 33, 40, 64, 65};
    Bytes a;
    Bytes b;
    Inputs in;
    while (in.new_data.size() < 400) {
        const int64_t length = kLengths[rng() % (sizeof kLengths / sizeof kLengths[0])];
        const int kind = static_cast<int>(rng() % 4); // new equals: both, A, B, neither
        for (int64_t i = 0; i < length; ++i) {
            const auto x = static_cast<uint8_t>(rng());
            a.push_back(x);
            b.push_back(kind == 0 || kind == 2 ? x : static_cast<uint8_t>(x + 1));
            in.new_data.push_back(kind == 3   ? static_cast<uint8_t>(x + 2)
                                  : kind == 2 ? b.back()
                                              : x);
        }
    }
    in.copy_size = static_cast<int64_t>(a.size());
    in.old = a;
    in.old.insert(in.old.end(), b.begin(), b.end());
    return in;
}

int64_t below(std::mt19937_64 &rng, int64_t n) {
    return static_cast<int64_t>(rng() % static_cast<uint64_t>(n));
}

TEST(FastRecords, CloseLikeTheReferenceFromAnyWalkState) {
    std::mt19937_64 rng(20261226);
    for (int round = 0; round < 20000; ++round) {
        const Inputs in = make_inputs(rng);
        const auto old_size = static_cast<int64_t>(in.old.size());
        const auto new_size = static_cast<int64_t>(in.new_data.size());

        // A state the walk can be in: the record from new_pos at old_pos, and a
        // match at the cursor or the end of the new data. Mostly the record follows
        // A and the match B; now and then either lies anywhere.
        Walk walk;
        walk.new_pos = rng() % 2 == 0 ? below(rng, 17) : below(rng, new_size);
        walk.cursor =
            rng() % 4 == 0 ? new_size : walk.new_pos + below(rng, new_size - walk.new_pos + 1);
        walk.old_pos = rng() % 8 == 0 ? below(rng, old_size + 1) : walk.new_pos;
        walk.match_pos = rng() % 8 == 0 || walk.cursor == new_size ? below(rng, old_size)
                                                                   : in.copy_size + walk.cursor;
        walk.match_len = 1;
        walk.prev_offset = walk.old_pos - walk.new_pos;

        Bytes buffer(static_cast<size_t>(new_size) + 1);
        DeltaJob job{};
        job.old = in.old.data();
        job.old_size = old_size;
        job.new_data = in.new_data.data();
        job.new_size = new_size;
        job.work_buffer = buffer.data();
        job.work_buffer_size = 1 + below(rng, new_size + 1);
        job.max_part_length = rng() % 4 == 0 ? 1 + below(rng, 40) : DELTA_MAX_PART_LENGTH;

        Written expected;
        Walk expected_walk = walk;
        job.sink = &expected.sink;
        ASSERT_EQ(quorva::close_record(job, &expected_walk), 0);
        Written got;
        Walk got_walk = walk;
        job.sink = &got.sink;
        ASSERT_EQ(quorva::close_record_fast(job, &got_walk), 0);

        ASSERT_EQ(got.body, expected.body)
            << "round " << round << ": old " << old_size << ", new " << new_size << ", new_pos "
            << walk.new_pos << ", cursor " << walk.cursor << ", old_pos " << walk.old_pos
            << ", match_pos " << walk.match_pos;
        ASSERT_EQ(got_walk.new_pos, expected_walk.new_pos) << "round " << round;
        ASSERT_EQ(got_walk.old_pos, expected_walk.old_pos) << "round " << round;
        ASSERT_EQ(got_walk.prev_offset, expected_walk.prev_offset) << "round " << round;
    }
}

} // namespace
