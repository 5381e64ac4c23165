// The run structures against common prefixes counted byte by byte, in both index
// widths: how many slots are covered at one threshold and at several counted at
// once, on one thread and several; the entries that the covered form finds for
// every slot and position, and for the slots beside an entry; and the common prefix
// of every pair of entries, known within an interval and unknown across two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "delta_internal.h"
#include "run_index.h"
#include "thread_team.h"

namespace {

using Bytes = std::vector<uint8_t>;

int64_t naive_common(const Bytes &old, int64_t p, int64_t q) {
    int64_t h = 0;
    const auto n = static_cast<int64_t>(old.size());
    while (p + h < n && q + h < n &&
           old[static_cast<size_t>(p + h)] == old[static_cast<size_t>(q + h)]) {
        ++h;
    }
    return h;
}

std::vector<int64_t> sorted_suffixes(const Bytes &old) {
    std::vector<int64_t> positions(old.size() + 1);
    std::vector<int64_t> groups(old.size() + 1);
    suffix_sort(positions.data(), groups.data(), old.data(), static_cast<int64_t>(old.size()));
    return positions;
}

struct Case {
    std::string name;
    Bytes old;
};

std::vector<Case> cases() {
    std::mt19937 rng(17);
    auto random = [&](size_t size, int alphabet) {
        Bytes out(size);
        for (uint8_t &b : out) {
            b = static_cast<uint8_t>(rng() % static_cast<uint32_t>(alphabet));
        }
        return out;
    };
    std::vector<Case> out;
    out.push_back({"empty", {}});
    out.push_back({"one byte", {9}});
    out.push_back({"zeros", Bytes(700, 0)});
    Bytes runs;
    for (int k = 0; k < 60; ++k) {
        runs.insert(runs.end(), 1 + rng() % 40, static_cast<uint8_t>(rng() % 3));
    }
    out.push_back({"short runs of three bytes", runs});
    Bytes period;
    const Bytes unit = random(5, 256);
    for (int i = 0; i < 900; ++i) {
        period.push_back(unit[static_cast<size_t>(i) % unit.size()]);
    }
    period[450] ^= 1;
    out.push_back({"period 5 with one change", period});
    out.push_back({"random, alphabet 2", random(1200, 2)});
    out.push_back({"random, 256 values", random(1500, 256)});
    // Long repeats in a few places among data without them: the case the covered
    // form is for.
    Bytes mixed = random(600, 256);
    const Bytes block(mixed.begin() + 100, mixed.begin() + 180);
    mixed.insert(mixed.end(), block.begin(), block.end());
    mixed.insert(mixed.end(), 300, 0);
    const Bytes tail = random(400, 256);
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    mixed.insert(mixed.end(), block.begin(), block.end());
    out.push_back({"random with repeats and a run", mixed});
    // The same over many thousand slots and positions, so that lookups narrow to
    // entries far apart.
    Bytes spread = random(40000, 256);
    const Bytes piece(spread.begin() + 5000, spread.begin() + 5300);
    for (size_t at = 9000; at + 300 < spread.size(); at += 7919) {
        std::copy(piece.begin(), piece.end(), spread.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::fill(spread.begin() + 20000, spread.begin() + 22000, 0);
    out.push_back({"repeats spread over 40000 bytes", spread});
    return out;
}

template <typename Index>
void check_case(const Case &c, int64_t threshold, quorva::ThreadTeam *team) {
    SCOPED_TRACE(c.name + ", threshold " + std::to_string(threshold) + ", " +
                 std::to_string(sizeof(Index)) + "-byte slots, " +
                 std::to_string(team != nullptr ? team->workers() : 0) + " workers");
    const Bytes &old = c.old;
    const auto n = static_cast<int64_t>(old.size());
    const std::vector<int64_t> positions = sorted_suffixes(old);
    const std::vector<Index> slots(positions.begin(), positions.end());
    std::vector<int64_t> lcp(static_cast<size_t>(n + 1), 0);
    std::vector<int64_t> rank(static_cast<size_t>(n + 1));
    for (int64_t s = 0; s <= n; ++s) {
        rank[static_cast<size_t>(positions[static_cast<size_t>(s)])] = s;
        if (s > 0) {
            lcp[static_cast<size_t>(s)] = naive_common(old, positions[static_cast<size_t>(s - 1)],
                                                       positions[static_cast<size_t>(s)]);
        }
    }
    auto heavy = [&](int64_t s) {
        return s >= 1 && s <= n && lcp[static_cast<size_t>(s)] >= threshold;
    };

    // Counted at the threshold alone, and among smaller and larger ones at once.
    const int64_t alone[] = {threshold};
    const int64_t several[] = {(threshold + 1) / 2, threshold, 3 * threshold};
    int64_t per_part[quorva::kMostCoveredParts * quorva::kMostCoveredThresholds];
    int64_t total[quorva::kMostCoveredThresholds];
    quorva::count_covered_slots(slots.data(), old.data(), n, several, 3, team, per_part, total);
    int64_t expected_covered = 0;
    std::vector<int64_t> entry_of(static_cast<size_t>(n + 1), -1);
    for (const int t : {0, 2}) {
        int64_t expected = 0;
        for (int64_t s = 0; s <= n; ++s) {
            const int64_t most = std::max(s >= 1 ? lcp[static_cast<size_t>(s)] : 0,
                                          s < n ? lcp[static_cast<size_t>(s + 1)] : 0);
            expected += most >= several[t] ? 1 : 0;
        }
        ASSERT_EQ(total[t], expected) << "threshold " << several[t];
    }
    for (int64_t s = 0; s <= n; ++s) {
        if (heavy(s) || heavy(s + 1)) {
            entry_of[static_cast<size_t>(s)] = expected_covered++;
        }
    }
    ASSERT_EQ(total[1], expected_covered);
    quorva::count_covered_slots(slots.data(), old.data(), n, alone, 1, team, per_part, total);
    const int64_t covered = total[0];
    ASSERT_EQ(covered, expected_covered);
    int64_t in_part[quorva::kMostCoveredParts];
    for (int32_t part = 0; part < quorva::covered_parts(team); ++part) {
        in_part[part] = per_part[part * quorva::kMostCoveredThresholds];
    }

    // Memory full of junk: what it held must not matter.
    std::vector<uint64_t> memory(quorva::covered_index_bytes(n, covered, sizeof(Index)) / 8 + 1,
                                 ~uint64_t{0});
    const quorva::RunIndex<Index> index = quorva::build_covered_index<Index>(
        memory.data(), slots.data(), old.data(), n, threshold, covered, in_part, team);
    ASSERT_TRUE(index.built());
    std::vector<int64_t> slot_of_entry;
    for (int64_t s = 0; s <= n; ++s) {
        ASSERT_EQ(index.entry_of_slot(s), entry_of[static_cast<size_t>(s)]) << "slot " << s;
        if (entry_of[static_cast<size_t>(s)] >= 0) {
            slot_of_entry.push_back(s);
        }
    }
    for (int64_t p = 0; p <= n; ++p) {
        const int64_t s = rank[static_cast<size_t>(p)];
        ASSERT_EQ(index.slot_at(p), entry_of[static_cast<size_t>(s)] >= 0 ? s : -1)
            << "position " << p;
    }
    // From every entry, the slots around it: their entry while every slot between is
    // covered, none past the first that is not.
    for (int64_t a = 0; a < covered; a += 1 + covered / 400) {
        const int64_t from = slot_of_entry[static_cast<size_t>(a)];
        for (const int64_t step : {-1, 1}) {
            bool unbroken = true;
            int64_t past = 0; // slots checked past the first that is not covered
            for (int64_t s = from; s >= 0 && s <= n && past < 3; s += step) {
                unbroken = unbroken && entry_of[static_cast<size_t>(s)] >= 0;
                past += unbroken ? 0 : 1;
                ASSERT_EQ(index.entry_beside(a, from, s),
                          unbroken ? entry_of[static_cast<size_t>(s)] : -1)
                    << "entry " << a << ", slot " << s;
            }
        }
    }
    // Every pair of entries: the least lcp between their slots, when both lie in one
    // interval (at least threshold), and unknown otherwise.
    for (int64_t a = 0; a < covered; a += 1 + covered / 400) {
        int64_t least = INT64_MAX;
        for (int64_t b = a + 1; b < covered; ++b) {
            for (int64_t s = slot_of_entry[static_cast<size_t>(b - 1)] + 1;
                 s <= slot_of_entry[static_cast<size_t>(b)]; ++s) {
                least = std::min(least, lcp[static_cast<size_t>(s)]);
            }
            const int64_t expected = least >= threshold ? least : -1;
            ASSERT_EQ(index.common_or_unknown(a, b), expected) << "entries " << a << ", " << b;
            ASSERT_EQ(index.common_or_unknown(b, a), expected) << "entries " << b << ", " << a;
        }
    }

    // The full form: every slot an entry, every common prefix known.
    std::vector<Index> full(quorva::run_index_bytes(n, sizeof(Index)) / sizeof(Index) + 1);
    const quorva::RunIndex<Index> whole =
        quorva::build_run_index<Index>(full.data(), slots.data(), old.data(), n);
    for (int64_t p = 0; p <= n; ++p) {
        ASSERT_EQ(whole.slot_at(p), rank[static_cast<size_t>(p)]);
    }
    for (int64_t a = 0; a <= n; a += 1 + n / 97) {
        int64_t least = INT64_MAX;
        for (int64_t b = a + 1; b <= n; ++b) {
            least = std::min(least, lcp[static_cast<size_t>(b)]);
            ASSERT_EQ(whole.common_or_unknown(a, b), least) << "slots " << a << ", " << b;
        }
    }
}

TEST(RunIndex, CoveredFormAgreesWithCommonPrefixesCountedByteByByte) {
    quorva::ThreadTeam team;
    team.start(3);
    for (const Case &c : cases()) {
        for (const int64_t threshold : {1, 2, 3, 8, 64}) {
            check_case<uint32_t>(c, threshold, nullptr);
            check_case<int64_t>(c, threshold, &team);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

} // namespace
