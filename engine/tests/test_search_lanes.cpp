// The searches kept in flight together against the lone search they must equal:
// the same match and the same compared bytes at every position asked for, however
// the asks run on, jump ahead or start again further back.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fast_search.h"
#include "search_lanes.h"
#include "suffix_array.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A request for zero bytes still asks malloc for one, because malloc(0) may return null and a null
// here would look like a refusal.
void *take(uint64_t size) {
    return std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
}

void give_back(void *block) {
    std::free(block);
}

// The default path's tables over old.
struct Tables {
    explicit Tables(const Bytes &old_data) : old(old_data) {
        // The length is taken before the extra byte goes in, so everything built below from n
        // leaves that byte out.
        const auto n = static_cast<int64_t>(old.size());
        old.push_back(0); // a valid pointer for empty old data; not part of it
        // One slot for each suffix plus one for the empty suffix at n, so empty old data still has
        // a slot.
        slots.resize(old_data.size() + 1);
        DeltaSink memory{nullptr, take, give_back, nullptr};
        EXPECT_TRUE(quorva::build_suffix_array<uint32_t>(slots.data(), old.data(), n, &memory));
        ranges.resize(quorva::kPrefixKeys + 1);
        quorva::fill_prefix_ranges(ranges.data(), old.data(), n);
        const int64_t levels = quorva::key_levels_for(n);
        keys.resize(static_cast<size_t>(quorva::key_nodes(levels)));
        full.resize(keys.size());
        // The table holds bare pointers into these vectors, so they must have their final sizes by
        // now and outlive any search over it. It is also set before the call below, which takes it
        // and writes the same keys and full arrays.
        table = {old.data(), n, slots.data(), ranges.data(), levels, keys.data(), full.data()};
        quorva::fill_midpoint_keys(table, keys.data(), full.data(), 1, 0, 0, n);
    }

    Bytes old;
    std::vector<uint32_t> slots;
    std::vector<uint32_t> ranges;
    std::vector<uint64_t> keys;
    std::vector<uint8_t> full;
    quorva::SuffixTable<uint32_t> table{};
};

// A given seed gives the same bytes on every run; values lie in 0 to alphabet - 1, so an alphabet
// of 3 gives 0, 1 and 2.
Bytes random_bytes(size_t size, uint32_t seed, int alphabet) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto &b : out) {
        b = static_cast<uint8_t>(rng() % static_cast<uint32_t>(alphabet));
    }
    return out;
}

// new_data made of pieces of old, some changed, and bytes of its own.
Bytes edited_copy(const Bytes &old, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        // About two rounds in three copy a piece. The empty test comes first, since the remainder
        // by old.size() below would otherwise divide by zero.
        if (!old.empty() && rng() % 3 != 0) {
            const size_t from = rng() % old.size();
            const size_t length = 1 + rng() % 40;
            // A piece stops at the end of old, but from lies inside old and length is at least 1,
            // so one byte or more is added and out.back() below exists.
            for (size_t i = 0; i < length && from + i < old.size(); ++i) {
                out.push_back(old[from + i]);
            }
            if (rng() % 2 == 0) {
                out.back() = static_cast<uint8_t>(out.back() + 1);
            }
        } else {
            out.push_back(static_cast<uint8_t>(rng()));
        }
    }
    // The last piece can overshoot by up to 39 bytes, which are cut off here.
    out.resize(size);
    return out;
}

// Whole units are added and the excess cut: "keys" to 30 bytes takes 8 copies, 32 bytes, and loses
// 2. The unit must not be empty, or the loop would not end.
Bytes repeated(const std::string &unit, size_t size) {
    Bytes out;
    while (out.size() < size) {
        out.insert(out.end(), unit.begin(), unit.end());
    }
    out.resize(size);
    return out;
}

struct Case {
    const char *name;
    Bytes old;
    Bytes new_data;
};

std::vector<Case> cases() {
    const Bytes text = random_bytes(20000, 1, 256);
    const Bytes small_alphabet = random_bytes(6000, 2, 3);
    Bytes zeros_at_end = random_bytes(3000, 3, 256);
    // Both zero runs in zero_new, 100 and 50 long, are longer than these 40, so a match can be
    // ended by the end of old instead of by a differing byte.
    zeros_at_end.insert(zeros_at_end.end(), 40, 0);
    Bytes zero_new = Bytes(100, 0);
    zero_new.push_back(7);
    zero_new.insert(zero_new.end(), 50, 0);
    return {
        {"random text, edited", text, edited_copy(text, 30000, 4)},
        {"three letters", small_alphabet, edited_copy(small_alphabet, 8000, 5)},
        {"old ending in the target's first bytes", zeros_at_end, zero_new},
        {"period against period", repeated("abcabd", 5000), repeated("abcabdabcabe", 3000)},
        {"runs", Bytes(4000, 'x'), Bytes(3000, 'x')},
        {"old of one byte", Bytes{'a'}, Bytes{'a', 'a', 'b', 'a'}},
        {"old of two bytes", Bytes{'a', 'b'}, Bytes{'a', 'b', 'a', 'b', 'b'}},
        {"empty old", Bytes{}, Bytes{'q', 'r'}},
        {"old too short for keys", Bytes{'k', 'e', 'y', 's'}, repeated("keys", 30)},
    };
}

// The asks as a walk makes them, and worse: one by one, in leaps, and back again.
std::vector<int64_t> asks(int64_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int64_t> out;
    int64_t p = 0;
    while (p < size) {
        out.push_back(p);
        // Of 16 values, ten step by 1, four leap 1 to 40, one moves 1 to 3 and one goes back 1 to
        // 50. That averages roughly 4 forward per ask, so the walk reaches size despite the
        // returns.
        const uint32_t move = rng() % 16;
        if (move < 10) {
            p += 1;
        } else if (move < 14) {
            p += 1 + rng() % 40;
        } else if (move == 14) {
            p += 1 + rng() % 3;
        } else if (p > 50) {
            // p is above 50 here and drops by at most 50, so it stays at 1 or more.
            p -= 1 + static_cast<int64_t>(rng() % 50);
        } else {
            p += 1;
        }
    }
    return out;
}

TEST(SearchLanes, GiveTheLoneSearchsMatchAndCostAtEveryAsk) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        Tables tables(c.old);
        const auto new_size = static_cast<int64_t>(c.new_data.size());
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            // Both are made anew for each seed, so neither carries state from an earlier walk and
            // costs covers just the asks of this one.
            quorva::FastSearch<uint32_t> lone(tables.table);
            quorva::SearchLanes<uint32_t> lanes(tables.table);
            uint64_t costs = 0;
            for (int64_t p : asks(new_size, seed)) {
                // compared() is a running total, so the cost of one ask is its growth across the
                // call.
                const uint64_t before = lone.compared();
                const quorva::Match expected = lone.find(c.new_data.data() + p, new_size - p, p);
                uint64_t cost = 0;
                // The lone search gets the data from p on, while the lanes get all of it along
                // with p, which lets them work on later positions before they are asked for.
                const quorva::Match got = lanes.find(c.new_data.data(), new_size, p, &cost);
                ASSERT_EQ(got.length, expected.length) << "at " << p;
                ASSERT_EQ(got.position, expected.position) << "at " << p;
                ASSERT_EQ(cost, lone.compared() - before) << "at " << p;
                costs += cost;
            }
            // Searches made ahead and never asked for count too.
            EXPECT_GE(lanes.compared(), costs);
        }
    }
}

} // namespace
