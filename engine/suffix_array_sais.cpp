// Suffix array construction by induced sorting. Each level sorts the LMS substrings
// of its text by inducing from bucket tails, names them, sorts the string of names
// (one level down, or directly when every name differs), and from the sorted LMS
// suffixes induces the order of all the others. A suffix's type is never stored: it
// follows from the characters and from where its slot lies in its bucket.
//
// With workers, the inducing scans stay in order on the caller's thread, which alone
// writes the slots and moves the bucket counters; a few workers read ahead of it what
// each slot holds and the characters it will look up, the cache misses that bound a
// scan alone. Every other pass is cut into parts for all threads: those whose items
// are independent (clearing, counting, mapping ranks back to positions, naming,
// moving blocks of slots), and those that find the LMS positions, where each part
// of the text starts from the type at its end, found first, and writes where the
// parts before it leave off, counted first when the order must be a single pass's.
// Whatever the workers do and however late, the array is the one the caller's
// thread would build alone.
#include "suffix_array.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "compiler_builtins.h"
#include "thread_team.h"

namespace quorva {
namespace {

// No position reaches the largest Index value, so it marks a free slot.
template <typename Index> constexpr Index kEmpty = std::numeric_limits<Index>::max();

// Slots that a level may use for its bucket counters.
template <typename Index> struct Spare {
    Index *slots;
    Index size;
};

// What one build shares across its levels: where memory comes from, whether to stop,
// and the workers that prepare the inducing scans.
struct Build {
    DeltaSink *memory;
    DeltaControl *control; // may be null
    ThreadTeam *team;      // null when the build runs alone
    void *scratch;         // the prepared entries of the scans' blocks
    uint64_t scratch_bytes;
    uint64_t shared_from; // levels of fewer slots are scanned alone
    bool stopped;

    // Asks the caller whether to stop, until once it has said so.
    bool should_stop() {
        if (!stopped && control != nullptr && control->should_stop != nullptr &&
            control->should_stop(control) != 0) {
            stopped = true;
        }
        return stopped;
    }
};

// A scan asks the caller whether to stop at every slot that is a multiple of this,
// a few milliseconds apart on large data; at the same slots alone or shared, so
// that the questions do not depend on the threads.
constexpr int kPollShift = 18;
constexpr uint64_t kPollMask = (uint64_t{1} << kPollShift) - 1;

// Slots are written whole and read whole by the workers, because a worker may read a
// slot while the caller's thread fills it.
template <typename Index> inline Index load_slot(const Index *slot) {
    return load_relaxed(slot);
}

template <typename Index> inline void store_slot(Index *slot, Index value) {
    store_relaxed(slot, value);
}

// A scan's write: atomic only while workers may read the slots.
template <bool kShared, typename Index> inline void put(Index *slot, Index value) {
    if (kShared) {
        store_slot(slot, value);
    } else {
        *slot = value;
    }
}

// A text of m characters below alphabet, followed by a virtual sentinel smaller than
// every character, and its m + 1 slots; slot 0 is the sentinel's.
template <typename Char, typename Index> struct Level {
    const Char *s;
    Index m;
    Index alphabet;
    Index *sa;
    Index *counts; // occurrences of each character, or null to recount into bucket
    Index *bucket; // moving bucket heads or tails
};

template <typename Char, typename Index>
void count_into(const Level<Char, Index> &level, Index *out) {
    std::fill(out, out + level.alphabet, Index{0});
    for (Index i = 0; i < level.m; ++i) {
        ++out[level.s[i]];
    }
}

// bucket[c] becomes the first slot of character c (heads) or one past its last
// (tails). Without counts, bucket is counted into first and read before written.
template <typename Char, typename Index>
void set_buckets(const Level<Char, Index> &level, bool tails) {
    if (level.counts == nullptr) {
        count_into(level, level.bucket);
    }
    const Index *counts = level.counts != nullptr ? level.counts : level.bucket;
    Index sum = 1;
    for (Index c = 0; c < level.alphabet; ++c) {
        const Index count = counts[c];
        if (tails) {
            sum += count;
            level.bucket[c] = sum;
        } else {
            level.bucket[c] = sum;
            sum += count;
        }
    }
}

// Calls visit(p) for every LMS position p (S-type, after an L-type one) in
// [begin, end) from the last to the first. end_is_s is the type of position end when
// end < m; position m - 1 is L-type, being greater than the sentinel.
template <typename Char, typename Index, typename Visit>
void for_each_lms_in(const Char *s, Index m, Index begin, Index end, bool end_is_s, Visit visit) {
    if (m < 2 || begin >= end) {
        return;
    }
    // i is the position whose type next_is_s holds; neither m - 1 nor end is visited.
    Index i = end == m ? m - 1 : end;
    bool next_is_s = end == m ? false : end_is_s;
    if (i > 0 && end < m) {
        --i;
        next_is_s = s[i] < s[i + 1] || (s[i] == s[i + 1] && next_is_s);
    }
    // Whether a position is LMS follows no pattern that a branch could predict:
    // the positions found are listed without one, and visited a batch at a time.
    constexpr int kBatch = 64;
    Index found[kBatch];
    int count = 0;
    const Index low = begin > 0 ? begin - 1 : 0;
    while (i > low) {
        --i;
        const bool is_s = (s[i] < s[i + 1]) | ((s[i] == s[i + 1]) & next_is_s);
        found[count] = i + 1;
        count += static_cast<int>(!is_s & next_is_s);
        next_is_s = is_s;
        if (count == kBatch) {
            for (int k = 0; k < kBatch; ++k) {
                visit(found[k]);
            }
            count = 0;
        }
    }
    for (int k = 0; k < count; ++k) {
        visit(found[k]);
    }
}

// Calls visit(p) for every LMS position p < m from the last to the first.
template <typename Char, typename Index, typename Visit>
void for_each_lms_backward(const Char *s, Index m, Visit visit) {
    for_each_lms_in(s, m, Index{0}, m, false, visit);
}

// Slots ahead of the inducing scans whose text is fetched early.
constexpr int kPrefetchDistance = 32;

// Asks for the character before the suffix in slot i, when that slot holds one.
template <typename Char, typename Index>
inline void prefetch_before(const Level<Char, Index> &level, Index i) {
    if (i > level.m) {
        return;
    }
    const uint64_t j = static_cast<uint64_t>(level.sa[i]);
    if (j - 1 < static_cast<uint64_t>(level.m)) {
        prefetch(level.s + (j - 1));
    }
}

// Asks for the bucket counter of the character before the suffix in slot i, whose
// text prefetch_before asked for earlier. Only the names' buckets need it: the 256 of
// the bytes stay in cache.
template <typename Char, typename Index>
inline void prefetch_bucket(const Level<Char, Index> &level, Index i) {
    if (sizeof(Char) == 1 || i > level.m) {
        return;
    }
    const uint64_t j = static_cast<uint64_t>(level.sa[i]);
    if (j - 1 < static_cast<uint64_t>(level.m)) {
        prefetch(level.bucket + level.s[j - 1]);
    }
}

// Left to right, puts each L-type j - 1 after a placed j at the head of its bucket.
// Only LMS and L-type suffixes are placed while this runs, and after either of
// those j - 1 is L-type exactly when its character is not the smaller.
struct InduceL {
    static constexpr bool kBackward = false;

