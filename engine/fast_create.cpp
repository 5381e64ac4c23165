// The default path of patch creation: the suffix array in 32-bit slots where the old
// data allows, the table of two-byte prefix ranges, and the walk of delta_walk.h with
// the search of fast_search.h and the records of fast_records.h. The structures for
// run-heavy data are built only once the searches have compared more bytes than
// ordinary data ever needs.
#include "fast_create.h"

#include <algorithm>

#include "delta_walk.h"
#include "fast_records.h"
#include "fast_search.h"
#include "run_index.h"
#include "search_ahead.h"
#include "search_lanes.h"
#include "suffix_array.h"
#include "thread_team.h"
#include "worker_threads.h"

namespace quorva {
namespace {

// Comparison work past which the walk builds a RunIndex: a multiple of the input
// sizes that ordinary pairs stay well under, plus a constant for small inputs.
uint64_t comparison_budget(int64_t old_size, int64_t new_size) {
    return 8u * static_cast<uint64_t>(old_size) + 8u * static_cast<uint64_t>(new_size) +
           (uint64_t{1} << 16);
}

// The thresholds that the covered form of the run structures tries, each four times
// the one before; past the last the data is runs nearly everywhere and takes the
// full form. kRunSamples slots tell which of them to try.
constexpr int kRunThresholdCount = 4;
constexpr int64_t kRunThresholds[kRunThresholdCount] = {64, 256, 1024, 4096};
constexpr int64_t kRunSamples = 2048;
static_assert(kRunThresholdCount <= kMostCoveredThresholds, "counted in one pass");

// Bytes per old byte that counting and listing the covered slots at a threshold may
// compare each: past that, the slots sharing the threshold are so many that the
// full form is built at less cost.
constexpr uint64_t kCountWorkPerOldByte = 512;

// Room kept within the memory bound for the host beside the engine: the queue of
// the thread that compresses the patch, and, growing with the new data up to a
// limit, the compressing threads' own memory and the host's, which the whole
// process takes besides.
uint64_t host_room(int64_t new_size) {
    const uint64_t grown = static_cast<uint64_t>(new_size) / 8;
    const uint64_t most = 32 * 1024 * 1024;
    return 4 * 1024 * 1024 + (grown < most ? grown : most);
}

// The bound that the call keeps to on data without long runs or repeats, both inputs
// included, and within which the covered form of the run structures must fit.
uint64_t ordinary_bound(int64_t old_size, int64_t new_size) {
    return 5 * static_cast<uint64_t>(old_size) + 2 * static_cast<uint64_t>(new_size) +
           8 * 1024 * 1024;
}

// Bytes of the work buffer through which the diff and extra bytes are written.
constexpr int64_t kWorkBufferBytes = 64 * 1024;

// Room for the search-ahead block's own records of its slots and workers, and the
// least it may take for results.
constexpr uint64_t kAheadSlack = 64 * 1024;
constexpr uint64_t kAheadFloor = 1024 * 1024;

// Memory taken through the sink, given back in reverse order on every way out.
class Blocks {
  public:
    explicit Blocks(DeltaSink *sink) : sink_(sink) {}
    Blocks(const Blocks &) = delete;
    Blocks &operator=(const Blocks &) = delete;
    ~Blocks() {
        while (count_ > 0) {
            sink_->release(taken_[--count_]);
        }
    }

    void *take(uint64_t size) {
        void *block = sink_->alloc(size);
        if (block != nullptr) {
            taken_[count_++] = block;
        }
        return block;
    }

    DeltaSink *sink() const {
        return sink_;
    }

    // Gives back the block taken last.
    void give_back_last() {
        sink_->release(taken_[--count_]);
    }

