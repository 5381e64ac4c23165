// Several searches of FastSearch's bisection in flight at once on one thread, for
// data that has no run structures. Each search spends most of its time waiting for
// the slot at a midpoint and then for the old bytes at that slot, two reads from
// far apart in large arrays. A lone search waits for each in turn; here each search
// asks for its next read ahead (a prefetch) and yields to the next one, so that the
// reads of all of them overlap and a thread waits for several at once.
//
// Each search makes exactly the tests that FastSearch::find without runs makes, in
// the same order and from the same lengths, so it lands on the same slots, returns
// the same match and counts the same compared bytes.
#ifndef QUORVA_ENGINE_SEARCH_LANES_H
#define QUORVA_ENGINE_SEARCH_LANES_H

#include <stdint.h>

#include "compiler_builtins.h"
#include "fast_search.h"

namespace quorva {

// The search for a walk that asks at increasing positions, mostly one after the
// other. When it asks for a position, the searches of the positions after it are
// started along with it, as many as the asks have lately run on one by one, and
// each visit moves every search in flight on by one read; the asked one's result is
// returned once it is done, and the others go on at the next ask. A result depends
// only on its position, so one searched ahead is right whenever it is asked for;
// the work on those never asked for is the price.
template <typename Index> class SearchLanes {
  public:
    // Searches in flight at most.
    static constexpr int kLanes = 16;
    static constexpr int64_t kDepthSteps = 4;
    static_assert(int64_t{1} << kDepthSteps == kLanes, "the depth doubles up to the lanes");

    explicit SearchLanes(const SuffixTable<Index> &table) : table_(table), single_(table) {}

    // The match at position p of the new data (new_size bytes), and in *cost the
    // bytes that its search compared, as FastSearch::find counts them.
    Match find(const uint8_t *new_data, int64_t new_size, int64_t p, uint64_t *cost) {
        streak_ = p == next_ ? streak_ + 1 : 0;
        next_ = p + 1;
        // None ahead for the first two asks in a row, as many examinations end on
        // their second search; then twice as many with each ask, up to all the
        // lanes: a walk that has moved on one by one that long tends to go on.
        const int64_t depth = streak_ < 2              ? 1
                              : streak_ <= kDepthSteps ? int64_t{1} << (streak_ - 1)
                                                       : kLanes;
        if (p < first_ || p >= end_) {
            end_ = p; // the searches in flight are left
            if (depth == 1) {
                // Nothing to search along with it: alone, the search is quicker
                // without the lanes' bookkeeping.
                const uint64_t before = single_.compared();
                const Match match = single_.find(new_data + p, new_size - p, p);
                *cost = single_.compared() - before;
                compared_ += *cost;
                first_ = p + 1;
                end_ = p + 1;
                return match;
            }
        }
        first_ = p;
        while (end_ - first_ < depth && end_ < new_size) {
            Lane &lane = lanes_[end_ % kLanes];
            start(&lane, new_data, new_size, end_);
            ++end_;
        }
        Lane &asked = lanes_[p % kLanes];
        while (asked.stage != kFinished) {
            for (int64_t q = p; q < end_; ++q) {
                advance(&lanes_[q % kLanes]);
            }
        }
        first_ = p + 1;
        *cost = asked.compared;
        return asked.result;
    }

    // Bytes compared by every search made, asked for or not.
    uint64_t compared() const {
        return compared_;
    }

  private:
    enum Stage : uint8_t { kStep, kSlot, kOld, kPickSlots, kPickOld, kFinished };

    // One search's bisection, as FastSearch::find keeps it.
    struct Lane {
        const uint8_t *target;
        int64_t target_size;
        int64_t first; // the target's range of two-byte prefixes
        int64_t end;
        int64_t short_slot;
        int64_t lo;
        int64_t hi;
        int64_t lo_known;
        int64_t hi_known;
        int64_t lo_bound;
        int64_t hi_bound;
        int64_t node;
        uint64_t target_key;
        int64_t mid;    // the midpoint whose test waits for its reads
        int64_t bound;  // the length from which that test compares
        int64_t suffix; // the old position at mid, once read
        int64_t lo_pos; // the old positions at lo and hi, for the final choice
        int64_t hi_pos;
        uint64_t compared;
        Match result;
        Stage stage;
    };

    // Starts the search at position p.
    void start(Lane *lane, const uint8_t *new_data, int64_t new_size, int64_t p) {
        lane->target = new_data + p;
        lane->target_size = new_size - p;
        lane->compared = 0;
        if (table_.old_size < 2 || lane->target_size < 2) {
            // Too short for the tables: the plain bisection, at once.
            const uint64_t before = single_.compared();
            lane->result = single_.find(lane->target, lane->target_size, p);
            lane->compared = single_.compared() - before;
            compared_ += lane->compared;
            lane->stage = kFinished;
            return;
        }
        begin(lane);
    }

    // Moves the search on to its next read.
    void advance(Lane *lane) {
        switch (lane->stage) {
        case kStep:
            step(lane);
            break;
        case kSlot:
            lane->suffix = static_cast<int64_t>(table_.slots[lane->mid]);
            prefetch(table_.old + lane->suffix + lane->bound);
            lane->stage = kOld;
            break;
        case kOld:
            test(lane);
            step(lane);
            break;
        case kPickSlots:
            pick_slots(lane);
            break;
        case kPickOld:
            pick_old(lane);
            break;
        case kFinished:
            return;
        }
        if (lane->stage == kFinished) {
            compared_ += lane->compared;
        }
    }

    void begin(Lane *lane) const {
        const int64_t n = table_.old_size;
        const uint8_t *target = lane->target;
        const int64_t key = target[0] << 8 | target[1];
        lane->first = static_cast<int64_t>(table_.ranges[key]);
        lane->end = static_cast<int64_t>(table_.ranges[key + 1]);
        const int64_t short_key = int64_t{table_.old[n - 1]} << 8;
        if (key + 1 == short_key) {
            --lane->end;
        }
        lane->short_slot = table_.old[n - 1] == target[0]
                               ? static_cast<int64_t>(table_.ranges[short_key]) - 1
                               : -1;
        lane->lo = 0;
        lane->hi = n;
        lane->lo_known = 0;
        lane->hi_known = -1;
        lane->lo_bound = 0;
        lane->hi_bound = 0;
        lane->node = lane->target_size >= 8 && table_.key_levels > 0 ? 1 : 0;
        lane->target_key = lane->node != 0 ? load_key(target) : 0;
        lane->stage = kStep;
    }

    // Moves lo or hi to the midpoint after its test.
    void settle(Lane *lane, bool less, int64_t length) const {
        if (less) {
            lane->lo = lane->mid;
            lane->lo_known = length;
            lane->lo_bound = length > 0 ? length : 0;
        } else {
            lane->hi = lane->mid;
            lane->hi_known = length;
            lane->hi_bound = length > 0 ? length : 0;
        }
        if (lane->node != 0) {
            const int64_t node = 2 * lane->node + (less ? 1 : 0);
            lane->node = node < key_nodes(table_.key_levels) ? node : 0;
        }
    }

    // Takes the tests that the tables decide, up to the first that needs the slot
    // at its midpoint, whose read it asks for; or, once the bisection is done, asks
    // for the final choice's slots.
    void step(Lane *lane) const {
        while (lane->hi - lane->lo > 1) {
            const int64_t mid = lane->lo + (lane->hi - lane->lo) / 2;
            lane->mid = mid;
            const int64_t node = lane->node;
            if (mid < lane->first) {
                const bool less = mid != lane->short_slot;
                settle(lane, less, less ? -1 : 1);
            } else if (mid >= lane->end) {
                settle(lane, false, -1);
            } else if (node != 0 && table_.full[node] != 0 &&
                       table_.keys[node] != lane->target_key) {
                const uint64_t node_key = table_.keys[node];
                settle(lane, node_key < lane->target_key,
                       leading_equal_bytes(node_key ^ lane->target_key));
            } else {
                const int64_t bound =
                    lane->lo_bound < lane->hi_bound ? lane->lo_bound : lane->hi_bound;
                const int64_t floor = node != 0 && table_.full[node] != 0 ? 8 : 2;
                lane->bound = bound > floor ? bound : floor;
                prefetch(&table_.slots[mid]);
                lane->stage = kSlot;
                return;
            }
        }
        prefetch(&table_.slots[lane->lo]);
        prefetch(&table_.slots[lane->hi]);
        lane->stage = kPickSlots;
    }

    // The common prefix of the suffix at p and the target, known to be at least
    // bound, and whether the suffix counts as smaller, as FastSearch counts it.
    int64_t common_from(Lane *lane, int64_t p, int64_t bound, bool *less) const {
        const int64_t suffix_size = table_.old_size - p;
        const int64_t limit = suffix_size < lane->target_size ? suffix_size : lane->target_size;
        const int64_t length =
            bound + common_prefix(table_.old + p + bound, lane->target + bound, limit - bound);
        lane->compared += static_cast<uint64_t>(length - bound) + 1;
        *less = length < limit && table_.old[p + length] < lane->target[length];
        return length;
    }

    // The test at the midpoint, its reads done.
    void test(Lane *lane) const {
        bool less;
        const int64_t length = common_from(lane, lane->suffix, lane->bound, &less);
        settle(lane, less, length);
        lane->stage = kStep;
    }

    void pick_slots(Lane *lane) const {
        lane->lo_pos = static_cast<int64_t>(table_.slots[lane->lo]);
        lane->hi_pos = static_cast<int64_t>(table_.slots[lane->hi]);
        if (lane->lo_known >= 0 && lane->hi_known >= 0) {
            choose(lane, lane->lo_known, lane->hi_known);
            return;
        }
        if (lane->lo_known < 0) {
            prefetch(table_.old + lane->lo_pos);
        }
        if (lane->hi_known < 0) {
            prefetch(table_.old + lane->hi_pos);
        }
        lane->stage = kPickOld;
    }

    void pick_old(Lane *lane) const {
        bool less;
        const int64_t x =
            lane->lo_known >= 0 ? lane->lo_known : common_from(lane, lane->lo_pos, 0, &less);
        const int64_t y =
            lane->hi_known >= 0 ? lane->hi_known : common_from(lane, lane->hi_pos, 0, &less);
        choose(lane, x, y);
    }

    // The longer match, the higher slot on a tie.
    static void choose(Lane *lane, int64_t x, int64_t y) {
        lane->result = x > y ? Match{x, lane->lo_pos} : Match{y, lane->hi_pos};
        lane->stage = kFinished;
    }

    const SuffixTable<Index> &table_;
    FastSearch<Index> single_;
    Lane lanes_[kLanes]; // the search at position q in lanes_[q % kLanes]
    int64_t first_ = 0;  // positions first_ .. end_ - 1 are searched or in flight
    int64_t end_ = 0;
    int64_t next_ = -1;  // the position after the last one asked for
    int64_t streak_ = 0; // asks in a row, before the last, each one after the other
    uint64_t compared_ = 0;
};

} // namespace quorva

#endif // QUORVA_ENGINE_SEARCH_LANES_H