    template <typename Char, typename Index> struct State {
        Index *sa;
        Index *bucket;

        // One slot: j read from slot i, and the characters at j - 1 and j. Shared
        // says whether workers may be reading the slots meanwhile.
        template <bool kShared> void visit(Index i, Index j, Char before, Char at) {
            (void)i;
            if (before >= at) {
                put<kShared>(sa + bucket[before]++, j - 1);
            }
        }
    };

    template <typename Char, typename Index> static void begin(const Level<Char, Index> &level) {
        set_buckets(level, false);
        store_slot(level.sa + level.bucket[level.s[level.m - 1]]++, level.m - 1);
    }
};

// Right to left, puts each S-type j - 1 at the tail of its bucket. j - 1 is S-type
// when its character is smaller, or equal and j is S-type; and j is S-type exactly
// when its slot lies at or past its bucket's tail, because the scan reaches an S-type
// slot of a bucket only after writing it. On return bucket[c] is the first S-type
// slot of character c.
//
// With gather_lms, each LMS suffix met (S-type after an L-type one) is also written
// to the top of sa, behind the scan and above anything it still writes, so that on
// return the last of the returned number of slots hold them in sorted order.
struct InduceS {
    static constexpr bool kBackward = true;

    template <typename Char, typename Index> struct State {
        Index *sa;
        Index *bucket;
        bool gather_lms;
        Index top;

        template <bool kShared> void visit(Index i, Index j, Char before, Char at) {
            if (before < at || (before == at && i >= bucket[at])) {
                put<kShared>(sa + --bucket[before], j - 1);
            } else if (gather_lms && before > at && i >= bucket[at]) {
                put<kShared>(sa + top--, j);
            }
        }
    };