  private:
    DeltaSink *sink_;
    void *taken_[8];
    int count_ = 0;
};

// Sorts the suffixes of old into slots (old_size + 1 entries), in linear time and
// within the slots but for the rare block that the builder takes and gives back.
// Its workers read ahead into the search-ahead block, which is not yet in use, or
// into a block of their own when there is none. False when a block could not be had
// or the control stopped the sort.
template <typename Index>
bool sort_suffixes(Blocks *blocks, Index *slots, const uint8_t *old, int64_t old_size,
                   DeltaControl *control, const SortShare &share) {
    return build_suffix_array<Index>(slots, old, old_size, blocks->sink(), control, &share);
}

// The caller's control as the walk polls it, with one more reason to stop: the run
// structures that the searches need were refused.
struct WalkControl {
    DeltaControl control; // first, so that the walk's pointer to it points to this
    DeltaControl *caller; // may be null
    bool refused;
};

int32_t walk_should_stop(DeltaControl *control) {
    auto *own = reinterpret_cast<WalkControl *>(control);
    if (own->refused) {
        return 1;
    }
    DeltaControl *caller = own->caller;
    return caller != nullptr && caller->should_stop != nullptr ? caller->should_stop(caller) : 0;
}

// Threads that the options ask for: 0 means one per usable core.
int32_t thread_count(int32_t threads) {
    return threads == 0 ? usable_cores() : threads;
}

// The search the walk calls: a result that a worker has already found, or a search
// of its own. It builds the RunIndex when the work calls for it, with the workers
// stopped, and starts them again with it.
//
// The work is counted over the positions that the walk itself asks for, each at
// the bytes that its search compared wherever it ran; a search's comparisons depend
// only on its position until the RunIndex exists. So whether the RunIndex is asked
// for, and at which position, depends on the inputs alone, never on the threads or
// their timing, and the same inputs under the same memory limit have the same
// outcome. The workers' own count only holds them back from work the walk may never
// use.
//
// Without the RunIndex that the work calls for, the walk would take time that grows
// with the square of the input: a refused RunIndex stops the walk through control,
// and every search after it returns at once with no match.
template <typename Index> class DefaultSearch {
  public:
    // The run structures' form comes from options; runs_room is what the memory
    // bound leaves for them, from the sizes alone.
    DefaultSearch(const DeltaJob &job, const SuffixTable<Index> &table, Blocks *blocks,
                  SearchAhead<Index> *ahead, const DeltaCreateOptions &options, uint64_t runs_room,
                  WalkControl *control)
        : job_(job), table_(table), blocks_(blocks), ahead_(ahead), control_(control),
          search_(table), lanes_(table), budget_(comparison_budget(job.old_size, job.new_size)),
          runs_room_(runs_room), threads_(thread_count(options.threads)), form_(options.runs_form),
          threshold_(options.runs_threshold), runs_built_(options.runs == DELTA_RUNS_NEVER) {
        if (options.runs == DELTA_RUNS_ALWAYS) {
            build_runs();
        }
        if (ahead_ != nullptr && !control_->refused) {
            ahead_->start(runs_.built() ? &runs_ : nullptr);
        }
    }

    // The workers search with runs_, which dies with this object: stop them first.
    ~DefaultSearch() {
        if (ahead_ != nullptr) {
            ahead_->stop();
        }
    }
    DefaultSearch(const DefaultSearch &) = delete;
    DefaultSearch &operator=(const DefaultSearch &) = delete;

    int64_t operator()(int64_t cursor, int64_t *match_pos) {
        if (!runs_built_ && spent_ > budget_) {
            if (ahead_ != nullptr) {
                ahead_->stop();
            }
            build_runs();
            if (ahead_ != nullptr && !control_->refused) {
                ahead_->start(&runs_);
            }
        }
        if (control_->refused) {
            *match_pos = 0;
            return 0;
        }
        Match match;
        uint64_t cost = 0;
        if (ahead_ == nullptr || !ahead_->lookup(cursor, &match, &cost)) {
            if (ahead_ != nullptr) {
                ahead_->searching_at(cursor);
            }
            if (runs_.built()) {
                const uint64_t before = search_.compared();
                match = search_.find(job_.new_data + cursor, job_.new_size - cursor, cursor);
                cost = search_.compared() - before;
            } else {
                match = lanes_.find(job_.new_data, job_.new_size, cursor, &cost);
            }
        }
        spent_ += cost;
        *match_pos = match.position;
        return match.length;
    }

    // The outcome of the examination that stands at cursor, its counted stretch
    // ending at scored_end, under prev_offset, when a worker's examination tells it
    // and taking it leaves the count of compared bytes where the searches one by one
    // would leave it: none of them would have passed the budget and built the
    // RunIndex first.
    bool known_cycle(int64_t cursor, int64_t scored_end, int64_t prev_offset, KnownCycle *cycle) {
        if (ahead_ == nullptr || control_->refused || (!runs_built_ && spent_ > budget_)) {
            return false;
        }
        uint64_t cost = 0;
        if (!ahead_->cycle_at(cursor, scored_end, prev_offset, cycle, &cost)) {
            return false;
        }
        if (!runs_built_ && spent_ + cost > budget_) {
            return false;
        }
        spent_ += cost;
        return true;
    }

  private:
    // The covered form unless the options ask for the full one or it does not fit;
    // the full form otherwise. A refused block stops the walk.
    void build_runs() {
        runs_built_ = true;
        if (form_ != DELTA_RUNS_FORM_FULL) {
            if (build_covered()) {
                search_.use_runs(&runs_);
                return;
            }
            if (control_->refused) {
                return;
            }
        }
        void *memory = blocks_->take(run_index_bytes(job_.old_size, sizeof(Index)));
        if (memory == nullptr) {
            control_->refused = true;
            return;
        }
        runs_ = build_run_index<Index>(memory, table_.slots, job_.old, job_.old_size);
        search_.use_runs(&runs_);
    }

    // Builds the covered form, at the threshold that the options force, or at the
    // first of the thresholds tried whose covered slots fit in runs_room_; false
    // when none fits, or its block was refused.
    //
    // Counting the covered slots at a threshold compares up to that many bytes of
    // each slot with the one in front, which costs many passes over the old data
    // where it is runs nearly everywhere. So a sample of slots, the same for the
    // same old data, first tells at which thresholds the covered slots may fit, and
    // at what cost: only those that fit and cost little are counted, in one pass,
    // and none where none do.
    bool build_covered() {
        const int64_t n = job_.old_size;
        int64_t thresholds[kMostCoveredThresholds];
        int count = 0;
        if (form_ == DELTA_RUNS_FORM_COVERED) {
            thresholds[count++] = threshold_;
        } else {
            uint64_t estimate[kRunThresholdCount] = {};
            uint64_t work[kRunThresholdCount] = {};
            estimate_covered(estimate, work);
            for (int level = 0; level < kRunThresholdCount; ++level) {
                if (fits(estimate[level]) && work[level] <= kCountWorkPerOldByte) {
                    thresholds[count++] = kRunThresholds[level];
                }
            }
            if (count == 0) {
                return false;
            }
        }
        ThreadTeam team;
        team.start(threads_ - 1);
        int64_t per_part[kMostCoveredParts * kMostCoveredThresholds];
        int64_t total[kMostCoveredThresholds];
        count_covered_slots(table_.slots, job_.old, n, thresholds, count, &team, per_part, total);
        int chosen = 0;
        while (form_ != DELTA_RUNS_FORM_COVERED && chosen < count &&
               !fits(static_cast<uint64_t>(total[chosen]))) {
            ++chosen;
        }
        if (chosen == count) {
            return false;
        }
        void *memory = blocks_->take(covered_index_bytes(n, total[chosen], sizeof(Index)));
        if (memory == nullptr) {
            control_->refused = true;
            return false;
        }
        int64_t in_part[kMostCoveredParts];
        for (int32_t part = 0; part < covered_parts(&team); ++part) {
            in_part[part] = per_part[part * kMostCoveredThresholds + chosen];
        }
        runs_ = build_covered_index<Index>(memory, table_.slots, job_.old, n, thresholds[chosen],
                                           total[chosen], in_part, &team);
        return true;
    }

    // Whether the covered form with that many covered slots fits in runs_room_.
    bool fits(uint64_t covered) const {
        return covered_index_bytes(job_.old_size, static_cast<int64_t>(covered), sizeof(Index)) <=
               runs_room_;
    }

    // The covered slots at each threshold, and the bytes per old byte that counting
    // them compares, estimated from kRunSamples evenly spaced slots: a slot is
    // covered when it or the one after it shares the threshold with the slot in
    // front, and counting compares each slot with the one in front up to it.
    void estimate_covered(uint64_t *estimate, uint64_t *work) const {
        const int64_t n = job_.old_size;
        const int64_t stride = n / kRunSamples > 1 ? n / kRunSamples : 1;
        const int64_t cap = kRunThresholds[kRunThresholdCount - 1];
        uint64_t hits[kRunThresholdCount] = {};
        uint64_t compared[kRunThresholdCount] = {};
        uint64_t samples = 0;
        for (int64_t s = 1; s < n; s += stride) {
            const int64_t here = neighbour_common(table_.slots, job_.old, n, s, cap);
            const int64_t next = neighbour_common(table_.slots, job_.old, n, s + 1, cap);
            const int64_t most = here > next ? here : next;
            for (int i = 0; i < kRunThresholdCount; ++i) {
                hits[i] += most >= kRunThresholds[i] ? 1 : 0;
                compared[i] +=
                    static_cast<uint64_t>(here < kRunThresholds[i] ? here : kRunThresholds[i]);
            }
            ++samples;
        }
        for (int i = 0; i < kRunThresholdCount; ++i) {
            estimate[i] = samples > 0 ? hits[i] * static_cast<uint64_t>(n) / samples : 0;
            work[i] = samples > 0 ? compared[i] / samples : 0;
        }
    }

    const DeltaJob &job_;
    const SuffixTable<Index> &table_;
    Blocks *blocks_;
    SearchAhead<Index> *ahead_;
    WalkControl *control_;
    FastSearch<Index> search_; // with the run structures, once they are built
    SearchLanes<Index> lanes_; // until then, several in flight at once
    uint64_t budget_;
    uint64_t runs_room_;
    int32_t threads_;
    int32_t form_;       // a DeltaRunsForm
    int64_t threshold_;  // with DELTA_RUNS_FORM_COVERED
    uint64_t spent_ = 0; // bytes compared for the positions that the walk asked for
    bool runs_built_;
    RunIndex<Index> runs_{};
};

template <typename Index>
int32_t create_with(const uint8_t *old, int64_t old_size, const uint8_t *new_data, int64_t new_size,
                    DeltaSink *sink, const DeltaCreateOptions &options) {
    Blocks blocks(sink);
    auto *slots =
        static_cast<Index *>(blocks.take(sizeof(Index) * static_cast<uint64_t>(old_size + 1)));
    if (slots == nullptr) {
        return -1;
    }
    // Pieces pass through the work buffer a stretch at a time, so it need not hold
    // the longest one.
    const int64_t work_buffer_size = new_size < kWorkBufferBytes ? new_size + 1 : kWorkBufferBytes;
    auto *work_buffer =
        static_cast<uint8_t *>(blocks.take(static_cast<uint64_t>(work_buffer_size)));
    if (work_buffer == nullptr) {
        return -1;
    }
    // The tables in front of the suffix array: midpoint keys, prefix ranges, flags.
    const int64_t key_levels = key_levels_for(old_size);
    const auto nodes = static_cast<uint64_t>(key_nodes(key_levels));
    auto *keys = static_cast<uint64_t *>(
        blocks.take(9 * nodes + sizeof(Index) * static_cast<uint64_t>(kPrefixKeys + 1)));
    if (keys == nullptr) {
        return -1;
    }
    auto *ranges = reinterpret_cast<Index *>(keys + nodes);
    auto *full = reinterpret_cast<uint8_t *>(ranges + kPrefixKeys + 1);
    // The results kept ahead of the walk take at most a quarter of what the inputs
    // take, and no more than the new data's size leaves beside the tables, so that
    // the call, both inputs included, stays within 5 x old + 2 x new; but at least
    // 1 MiB, which small inputs need to share the work.
    const uint64_t beside = 9 * nodes + sizeof(Index) * static_cast<uint64_t>(kPrefixKeys + 1) +
                            static_cast<uint64_t>(work_buffer_size) + kAheadSlack;
    const uint64_t left =
        static_cast<uint64_t>(new_size) > beside ? static_cast<uint64_t>(new_size) - beside : 0;
    const uint64_t quarter =
        (static_cast<uint64_t>(old_size) + static_cast<uint64_t>(new_size)) / 4;
    const uint64_t ahead_cap = std::min(quarter, std::max(left, kAheadFloor));
    const typename SearchAhead<Index>::Shape shape = SearchAhead<Index>::shape_for(
        thread_count(options.threads), new_size, ahead_cap, options.ahead_chunk);
    // What the bound leaves for the run structures beside both inputs, the slots, the
    // tables, the work buffer, the results ahead at the most any thread count takes
    // and the host's room; from the sizes alone, so that the form they take depends
    // on the inputs alone.
    const uint64_t ahead_most =
        std::min(ahead_cap, SearchAhead<Index>::memory_bytes(
                                typename SearchAhead<Index>::Shape{63, 126, 65536})) +
        kAheadSlack;
    const uint64_t bound = ordinary_bound(old_size, new_size);
    const uint64_t held = static_cast<uint64_t>(old_size) + static_cast<uint64_t>(new_size) +
                          sizeof(Index) * static_cast<uint64_t>(old_size + 1) + beside +
                          ahead_most + host_room(new_size);
    const uint64_t runs_room = bound > held ? bound - held : 0;
    // Without memory for the results the walk searches alone.
    void *ahead_memory =
        shape.workers > 0 ? blocks.take(SearchAhead<Index>::memory_bytes(shape)) : nullptr;
    const SortShare share{thread_count(options.threads), 0, ahead_memory,
                          ahead_memory != nullptr ? SearchAhead<Index>::memory_bytes(shape) : 0};
    if (!sort_suffixes(&blocks, slots, old, old_size, options.control, share)) {
        return -1;
    }
    fill_prefix_ranges(ranges, old, old_size);

    WalkControl control{{nullptr, 0, walk_should_stop}, options.control, false};
    const DeltaJob job =
        delta_job_make(old, old_size, new_data, new_size, sink, nullptr, work_buffer,
                       work_buffer_size, options.max_part_length, &control.control);
    const SuffixTable<Index> table{old, old_size, slots, ranges, key_levels, keys, full};
    fill_midpoint_keys(table, keys, full, 1, 0, 0, old_size);
    const uint64_t budget = comparison_budget(old_size, new_size);
    if (ahead_memory == nullptr) {
        DefaultSearch<Index> search(job, table, &blocks, nullptr, options, runs_room, &control);
        return walk_new_data(job, search, close_record_fast);
    }
    // The workers hold back from work the walk may not use only well past the point
    // at which the walk would build the RunIndex, so that they never leave the walk
    // to search alone on data that does not need it.
    SearchAhead<Index> ahead(ahead_memory, job, table, shape, 2 * budget);
    DefaultSearch<Index> search(job, table, &blocks, &ahead, options, runs_room, &control);
    return walk_new_data(
        job, search, close_record_fast,
        [&](int64_t cursor, int64_t scored_end, int64_t prev_offset, KnownCycle *cycle) {
            return search.known_cycle(cursor, scored_end, prev_offset, cycle);
        });
}

} // namespace

int32_t create_fast(const uint8_t *old, int64_t old_size, const uint8_t *new_data, int64_t new_size,
                    DeltaSink *sink, const DeltaCreateOptions &options) {
    if (options.index_bytes == 0 && old_size + 1 <= int64_t{UINT32_MAX}) {
        return create_with<uint32_t>(old, old_size, new_data, new_size, sink, options);
    }
    return create_with<int64_t>(old, old_size, new_data, new_size, sink, options);
}

} // namespace quorva

extern "C" uint64_t delta_create_memory_most(int64_t old_size, int64_t new_size) {
    const int index_bytes = old_size + 1 <= int64_t{UINT32_MAX} ? 4 : 8;
    // The ordinary bound counts 4-byte slots and both inputs; wider slots add the
    // difference, and the full run structures, the largest form, come on top.
    const uint64_t ordinary =
        quorva::ordinary_bound(old_size, new_size) +
        static_cast<uint64_t>(index_bytes - 4) * static_cast<uint64_t>(old_size + 1) -
        static_cast<uint64_t>(old_size) - static_cast<uint64_t>(new_size);
    return ordinary + quorva::run_index_bytes(old_size, index_bytes);
}