    template <typename Char, typename Index> static void begin(const Level<Char, Index> &level) {
        set_buckets(level, true);
    }
};

// The scan of slots 1 to m (from the top when backward) on the caller's thread
// alone, asking the caller whether to stop every so often.
template <typename Scan, typename Char, typename Index, typename State>
bool scan_alone(const Level<Char, Index> &level, State &state, Build &build) {
    const Char *s = level.s;
    const Index *sa = level.sa;
    const Index m = level.m;
    if constexpr (Scan::kBackward) {
        for (Index i = m; i > 0; --i) {
            if ((static_cast<uint64_t>(i) & kPollMask) == 0 && build.should_stop()) {
                return false;
            }
            if (i > Index{2 * kPrefetchDistance}) {
                prefetch_before(level, i - Index{2 * kPrefetchDistance});
                prefetch_bucket(level, i - Index{kPrefetchDistance});
            }
            const Index j = sa[i];
            if (j != kEmpty<Index> && j != 0) {
                state.template visit<false>(i, j, s[j - 1], s[j]);
            }
        }
    } else {
        for (Index i = 1; i <= m; ++i) {
            if ((static_cast<uint64_t>(i) & kPollMask) == 0 && build.should_stop()) {
                return false;
            }
            prefetch_before(level, i + Index{2 * kPrefetchDistance});
            prefetch_bucket(level, i + Index{kPrefetchDistance});
            const Index j = sa[i];
            if (j != kEmpty<Index> && j != 0) {
                state.template visit<false>(i, j, s[j - 1], s[j]);
            }
        }
    }
    return true;
}

// What a worker reads ahead for one slot of a scan: the slot's content as it was
// then, and the two characters that the scan looks up for it, which cost a cache
// miss each on large data. The scan uses them only if the slot still holds j.
template <typename Char, typename Index> struct Prepared {
    Index j;
    Char before;
    Char at;
};

// The blocks of a scan shared with the workers. Each worker takes the next block not
// yet taken and prepares it into a ring of buffers, once the caller's thread has
// finished the block that held its buffer before and that block's preparer is done
// with it. The caller's thread scans each block in turn: with its prepared entries
// when they are ready, and else on its own, so that a worker that the system holds
// back never holds back the scan. Slots that the scan fills after a worker read them
// show as a changed j and are looked up afresh, so the result is the scan's alone.
template <typename Char, typename Index> struct Pipeline {
    static constexpr uint64_t kMostBuffers = 16;

    const Level<Char, Index> *level;
    bool backward;
    int32_t workers;
    Index block;                               // slots per block
    uint64_t blocks;                           // blocks covering slots 1 to m
    uint64_t buffers;                          // in the ring
    Prepared<Char, Index> *entries;            // buffers * block
    std::atomic<uint64_t> ready[kMostBuffers]; // 1 + the block last prepared in a buffer
    std::atomic<uint64_t> taken{0};            // blocks handed to workers
    std::atomic<uint64_t> finished{0};         // blocks the scan is done with
    std::atomic<bool> abandoned{false};

    // Slots [first, first + count) of block k.
    void range(uint64_t k, Index *first, Index *count) const {
        const uint64_t start = k * static_cast<uint64_t>(block);
        const uint64_t left = static_cast<uint64_t>(level->m) - start;
        *count = static_cast<Index>(std::min<uint64_t>(left, block));
        *first = backward ? static_cast<Index>(left - *count + 1) : static_cast<Index>(start + 1);
    }

    Prepared<Char, Index> *buffer(uint64_t k) const {
        return entries + (k % buffers) * static_cast<uint64_t>(block);
    }

    // A few workers keep up with the scan, whose own work bounds its speed; more
    // would only wait for buffers, taking the processor from other work.
    static constexpr int32_t kMostPreparers = 4;

    static void prepare(void *context, int32_t worker) {
        auto *pipeline = static_cast<Pipeline *>(context);
        if (worker < kMostPreparers) {
            pipeline->prepare_blocks();
        }
    }

    void prepare_blocks() {
        const Char *s = level->s;
        const Index *sa = level->sa;
        for (;;) {
            const uint64_t k = taken.fetch_add(1, std::memory_order_relaxed);
            if (k >= blocks) {
                return;
            }
            std::atomic<uint64_t> &done = ready[k % buffers];
            wait_until([&] {
                return abandoned.load(std::memory_order_relaxed) ||
                       ((k < buffers || done.load(std::memory_order_acquire) == k - buffers + 1) &&
                        k < finished.load(std::memory_order_acquire) + buffers);
            });
            if (abandoned.load(std::memory_order_relaxed)) {
                return;
            }
            Index first;
            Index count;
            range(k, &first, &count);
            Prepared<Char, Index> *out = buffer(k);
            for (Index n = 0; n < count; ++n) {
                // A block the scan has passed meanwhile is of no more use.
                if ((n & 1023) == 0 && finished.load(std::memory_order_relaxed) > k) {
                    break;
                }
                if (n + Index{kPrefetchDistance} < count) {
                    const uint64_t ahead =
                        static_cast<uint64_t>(load_slot(sa + first + n + Index{kPrefetchDistance}));
                    if (ahead - 1 < static_cast<uint64_t>(level->m)) {
                        prefetch(s + (ahead - 1));
                    }
                }
                const Index j = load_slot(sa + first + n);
                Prepared<Char, Index> &entry = out[n];
                entry.j = j;
                if (j != kEmpty<Index> && j != 0) {
                    entry.before = s[j - 1];
                    entry.at = s[j];
                } else {
                    entry.before = 0;
                    entry.at = 0;
                }
            }
            done.store(k + 1, std::memory_order_release);
        }
    }
};

// Blocks of at most this many slots; smaller ones keep the workers' reads close
// behind the scan, so that fewer slots change after being read.
constexpr uint64_t kMostBlockSlots = 1 << 12;
constexpr uint64_t kLeastBlockSlots = 1 << 8;
// Buffers in the ring: two a worker, but at most Pipeline::kMostBuffers, so that the
// workers read only a little ahead of the scan, which then finds their entries in
// cache and few slots filled since they were read; a handful of workers keeps up.
constexpr uint64_t kBuffersPerWorker = 2;

// Data and levels smaller than this are sorted alone: the workers would not pay for
// their rounds.
constexpr uint64_t kLeastSharedSlots = uint64_t{1} << 20;

// One block of a shared scan, slots [first, first + count), without prepared entries.
template <typename Scan, typename Char, typename Index, typename State>
void scan_block_alone(const Level<Char, Index> &level, State &state, Index first, Index count) {
    const Char *s = level.s;
    const Index *sa = level.sa;
    for (Index step = 0; step < count; ++step) {
        const Index i = Scan::kBackward ? first + count - 1 - step : first + step;
        if (Scan::kBackward) {
            if (i > Index{2 * kPrefetchDistance}) {
                prefetch_before(level, i - Index{2 * kPrefetchDistance});
                prefetch_bucket(level, i - Index{kPrefetchDistance});
            }
        } else {
            prefetch_before(level, i + Index{2 * kPrefetchDistance});
            prefetch_bucket(level, i + Index{kPrefetchDistance});
        }
        const Index j = sa[i];
        if (j != kEmpty<Index> && j != 0) {
            state.template visit<true>(i, j, s[j - 1], s[j]);
        }
    }
}

// The scan with the workers reading ahead, where the scratch holds their blocks.
// Returns false for a stop, after the workers have left the scan.
template <typename Scan, typename Char, typename Index, typename State>
bool scan_shared(const Level<Char, Index> &level, State &state, Build &build, bool *shared) {
    *shared = false;
    if (build.team == nullptr || static_cast<uint64_t>(level.m) < build.shared_from) {
        return true;
    }
    const int32_t workers = std::min(build.team->workers(), Pipeline<Char, Index>::kMostPreparers);
    const uint64_t buffers = std::min<uint64_t>(kBuffersPerWorker * static_cast<uint64_t>(workers),
                                                Pipeline<Char, Index>::kMostBuffers);
    // Every worker gets a few blocks even on a small level.
    const uint64_t block = std::min(
        {kMostBlockSlots, build.scratch_bytes / (buffers * sizeof(Prepared<Char, Index>)),
         std::max<uint64_t>(kLeastBlockSlots, static_cast<uint64_t>(level.m) / (4 * buffers))});
    if (block < kLeastBlockSlots) {
        return true;
    }
    *shared = true;
    Pipeline<Char, Index> pipeline;
    pipeline.level = &level;
    pipeline.backward = Scan::kBackward;
    pipeline.workers = workers;
    pipeline.block = static_cast<Index>(block);
    pipeline.blocks = (static_cast<uint64_t>(level.m) + block - 1) / block;
    pipeline.buffers = buffers;
    pipeline.entries = static_cast<Prepared<Char, Index> *>(build.scratch);
    for (uint64_t b = 0; b < buffers; ++b) {
        pipeline.ready[b].store(0, std::memory_order_relaxed);
    }
    build.team->post(Pipeline<Char, Index>::prepare, &pipeline);

    const Char *s = level.s;
    const Index *sa = level.sa;
    for (uint64_t k = 0; k < pipeline.blocks; ++k) {
        Index first;
        Index count;
        pipeline.range(k, &first, &count);
        // Blocks are shorter than the distance between two polls.
        const uint64_t polls = (static_cast<uint64_t>(first + count - 1) >> kPollShift) -
                               (static_cast<uint64_t>(first - 1) >> kPollShift);
        if (polls > 0 && build.should_stop()) {
            pipeline.abandoned.store(true, std::memory_order_relaxed);
            build.team->wait();
            return false;
        }
        if (pipeline.ready[k % buffers].load(std::memory_order_acquire) != k + 1) {
            scan_block_alone<Scan>(level, state, first, count);
            pipeline.finished.store(k + 1, std::memory_order_release);
            continue;
        }
        const Prepared<Char, Index> *in = pipeline.buffer(k);
        for (Index step = 0; step < count; ++step) {
            const Index n = Scan::kBackward ? count - 1 - step : step;
            if (sizeof(Char) > 1) {
                // The names' counters are too many to stay in cache.
                if (Scan::kBackward ? n >= Index{kPrefetchDistance}
                                    : n + Index{kPrefetchDistance} < count) {
                    const Prepared<Char, Index> &ahead =
                        in[Scan::kBackward ? n - Index{kPrefetchDistance}
                                           : n + Index{kPrefetchDistance}];
                    prefetch(level.bucket + ahead.before);
                    prefetch(level.bucket + ahead.at);
                }
            }
            const Index i = first + n;
            const Index j = sa[i];
            if (j == kEmpty<Index> || j == 0) {
                continue;
            }
            const Prepared<Char, Index> &entry = in[n];
            if (entry.j == j) {
                state.template visit<true>(i, j, entry.before, entry.at);
            } else {
                state.template visit<true>(i, j, s[j - 1], s[j]);
            }
        }
        pipeline.finished.store(k + 1, std::memory_order_release);
    }
    build.team->wait();
    return true;
}

template <typename Scan, typename Char, typename Index, typename State>
bool scan(const Level<Char, Index> &level, State &state, Build &build) {
    if (build.should_stop()) {
        return false;
    }
    bool shared;
    if (!scan_shared<Scan>(level, state, build, &shared)) {
        return false;
    }
    return shared || scan_alone<Scan>(level, state, build);
}

template <typename Char, typename Index>
bool induce_l(const Level<Char, Index> &level, Build &build) {
    InduceL::begin(level);
    InduceL::State<Char, Index> state{level.sa, level.bucket};
    return scan<InduceL>(level, state, build);
}

// On success *gathered is the number of LMS suffixes gathered at the top.
template <typename Char, typename Index>
bool induce_s(const Level<Char, Index> &level, bool gather_lms, Build &build, Index *gathered) {
    InduceS::begin(level);
    InduceS::State<Char, Index> state{level.sa, level.bucket, gather_lms, level.m};
    if (!scan<InduceS>(level, state, build)) {
        return false;
    }
    *gathered = level.m - state.top;
    return true;
}

template <typename Char, typename Index>
bool sort_level(const Level<Char, Index> &level, Spare<Index> spare, Build &build);

// Sorts the string of names r (n1 of them, below alphabet) into sa (n1 + 1 slots),
// with its counters in spare when they fit there.
template <typename Index>
bool sort_names(const Index *r, Index n1, Index alphabet, Index *sa, Spare<Index> spare,
                Build &build) {
    Level<Index, Index> level{r, n1, alphabet, sa, nullptr, nullptr};
    void *held = nullptr;
    if (spare.size / 2 >= alphabet) {
        level.counts = spare.slots;
        level.bucket = spare.slots + alphabet;
        count_into(level, level.counts);
    } else if (spare.size >= alphabet) {
        level.bucket = spare.slots;
    } else {
        held = build.memory->alloc(static_cast<uint64_t>(alphabet) * sizeof(Index));
        if (held == nullptr) {
            return false;
        }
        level.bucket = static_cast<Index *>(held);
    }
    // The level below may use a taken block too: this level recounts after it.
    const Spare<Index> below =
        held != nullptr && alphabet > spare.size ? Spare<Index>{level.bucket, alphabet} : spare;
    const bool sorted = sort_level(level, below, build);
    if (held != nullptr) {
        build.memory->release(held);
    }
    return sorted;
}

// Parts that work over count items is cut into: a few for each thread, the caller's
// included, so that a thread the system holds back leaves the others parts to take;
// or one alone when the build has no workers or count is below what sharing pays
// for. At most kMostParts.
constexpr int32_t kMostParts = 256;
constexpr int32_t kPartsPerThread = 8;

int32_t parts_for(const Build &build, uint64_t count) {
    if (build.team == nullptr || count < build.shared_from) {
        return 1;
    }
    return std::min(kMostParts, kPartsPerThread * (build.team->workers() + 1));
}

// Whether a pass that takes two passes over its items when shared out pays: on a few
// threads the second pass takes back what sharing the first one gave.
constexpr int32_t kLeastThreadsForTwoPasses = 4;

bool two_passes_pay(const Build &build) {
    return build.team != nullptr && build.team->workers() + 1 >= kLeastThreadsForTwoPasses;
}

// The first item of a part: count * part / parts, without overflow since parts is
// small.
uint64_t part_begin(uint64_t count, int32_t part, int32_t parts) {
    const uint64_t p = static_cast<uint64_t>(part);
    const uint64_t n = static_cast<uint64_t>(parts);
    return count / n * p + count % n * p / n;
}

// Runs work(part, begin, end) over the parts_for(build, count) parts of [0, count),
// each thread taking the next part left, and returns once all are done.
template <typename Work> void run_in_parts(Build &build, uint64_t count, Work &work) {
    struct Parts {
        Work *work;
        uint64_t count;
        int32_t parts;
        std::atomic<int32_t> next{0};
        void run() {
            for (int32_t part; (part = next.fetch_add(1, std::memory_order_relaxed)) < parts;) {
                (*work)(part, part_begin(count, part, parts), part_begin(count, part + 1, parts));
            }
        }
        static void run_worker(void *context, int32_t) {
            static_cast<Parts *>(context)->run();
        }
    } parts;
    parts.work = &work;
    parts.count = count;
    parts.parts = parts_for(build, count);
    if (parts.parts == 1) {
        parts.run();
        return;
    }
    build.team->post(Parts::run_worker, &parts);
    parts.run();
    build.team->wait();
}

// Marks count slots free.
template <typename Index> void fill_empty(Build &build, Index *slots, Index count) {
    auto fill = [&](int32_t, uint64_t begin, uint64_t end) {
        std::fill(slots + begin, slots + end, kEmpty<Index>);
    };
    run_in_parts(build, static_cast<uint64_t>(count), fill);
}

// A level's text cut into the parts of parts_for(build, m), each of which finds its
// LMS positions apart from the others once it knows the type of the position where
// it ends.
struct LmsParts {
    int32_t parts;
    bool end_is_s[kMostParts]; // the type of each part's end, but the last's (m)
};

// Types at the parts' ends, from the last part to the first: a position's type is
// that of the first one after it whose character differs from the next, and inside
// a run of equal characters that reaches the next part's end it is that end's type.
// Each run is read once in all, so this costs a pass over the runs at most.
template <typename Char, typename Index> LmsParts lms_parts(const Char *s, Index m, int32_t parts) {
    LmsParts out;
    out.parts = parts;
    const uint64_t count = static_cast<uint64_t>(m);
    for (int32_t part = parts - 1; part-- > 0;) {
        const Index end = static_cast<Index>(part_begin(count, part + 1, parts));
        const Index next_end = static_cast<Index>(part_begin(count, part + 2, parts));
        if (part + 1 < parts - 1 && next_end == end) {
            out.end_is_s[part] = out.end_is_s[part + 1];
            continue;
        }
        Index i = end;
        for (;;) {
            if (i + 1 >= m) {
                out.end_is_s[part] = false; // the run reaches m - 1, L-type
                break;
            }
            if (s[i] != s[i + 1]) {
                out.end_is_s[part] = s[i] < s[i + 1];
                break;
            }
            ++i;
            if (i == next_end) {
                out.end_is_s[part] = out.end_is_s[part + 1];
                break;
            }
        }
    }
    return out;
}

// Calls visit(p) for the LMS positions of part, [begin, end), from the last to the
// first.
template <typename Char, typename Index, typename Visit>
void for_each_lms_of_part(const Char *s, Index m, const LmsParts &lms, int32_t part, uint64_t begin,
                          uint64_t end, Visit visit) {
    for_each_lms_in(s, m, static_cast<Index>(begin), static_cast<Index>(end),
                    part + 1 < lms.parts && lms.end_is_s[part], visit);
}

// How many LMS positions each part of lms holds, into count.
template <typename Char, typename Index>
void count_lms(const Level<Char, Index> &level, Build &build, const LmsParts &lms, Index *count) {
    auto count_part = [&](int32_t part, uint64_t begin, uint64_t end) {
        Index n = 0;
        for_each_lms_of_part(level.s, level.m, lms, part, begin, end, [&](Index) { ++n; });
        count[part] = n;
    };
    run_in_parts(build, static_cast<uint64_t>(level.m), count_part);
}

// place_lms on a level of names, whose counters are too many to share out by part:
// every part takes its slots from the bucket counters at once, one at a time. The
// order of the LMS suffixes within a bucket then depends on the threads, but it
// does not matter: it only decides the order of equal LMS substrings among
// themselves, which get the same name.
template <typename Char, typename Index>
Index place_lms_at_once(const Level<Char, Index> &level, Build &build) {
    const Char *s = level.s;
    const Index m = level.m;
    Index *sa = level.sa;
    const LmsParts lms = lms_parts(s, m, parts_for(build, static_cast<uint64_t>(m)));
    Index placed[kMostParts];
    auto place_part = [&](int32_t part, uint64_t begin, uint64_t end) {
        Index n = 0;
        for_each_lms_of_part(s, m, lms, part, begin, end, [&](Index p) {
            sa[fetch_decrement_relaxed(level.bucket + s[p]) - 1] = p;
            ++n;
        });
        placed[part] = n;
    };
    run_in_parts(build, static_cast<uint64_t>(m), place_part);
    Index n1 = 0;
    for (int32_t part = 0; part < lms.parts; ++part) {
        n1 += placed[part];
    }
    return n1;
}

// Puts every LMS position at the tail of its bucket into slots marked free, and
// returns how many; alone, the last one highest. With several parts on a byte level
// whose counters fit the scratch, on threads enough for two passes, each part counts
// its positions per byte, and then places them from its share of each bucket's tail,
// below the shares of the parts after it, so that the order is the one of a single
// pass. A level of names shared out takes place_lms_at_once.
template <typename Char, typename Index>
Index place_lms(const Level<Char, Index> &level, Build &build) {
    const Char *s = level.s;
    const Index m = level.m;
    Index *sa = level.sa;
    set_buckets(level, true);
    if (sizeof(Char) > 1 && parts_for(build, static_cast<uint64_t>(m)) > 1) {
        return place_lms_at_once(level, build);
    }
    const int32_t parts = two_passes_pay(build) ? parts_for(build, static_cast<uint64_t>(m)) : 1;
    const uint64_t table_bytes = static_cast<uint64_t>(parts) * 256 * sizeof(Index);
    if (sizeof(Char) > 1 || parts == 1 || table_bytes > build.scratch_bytes) {
        Index n1 = 0;
        for_each_lms_backward(s, m, [&](Index p) {
            sa[--level.bucket[s[p]]] = p;
            ++n1;
        });
        return n1;
    }
    const LmsParts lms = lms_parts(s, m, parts);
    Index *next = static_cast<Index *>(build.scratch); // parts x 256
    auto count_part = [&](int32_t part, uint64_t begin, uint64_t end) {
        Index *counts = next + static_cast<uint64_t>(part) * 256;
        std::fill(counts, counts + 256, Index{0});
        for_each_lms_of_part(s, m, lms, part, begin, end, [&](Index p) { ++counts[s[p]]; });
    };
    run_in_parts(build, static_cast<uint64_t>(m), count_part);
    Index n1 = 0;
    for (int c = 0; c < 256; ++c) {
        Index tail = level.bucket[c];
        for (int32_t part = parts; part-- > 0;) {
            Index &entry = next[static_cast<uint64_t>(part) * 256 + static_cast<uint64_t>(c)];
            const Index count = entry;
            entry = tail;
            tail -= count;
            n1 += count;
        }
        level.bucket[c] = tail;
    }
    auto place_part = [&](int32_t part, uint64_t begin, uint64_t end) {
        Index *tails = next + static_cast<uint64_t>(part) * 256;
        for_each_lms_of_part(s, m, lms, part, begin, end, [&](Index p) { sa[--tails[s[p]]] = p; });
    };
    run_in_parts(build, static_cast<uint64_t>(m), place_part);
    return n1;
}

// Moves the n1 names among the free slots of sa[n1 .. m] to the last n1 slots, in
// the order they lie. With several parts, each counts its names, then copies them
// to its place in sa[0 .. n1 - 1], which the names no longer need, and from there
// they are copied up: neither copy overlaps its source.
template <typename Index> void gather_names(Build &build, Index *sa, Index m, Index n1) {
    const uint64_t slots = static_cast<uint64_t>(m + 1 - n1);
    const int32_t parts = two_passes_pay(build) ? parts_for(build, slots) : 1;
    if (parts == 1) {
        Index write = m;
        for (Index i = m + 1; i-- > n1;) {
            if (sa[i] != kEmpty<Index>) {
                sa[write--] = sa[i];
            }
        }
        return;
    }
    Index *from = sa + n1;
    Index first[kMostParts];
    auto count_part = [&](int32_t part, uint64_t begin, uint64_t end) {
        Index n = 0;
        for (uint64_t i = begin; i < end; ++i) {
            n += from[i] != kEmpty<Index> ? 1 : 0;
        }
        first[part] = n;
    };
    run_in_parts(build, slots, count_part);
    Index sum = 0;
    for (int32_t part = 0; part < parts; ++part) {
        const Index n = first[part];
        first[part] = sum;
        sum += n;
    }
    auto copy_part = [&](int32_t part, uint64_t begin, uint64_t end) {
        Index write = first[part];
        for (uint64_t i = begin; i < end; ++i) {
            if (from[i] != kEmpty<Index>) {
                sa[write++] = from[i];
            }
        }
    };
    run_in_parts(build, slots, copy_part);
    Index *to = sa + (m + 1 - n1);
    auto move_up = [&](int32_t, uint64_t begin, uint64_t end) {
        std::memcpy(to + begin, sa + begin, static_cast<size_t>(end - begin) * sizeof(Index));
    };
    run_in_parts(build, static_cast<uint64_t>(n1), move_up);
}

// Whether the length characters from p and from q, both within the text's m, are the
// same. Most LMS substrings are a few bytes long, too short for a call to memcmp to
// pay: bytes are compared a word at a time, the last word of a long substring being
// the one that ends where it ends, and a short one's word read on past its end,
// inside the text, with the bytes beyond it masked off.
template <typename Char, typename Index>
inline bool same_chars(const Char *s, Index m, Index p, Index q, Index length) {
    if constexpr (sizeof(Char) == 1) {
        const auto word_at = [&](Index at) {
            uint64_t word;
            std::memcpy(&word, s + at, sizeof word);
            return word;
        };
        if (length >= 8) {
            for (Index at = 0; at + 8 < length; at += 8) {
                if (word_at(p + at) != word_at(q + at)) {
                    return false;
                }
            }
            return word_at(p + length - 8) == word_at(q + length - 8);
        }
        if (kLittleEndian && p + 8 <= m && q + 8 <= m) {
            const uint64_t mask = (uint64_t{1} << (8 * length)) - 1;
            return ((word_at(p) ^ word_at(q)) & mask) == 0;
        }
        return std::memcmp(s + p, s + q, static_cast<size_t>(length)) == 0;
    } else {
        (void)m;
        for (Index at = 0; at < length; ++at) {
            if (s[p + at] != s[q + at]) {
                return false;
            }
        }
        return true;
    }
}

// Gives each sorted LMS substring (their positions in sa[0 .. n1 - 1]) a name, equal
// for equal substrings and rising with their order, and leaves the names in text
// order in the last n1 slots. Returns the number of names.
//
// The comparisons, a cache miss or two each, are shared out in runs of the sorted
// order. Each run names its substrings from 0, counting the first as new unless it
// equals the one before the run, whose length is read before any run overwrites it;
// then every run but the first adds the new names of the runs before it.
template <typename Char, typename Index>
Index name_lms_substrings(const Level<Char, Index> &level, Index n1, Build &build) {
    const Char *s = level.s;
    const Index m = level.m;
    Index *sa = level.sa;
    // LMS positions lie at least two apart, so p / 2 gives each its own slot; the
    // substring from p runs to the next LMS position, the last one to the sentinel.
    fill_empty(build, sa + n1, m + 1 - n1);
    const int32_t text_parts = parts_for(build, static_cast<uint64_t>(m));
    if (text_parts == 1) {
        Index next = m;
        for_each_lms_backward(s, m, [&](Index p) {
            sa[n1 + p / 2] = next - p + 1;
            next = p;
        });
    } else {
        // Each part writes the lengths of its substrings but the last, which ends in
        // the first substring of a later part, and is written after them all.
        const LmsParts lms = lms_parts(s, m, text_parts);
        Index lowest[kMostParts];
        Index highest[kMostParts];
        auto write_lengths = [&](int32_t part, uint64_t begin, uint64_t end) {
            Index next = kEmpty<Index>;
            Index high = kEmpty<Index>;
            for_each_lms_of_part(s, m, lms, part, begin, end, [&](Index p) {
                if (next == kEmpty<Index>) {
                    high = p;
                } else {
                    sa[n1 + p / 2] = next - p + 1;
                }
                next = p;
            });
            lowest[part] = next;
            highest[part] = high;
        };
        run_in_parts(build, static_cast<uint64_t>(m), write_lengths);
        Index next = m;
        for (int32_t part = text_parts; part-- > 0;) {
            if (highest[part] != kEmpty<Index>) {
                sa[n1 + highest[part] / 2] = next - highest[part] + 1;
                next = lowest[part];
            }
        }
    }
    // Equal characters over the same length mean equal types too, since both end on
    // an S-type position; the substring with the sentinel equals no other.
    Index length_before[kMostParts];
    Index new_names[kMostParts];
    auto name_run = [&](int32_t part, uint64_t begin, uint64_t end) {
        Index names = 0;
        Index previous = begin > 0 ? sa[begin - 1] : 0;
        Index previous_length = begin > 0 ? length_before[part] : 0;
        for (Index k = static_cast<Index>(begin); k < static_cast<Index>(end); ++k) {
            if (k + Index{kPrefetchDistance} < static_cast<Index>(end)) {
                const Index ahead = sa[k + Index{kPrefetchDistance}];
                prefetch(sa + n1 + ahead / 2);
                prefetch(s + ahead);
            }
            const Index p = sa[k];
            const Index length = sa[n1 + p / 2];
            const bool same = k > 0 && length == previous_length && p + length <= m &&
                              previous + length <= m && same_chars(s, m, p, previous, length);
            if (!same) {
                ++names;
            }
            // One below the run's first name when its first substring is not new:
            // the base added later brings it to the name of the one before.
            sa[n1 + p / 2] = names - 1;
            previous = p;
            previous_length = length;
        }
        new_names[part] = names;
    };
    // The lengths before each run, read before any run writes a name.
    const int32_t parts = parts_for(build, static_cast<uint64_t>(n1));
    for (int32_t part = 1; part < parts; ++part) {
        const uint64_t begin = part_begin(static_cast<uint64_t>(n1), part, parts);
        length_before[part] = begin > 0 ? sa[n1 + sa[begin - 1] / 2] : 0;
    }
    run_in_parts(build, static_cast<uint64_t>(n1), name_run);
    Index names = 0;
    Index base[kMostParts];
    for (int32_t part = 0; part < parts; ++part) {
        base[part] = names;
        names += new_names[part];
    }
    if (parts > 1) {
        auto add_base = [&](int32_t part, uint64_t begin, uint64_t end) {
            if (part == 0) {
                return;
            }
            const Index add = base[part];
            for (Index k = static_cast<Index>(begin); k < static_cast<Index>(end); ++k) {
                if (k + Index{kPrefetchDistance} < static_cast<Index>(end)) {
                    prefetch(sa + n1 + sa[k + Index{kPrefetchDistance}] / 2);
                }
                sa[n1 + sa[k] / 2] += add;
            }
        };
        run_in_parts(build, static_cast<uint64_t>(n1), add_base);
    }
    gather_names(build, sa, m, n1);
    return names;
}

// Writes the level's n1 LMS positions in text order to r.
template <typename Char, typename Index>
void list_lms(const Level<Char, Index> &level, Index n1, Build &build, Index *r) {
    const Char *s = level.s;
    const Index m = level.m;
    const int32_t parts = two_passes_pay(build) ? parts_for(build, static_cast<uint64_t>(m)) : 1;
    if (parts == 1) {
        Index k = n1;
        for_each_lms_backward(s, m, [&](Index p) { r[--k] = p; });
        return;
    }
    const LmsParts lms = lms_parts(s, m, parts);
    Index end_of[kMostParts];
    count_lms(level, build, lms, end_of);
    Index sum = 0;
    for (int32_t part = 0; part < parts; ++part) {
        sum += end_of[part];
        end_of[part] = sum;
    }
    auto write_part = [&](int32_t part, uint64_t begin, uint64_t end) {
        Index k = end_of[part];
        for_each_lms_of_part(s, m, lms, part, begin, end, [&](Index p) { r[--k] = p; });
    };
    run_in_parts(build, static_cast<uint64_t>(m), write_part);
}

// Moves the sorted LMS suffixes in sa[1 .. n1] to their bucket tails, in order, and
// marks every other slot of sa[1 .. m] free. Placing from the greatest, each lands at
// or past its own slot. On a byte level the suffixes of each byte lie together and
// move as one block, from the greatest byte down, without looking up each one's
// byte, and the slots between the blocks are then marked free, on every thread
// when shared.
template <typename Char, typename Index>
void to_bucket_tails(const Level<Char, Index> &level, Index n1, Build &build) {
    const Char *s = level.s;
    const Index m = level.m;
    Index *sa = level.sa;
    set_buckets(level, true);
    if (sizeof(Char) > 1) {
        fill_empty(build, sa + n1 + 1, m - n1);
        for (Index i = n1; i > 0; --i) {
            if (i > Index{kPrefetchDistance}) {
                prefetch(s + sa[i - Index{kPrefetchDistance}]);
            }
            const Index j = sa[i];
            sa[i] = kEmpty<Index>;
            sa[--level.bucket[s[j]]] = j;
        }
        return;
    }
    Index heads[256];
    Index end = n1 + 1; // past the block of the byte
    for (int c = 256; c-- > 0;) {
        // The first of sa[1 .. end - 1] whose byte is c or more.
        Index low = 1;
        Index high = end;
        while (low < high) {
            const Index middle = low + (high - low) / 2;
            if (static_cast<uint64_t>(s[sa[middle]]) < static_cast<uint64_t>(c)) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        const Index count = end - low;
        const Index to = level.bucket[c] - count;
        std::memmove(sa + to, sa + low, static_cast<size_t>(count) * sizeof(Index));
        heads[c] = c > 0 ? level.bucket[c - 1] : 1;
        level.bucket[c] = to;
        end = low;
    }
    auto mark_free = [&](int32_t, uint64_t begin, uint64_t part_end) {
        for (int c = 0; c < 256; ++c) {
            const uint64_t from = std::max<uint64_t>(begin, static_cast<uint64_t>(heads[c]));
            const uint64_t to =
                std::min<uint64_t>(part_end, static_cast<uint64_t>(level.bucket[c]));
            if (from < to) {
                std::fill(sa + from, sa + to, kEmpty<Index>);
            }
        }
    };
    run_in_parts(build, static_cast<uint64_t>(m) + 1, mark_free);
}

template <typename Char, typename Index>
bool sort_level(const Level<Char, Index> &level, Spare<Index> spare, Build &build) {
    const Index m = level.m;
    Index *sa = level.sa;
    sa[0] = m;
    if (m == 0) {
        return true;
    }
    fill_empty(build, sa + 1, m);
    const Index n1 = place_lms(level, build);

    if (n1 > 0) {
        // Sorts the LMS substrings and gathers their positions, in order, in front.
        Index gathered;
        if (!induce_l(level, build) || !induce_s(level, true, build, &gathered)) {
            return false;
        }
        // gathered <= (m - 1) / 2, so the copy does not overlap its source.
        const Index *from = sa + (m + 1 - gathered);
        auto to_front = [&](int32_t, uint64_t begin, uint64_t end) {
            std::memcpy(sa + begin, from + begin, static_cast<size_t>(end - begin) * sizeof(Index));
        };
        run_in_parts(build, static_cast<uint64_t>(gathered), to_front);
        if (build.should_stop()) {
            return false;
        }

        // n1 <= (m - 1) / 2, so the names and the reduced problem's slots fit apart,
        // with at least one slot between them.
        const Index names = name_lms_substrings(level, n1, build);
        Index *r = sa + (m + 1 - n1);
        if (names < n1) {
            const Spare<Index> free_slots{sa + n1 + 1, m - 2 * n1};
            if (!sort_names(r, n1, names, sa, free_slots.size >= spare.size ? free_slots : spare,
                            build)) {
                return false;
            }
            if (level.counts != nullptr) {
                count_into(level, level.counts); // the level below may have used them
            }
        } else {
            auto to_ranks = [&](int32_t, uint64_t begin, uint64_t end) {
                for (uint64_t i = begin; i < end; ++i) {
                    sa[r[i] + 1] = static_cast<Index>(i);
                }
            };
            run_in_parts(build, static_cast<uint64_t>(n1), to_ranks);
        }

        // The sorted LMS suffixes, back to positions, go to their bucket tails in
        // order. Placing from the greatest, each lands at or past its own slot.
        list_lms(level, n1, build, r);
        auto to_positions = [&](int32_t, uint64_t begin, uint64_t end) {
            Index *ranks = sa + 1;
            for (uint64_t i = begin; i < end; ++i) {
                if (i + kPrefetchDistance < end) {
                    prefetch(r + ranks[i + kPrefetchDistance]);
                }
                ranks[i] = r[ranks[i]];
            }
        };
        run_in_parts(build, static_cast<uint64_t>(n1), to_positions);
        to_bucket_tails(level, n1, build);
        sa[0] = m;
        if (build.should_stop()) {
            return false;
        }
    }
    Index unused;
    return induce_l(level, build) && induce_s(level, false, build, &unused);
}

// count_into for the bytes of the data: with several parts whose counters fit the
// scratch, each part counts its own bytes there, and the parts' counts are added.
template <typename Index>
void count_bytes(const Level<uint8_t, Index> &level, Build &build, Index *counts) {
    const int32_t parts = parts_for(build, static_cast<uint64_t>(level.m));
    if (parts == 1 || static_cast<uint64_t>(parts) * 256 * sizeof(Index) > build.scratch_bytes) {
        count_into(level, counts);
        return;
    }
    Index *table = static_cast<Index *>(build.scratch); // parts x 256
    auto count_part = [&](int32_t part, uint64_t begin, uint64_t end) {
        Index *own = table + static_cast<uint64_t>(part) * 256;
        std::fill(own, own + 256, Index{0});
        for (uint64_t i = begin; i < end; ++i) {
            ++own[level.s[i]];
        }
    };
    run_in_parts(build, static_cast<uint64_t>(level.m), count_part);
    std::fill(counts, counts + 256, Index{0});
    for (int32_t part = 0; part < parts; ++part) {
        for (int c = 0; c < 256; ++c) {
            counts[c] += table[static_cast<uint64_t>(part) * 256 + static_cast<uint64_t>(c)];
        }
    }
}

} // namespace

// Scratch for the workers' prepared blocks when none is lent: the whole ring of full
// blocks in every width (at most 8 x 4096 entries of 24 bytes).
constexpr uint64_t kScratchBytes = uint64_t{1} << 20;
static_assert(kBuffersPerWorker * Pipeline<int64_t, int64_t>::kMostPreparers * kMostBlockSlots *
                      sizeof(Prepared<int64_t, int64_t>) <=
                  kScratchBytes,
              "the ring of full blocks fits the scratch");

template <typename Index>
bool build_suffix_array(Index *slots, const uint8_t *old, int64_t old_size, DeltaSink *memory,
                        DeltaControl *control, const SortShare *share) {
    Index counts[256];
    Index bucket[256];
    const Level<uint8_t, Index> level{old,   static_cast<Index>(old_size), 256, slots, counts,
                                      bucket};
    Build build{memory, control, nullptr, nullptr, 0, kLeastSharedSlots, false};
    if (share != nullptr && share->shared_from > 0) {
        build.shared_from = static_cast<uint64_t>(share->shared_from);
    }
    ThreadTeam team;
    const int32_t threads = share != nullptr ? std::min(share->threads, usable_cores()) : 1;
    void *taken = nullptr;
    if (threads > 1 && static_cast<uint64_t>(old_size) >= build.shared_from) {
        // Without the scratch, or without workers, the build runs alone.
        if (share->scratch != nullptr) {
            build.scratch = share->scratch;
            build.scratch_bytes = share->scratch_bytes;
        } else {
            taken = memory->alloc(kScratchBytes);
            build.scratch = taken;
            build.scratch_bytes = taken != nullptr ? kScratchBytes : 0;
        }
        if (build.scratch != nullptr && team.start(threads - 1) > 0) {
            build.team = &team;
        }
    }
    count_bytes(level, build, counts);
    const bool sorted = sort_level(level, Spare<Index>{nullptr, 0}, build);
    team.stop();
    if (taken != nullptr) {
        memory->release(taken);
    }
    return sorted;
}

template bool build_suffix_array<uint32_t>(uint32_t *, const uint8_t *, int64_t, DeltaSink *,
                                           DeltaControl *, const SortShare *);
template bool build_suffix_array<int64_t>(int64_t *, const uint8_t *, int64_t, DeltaSink *,
                                          DeltaControl *, const SortShare *);

} // namespace quorva
