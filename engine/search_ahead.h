// Searches ahead of the walk on worker threads. A search's result depends on nothing
// but the position searched, so any thread may compute it; what the workers cannot
// know is which positions the walk will ask for. Each worker therefore takes a chunk
// of the new data ahead of the walk's cursor and walks it the way the walk would,
// keeping every result it computes. It starts from the alignment the walk last stood
// under: over new data that the old file does not hold, that alignment stays the
// walk's own for long stretches. Walks that meet the same match take the same steps
// from there on, so the real walk finds nearly all of its positions already searched
// and computes only the others itself. It never waits for a worker.
//
// Each worker also keeps the outcome of every examination it completes, with the
// alignment it ran under. An examination's state after the search at a position is
// the cursor, the alignment and the end of the stretch already counted (the count
// itself follows from these); the real walk, at a position the worker searched and
// under the same alignment, is in the same state after that search whenever neither
// counted stretch ended further than that search's match, and from there both take
// the same steps. The real walk then takes the outcome whole, with no lookup, count
// or comparison per position.
//
// A chunk's walk that begins from a guessed alignment may never meet the real walk's
// steps inside the chunk. So a worker that ends its chunk walks on into the next one
// from where its walk left it, which is where the real walk enters the next chunk
// whenever the two met in this one, until its steps meet those of the next chunk's
// own walk; the real walk reads both.
//
// The workers use only memory that the caller took before starting them, and read
// nothing that changes while they run but the shared counters here.
#ifndef QUORVA_ENGINE_SEARCH_AHEAD_H
#define QUORVA_ENGINE_SEARCH_AHEAD_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "delta_walk.h"
#include "fast_search.h"
#include "search_lanes.h"
#include "worker_threads.h"

namespace quorva {

// Work that a thread does before it reports its compared bytes to the others.
constexpr uint64_t kReportBytes = 1 << 16;

template <typename Index> class SearchAhead {
  public:
    // One result, at an offset from its chunk's first position, and the number of
    // the examination it was searched in, with kJoins set when a cycle that begins
    // here under that examination's alignment is in the examination's state after it.
    struct Entry {
        uint32_t offset;
        uint32_t cost; // bytes the search compared, at most UINT32_MAX
        Index length;
        Index position;
        uint32_t examination;
    };
    static constexpr uint32_t kJoins = uint32_t{1} << 31;

    // One examination of a chunk, under the alignment prev_offset. When ended is 1,
    // it stopped at offset cursor on the match of match_len bytes at match_pos,
    // closing a record when closes is 1; else it was cut short before the search at
    // offset cursor, with scored_end and agree_count as examine had them. Its last
    // search is entry last_entry.
    struct Cycle {
        int64_t prev_offset;
        uint32_t cursor;
        uint32_t ended;
        uint32_t closes;
        uint32_t last_entry;
        Index match_len;
        Index match_pos;
        int64_t scored_end;
        int64_t agree_count;
    };

    // Room for the outcomes of a chunk's examinations, one per so many positions.
    // Real data takes one per 60 or so; when a chunk has more, the walk looks up the
    // rest of its positions one by one.
    static constexpr int64_t kPositionsPerCycle = 16;

    static int64_t cycles_per_chunk(int64_t chunk) {
        return chunk / kPositionsPerCycle + 1;
    }

    // The layout of the memory for workers threads, slots chunks in flight of chunk
    // positions each.
    struct Shape {
        int32_t workers;
        int64_t slots;
        int64_t chunk;
    };

    // The shape for new_size positions within about memory_cap bytes, or no workers
    // when the new data is too small to share. chunk is 0 to choose it by the sizes.
    static Shape shape_for(int32_t threads, int64_t new_size, uint64_t memory_cap, int64_t chunk) {
        constexpr int64_t kMinChunk = 4096;
        constexpr int64_t kMaxChunk = 65536;
        Shape shape{threads - 1, 0, 0};
        if (shape.workers > 63) {
            shape.workers = 63;
        }
        // Bytes per position of a chunk in flight: a result, and a share of an outcome.
        constexpr uint64_t kPerPosition = sizeof(Entry) + sizeof(Cycle) / kPositionsPerCycle;
        while (shape.workers > 0) {
            // Beside the chunks ahead, the one the walk has left, whose walk on into
            // the walk's chunk it may still read; a lone worker never walks on, since
            // no other takes the chunk after its own.
            shape.slots = 2 * static_cast<int64_t>(shape.workers) + kept(shape.workers);
            const uint64_t fit = memory_cap / (static_cast<uint64_t>(shape.slots) * kPerPosition);
            if (chunk > 0) {
                shape.chunk = chunk;
                if (new_size > chunk) {
                    return shape;
                }
                break;
            }
            int64_t size = new_size / (8 * static_cast<int64_t>(shape.workers) + 8);
            size = size < kMaxChunk ? size : kMaxChunk;
            size = static_cast<uint64_t>(size) < fit ? size : static_cast<int64_t>(fit);
            if (size >= kMinChunk) {
                shape.chunk = size;
                return shape;
            }
            shape.workers /= 2;
        }
        return Shape{0, 0, 0};
    }

    // Slots kept for the chunk the walk has left: one where workers walk on.
    static int64_t kept(int32_t workers) {
        return workers > 1 ? 1 : 0;
    }

    static uint64_t memory_bytes(const Shape &shape) {
        return 2 * kLine + static_cast<uint64_t>(shape.slots) * sizeof(Slot) +
               static_cast<uint64_t>(shape.workers) * sizeof(Worker) +
               static_cast<uint64_t>(shape.slots) * static_cast<uint64_t>(shape.chunk) *
                   sizeof(Entry) +
               static_cast<uint64_t>(shape.slots) *
                   static_cast<uint64_t>(cycles_per_chunk(shape.chunk)) * sizeof(Cycle);
    }

    // memory holds memory_bytes(shape) bytes, aligned for 64-bit values.
    SearchAhead(void *memory, const DeltaJob &job, const SuffixTable<Index> &table,
                const Shape &shape, uint64_t budget)
        : job_(job), table_(table), shape_(shape), budget_(budget),
          chunk_count_((job.new_size + shape.chunk - 1) / shape.chunk) {
        // Slots and workers each on cache lines of their own, so that one thread's
        // writes do not slow down the others' reads.
        auto *bytes = static_cast<unsigned char *>(memory);
        bytes += (kLine - reinterpret_cast<uintptr_t>(bytes) % kLine) % kLine;
        slots_ = reinterpret_cast<Slot *>(bytes);
        bytes += static_cast<uint64_t>(shape.slots) * sizeof(Slot);
        workers_ = reinterpret_cast<Worker *>(bytes);
        bytes += static_cast<uint64_t>(shape.workers) * sizeof(Worker);
        entries_ = reinterpret_cast<Entry *>(bytes);
        bytes +=
            static_cast<uint64_t>(shape.slots) * static_cast<uint64_t>(shape.chunk) * sizeof(Entry);
        bytes += (kLine - reinterpret_cast<uintptr_t>(bytes) % kLine) % kLine;
        cycles_ = reinterpret_cast<Cycle *>(bytes);
        for (int64_t s = 0; s < shape.slots; ++s) {
            new (&slots_[s]) Slot();
        }
    }

    SearchAhead(const SearchAhead &) = delete;
    SearchAhead &operator=(const SearchAhead &) = delete;
    ~SearchAhead() {
        stop();
    }

    // Starts the workers, with runs for their searches (null: none). Starts as many
    // as the platform gives; with none, lookups simply find nothing.
    void start(const RunIndex<Index> *runs) {
        stop_ = false;
        runs_ = runs;
        next_claim_ = main_chunk_ + 1;
        for (int64_t s = 0; s < shape_.slots; ++s) {
            if (&slots_[s] != current_) {
                slots_[s].chunk = -1;
            }
            slots_[s].busy = false;
            slots_[s].watched = 0;
        }
        started_ = 0;
        for (int32_t w = 0; w < shape_.workers; ++w) {
            Worker *worker = new (&workers_[w]) Worker(this, table_);
            if (runs != nullptr) {
                worker->search.use_runs(runs);
            }
            if (!engine_thread_start(&worker->thread, &SearchAhead::run_worker, worker)) {
                break;
            }
            ++started_;
        }
    }

    // Stops the workers and waits for them; the results kept so far stay valid.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (int32_t w = 0; w < started_; ++w) {
            engine_thread_join(&workers_[w].thread);
        }
        started_ = 0;
    }

    // The result at position p, if a worker has it, and in *cost the bytes that its
    // search compared (at most UINT32_MAX). The walk asks at increasing positions.
    bool lookup(int64_t p, Match *out, uint64_t *cost) {
        const int64_t k = chunk_at(p);
        const auto offset = static_cast<uint32_t>(p - k * shape_.chunk);
        return entry_at(current_, offset, &read_, out, cost) ||
               entry_at(previous_, offset + static_cast<uint32_t>(shape_.chunk), &previous_read_,
                        out, cost);
    }

    // The outcome of the walk's examination, which stands at position p with its
    // counted stretch ending at scored_end, under the alignment prev_offset, if a
    // worker's examination tells it; and in *cost the bytes that the examination's
    // searches from p on compared, each at most UINT32_MAX. The walk asks at
    // increasing positions, mixed with lookup's.
    bool cycle_at(int64_t p, int64_t scored_end, int64_t prev_offset, KnownCycle *out,
                  uint64_t *cost) {
        const int64_t k = chunk_at(p);
        if (prev_offset != main_offset_seen_) {
            main_offset_seen_ = prev_offset;
            main_offset_.store(prev_offset, std::memory_order_relaxed);
        }
        const int64_t reach = scored_end - p; // the least match that joins
        const auto offset = static_cast<uint32_t>(p - k * shape_.chunk);
        return joined(current_, offset, reach, prev_offset, k * shape_.chunk, &read_, out, cost) ||
               joined(previous_, offset + static_cast<uint32_t>(shape_.chunk), reach, prev_offset,
                      (k - 1) * shape_.chunk, &previous_read_, out, cost);
    }

    // Tells the workers that the walk searches position p itself, so that a worker
    // still behind it in the same chunk moves on.
    void searching_at(int64_t p) {
        main_pos_.store(p, std::memory_order_relaxed);
    }

    // Bytes the workers have compared, as far as they have reported them.
    uint64_t compared() const {
        return compared_.load(std::memory_order_relaxed);
    }

  private:
    static constexpr uint64_t kLine = 64;

    struct alignas(kLine) Slot {
        int64_t chunk = -1;  // the chunk whose results these are
        bool busy = false;   // a worker still writes them
        int32_t watched = 0; // workers walking on into this chunk that read them
        std::atomic<int64_t> published{0};
        std::atomic<int64_t> cycles_published{0};
    };

    struct alignas(kLine) Worker {
        Worker(SearchAhead *owner_, const SuffixTable<Index> &table)
            : owner(owner_), search(table), lanes(table) {}
        SearchAhead *owner;
        EngineThread thread;
        FastSearch<Index> search; // with the run structures, when given them
        SearchLanes<Index> lanes; // without, several in flight at once
        uint64_t reported = 0;

        uint64_t compared() const {
            return search.compared() + lanes.compared();
        }
    };

    Entry *entries_of(const Slot *slot) const {
        return entries_ + (slot - slots_) * shape_.chunk;
    }

    Cycle *cycles_of(const Slot *slot) const {
        return cycles_ + (slot - slots_) * cycles_per_chunk(shape_.chunk);
    }

    // The result at offset of slot (null: none), scanning on from *read.
    bool entry_at(const Slot *slot, uint32_t offset, int64_t *read, Match *out, uint64_t *cost) {
        if (slot == nullptr) {
            return false;
        }
        const int64_t published = slot->published.load(std::memory_order_acquire);
        const Entry *entries = entries_of(slot);
        int64_t i = *read;
        while (i < published && entries[i].offset < offset) {
            ++i;
        }
        *read = i;
        if (i < published && entries[i].offset == offset) {
            out->length = static_cast<int64_t>(entries[i].length);
            out->position = static_cast<int64_t>(entries[i].position);
            *cost = entries[i].cost;
            return true;
        }
        return false;
    }

    // The completed examination of slot that an examination standing at offset under
    // prev_offset joins, with its counted stretch reaching reach positions past
    // offset, or null; *at is then the entry at offset. *read scans on.
    const Cycle *joining(const Slot *slot, uint32_t offset, int64_t reach, int64_t prev_offset,
                         int64_t *read, int64_t *at) const {
        const int64_t published = slot->published.load(std::memory_order_acquire);
        const Entry *entries = entries_of(slot);
        int64_t i = *read;
        while (i < published && entries[i].offset < offset) {
            ++i;
        }
        *read = i;
        if (i == published || entries[i].offset != offset ||
            (entries[i].examination & kJoins) == 0 ||
            static_cast<int64_t>(entries[i].length) < reach) {
            return nullptr;
        }
        const int64_t e = entries[i].examination & ~kJoins;
        if (e >= slot->cycles_published.load(std::memory_order_acquire)) {
            return nullptr;
        }
        const Cycle *cycle = &cycles_of(slot)[e];
        if (cycle->prev_offset != prev_offset) {
            return nullptr;
        }
        *at = i;
        return cycle;
    }

    // The outcome of the cycle at offset of slot (null: none) under prev_offset, as
    // cycle_at gives it; base is the position of the slot's offset 0.
    bool joined(const Slot *slot, uint32_t offset, int64_t reach, int64_t prev_offset, int64_t base,
                int64_t *read, KnownCycle *out, uint64_t *cost) const {
        if (slot == nullptr) {
            return false;
        }
        int64_t at = 0;
        const Cycle *cycle = joining(slot, offset, reach, prev_offset, read, &at);
        if (cycle == nullptr) {
            return false;
        }
        // The examination's searches from here on are the cycle's.
        const Entry *entries = entries_of(slot);
        uint64_t sum = 0;
        for (int64_t i = at; i <= static_cast<int64_t>(cycle->last_entry); ++i) {
            sum += entries[i].cost;
        }
        out->ended = cycle->ended != 0;
        out->cursor = base + static_cast<int64_t>(cycle->cursor);
        out->match_len = static_cast<int64_t>(cycle->match_len);
        out->match_pos = static_cast<int64_t>(cycle->match_pos);
        out->closes = cycle->closes != 0;
        out->scored_end = cycle->scored_end;
        out->agree_count = cycle->agree_count;
        *cost = sum;
        return true;
    }

    // The chunk of position p, which the walk asks for, entered if it is not the
    // walk's chunk yet; without a division while p stays in the walk's chunk.
    int64_t chunk_at(int64_t p) {
        if (entered_ >= 0 && p >= entered_start_ && p - entered_start_ < shape_.chunk) {
            return entered_;
        }
        const int64_t k = p / shape_.chunk;
        if (k != entered_) {
            enter(k);
        }
        entered_ = k;
        entered_start_ = k * shape_.chunk;
        return k;
    }

    // The walk moves into chunk k: earlier slots may take new chunks, and the walk
    // reads the workers' results for k, or searches all of k itself when no worker
    // has taken it.
    void enter(int64_t k) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The chunk just left, when it is the one in front, may have walked on
            // into this one.
            const bool next =
                kept(shape_.workers) != 0 && current_ != nullptr && current_->chunk == k - 1;
            previous_ = next ? current_ : nullptr;
            previous_read_ = next ? read_ : 0;
            main_chunk_ = k;
            if (next_claim_ <= k) {
                next_claim_ = k + 1;
                current_ = nullptr;
            } else {
                current_ = &slots_[k % shape_.slots];
                if (current_->chunk != k) {
                    current_ = nullptr;
                }
            }
        }
        read_ = 0;
        changed_.notify_all();
    }

    static void run_worker(void *argument) {
        auto *worker = static_cast<Worker *>(argument);
        worker->owner->work(worker);
    }

    // Takes chunk after chunk ahead of the walk until stopped.
    void work(Worker *worker) {
        for (;;) {
            Slot *slot = nullptr;
            int64_t k = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    if (stop_) {
                        return;
                    }
                    if (next_claim_ <= main_chunk_) {
                        next_claim_ = main_chunk_ + 1;
                    }
                    const bool over = runs_ == nullptr && compared() > budget_;
                    // The slot of the chunk before the walk's stays as it is.
                    if (!over && next_claim_ < chunk_count_ &&
                        next_claim_ < main_chunk_ + shape_.slots - kept(shape_.workers)) {
                        slot = &slots_[next_claim_ % shape_.slots];
                        if (!slot->busy && slot->watched == 0) {
                            break;
                        }
                    }
                    changed_.wait(lock);
                }
                k = next_claim_++;
                slot->chunk = k;
                slot->busy = true;
                slot->published.store(0, std::memory_order_relaxed);
                slot->cycles_published.store(0, std::memory_order_relaxed);
            }
            walk_chunk(worker, k, slot);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot->busy = false;
            }
            changed_.notify_all();
        }
    }

    // Walks chunk k as the walk would from its first position, keeping every result,
    // and then, when a worker has taken chunk k + 1, on into it until its steps meet
    // those of that chunk's own walk (a chunk that no worker has taken is better
    // left to the next claim, or to the walk). The examination is the walk's own (examine in
    // delta_walk.h); of a record's closing only the alignment it moves to matters here.
    void walk_chunk(Worker *worker, int64_t k, Slot *slot) {
        const int64_t start = k * shape_.chunk;
        const int64_t end =
            start + shape_.chunk < job_.new_size ? start + shape_.chunk : job_.new_size;
        const int64_t next_end =
            end + shape_.chunk < job_.new_size ? end + shape_.chunk : job_.new_size;
        Entry *entries = entries_of(slot);
        int64_t count = 0;
        Cycle *cycles = cycles_of(slot);
        const int64_t cycle_room = cycles_per_chunk(shape_.chunk);
        int64_t cycle_count = 0;
        int64_t scored_end = 0; // the examination's, as examine keeps it
        Walk walk;
        walk.cursor = start;
        walk.prev_offset = main_offset_.load(std::memory_order_relaxed);
        bool stopped = false;
        int64_t limit = end;   // where this walk stops
        bool onward = false;   // walking on into chunk k + 1
        Slot *next = nullptr;  // chunk k + 1's results, while watched
        int64_t next_read = 0; // next outcome of next to compare with
        auto search = [&](int64_t cursor, int64_t *match_pos) {
            uint64_t cost = 0;
            Match match;
            if (runs_ != nullptr) {
                const uint64_t before = worker->search.compared();
                match = worker->search.find(job_.new_data + cursor, job_.new_size - cursor, cursor);
                cost = worker->search.compared() - before;
            } else {
                match = worker->lanes.find(job_.new_data, job_.new_size, cursor, &cost);
            }
            entries[count].offset = static_cast<uint32_t>(cursor - start);
            entries[count].cost = cost < UINT32_MAX ? static_cast<uint32_t>(cost) : UINT32_MAX;
            entries[count].length = static_cast<Index>(match.length);
            entries[count].position = static_cast<Index>(match.position);
            // A cycle that begins here counts up to the match's end after this
            // search; the examination counts as far, when it had counted no further.
            const int64_t match_end = cursor + match.length;
            entries[count].examination =
                static_cast<uint32_t>(cycle_count) | (scored_end <= match_end ? kJoins : 0);
            scored_end = scored_end > match_end ? scored_end : match_end;
            slot->published.store(++count, std::memory_order_release);
            if (!report(worker)) {
                stopped = true;
            }
            *match_pos = match.position;
            return match.length;
        };
        // Stop at the end, when told to, once the walk has reached the chunk (or,
        // walking on, passed the next one) or passed this position, once the results
        // fill the slot, or once the searches need runs they lack.
        bool cut = false; // go_on ended the examination before its outcome
        auto go_on = [&](int64_t cursor) {
            if (cursor >= limit && !onward && limit < job_.new_size) {
                // Past the chunk's end, even inside an examination: walk on.
                onward = true;
                next = watch(k + 1);
                limit = next != nullptr ? next_end : end;
            }
            const int64_t walk_chunk = main_chunk_.load(std::memory_order_relaxed);
            stopped = stopped || cursor >= limit || count == shape_.chunk ||
                      stop_.load(std::memory_order_relaxed) ||
                      (onward ? walk_chunk > k + 1 : walk_chunk >= k) ||
                      main_pos_.load(std::memory_order_relaxed) > cursor;
            cut = stopped;
            return !stopped;
        };
        while (walk.cursor < limit || (!onward && limit < job_.new_size)) {
            if (walk.cursor >= limit) {
                onward = true;
                next = watch(k + 1);
                limit = next != nullptr ? next_end : end;
                continue;
            }
            if (onward && next != nullptr && meets(next, walk, walk.cursor - end, &next_read)) {
                break;
            }
            scored_end = walk.cursor;
            const int64_t first_entry = count;
            const int64_t agree_count = examine(job_, &walk, search, go_on);
            // An examination cut short after a search still tells the walk the state
            // it reached; one that ended on the end of the new data tells nothing.
            if ((cut ? count > first_entry : walk.cursor < job_.new_size) &&
                cycle_count < cycle_room) {
                Cycle &cycle = cycles[cycle_count];
                cycle.prev_offset = walk.prev_offset;
                cycle.cursor = static_cast<uint32_t>(walk.cursor - start);
                cycle.ended = cut ? 0 : 1;
                cycle.closes = !cut && walk.match_len != agree_count ? 1 : 0;
                cycle.last_entry = static_cast<uint32_t>(count - 1);
                cycle.match_len = static_cast<Index>(walk.match_len);
                cycle.match_pos = static_cast<Index>(walk.match_pos);
                cycle.scored_end = scored_end;
                cycle.agree_count = agree_count;
                slot->cycles_published.store(++cycle_count, std::memory_order_release);
            }
            if (stopped || walk.cursor == job_.new_size) {
                break;
            }
            if (walk.match_len != agree_count) {
                // The walk closes a record in front of a better match and takes its
                // alignment, as finish_record does.
                walk.prev_offset = walk.match_pos - walk.cursor;
            }
            walk.cursor += walk.match_len;
        }
        if (next != nullptr) {
            unwatch(next);
        }
    }

    // Chunk k's slot, kept from being taken for another chunk until unwatch, when a
    // worker has taken it for k; else null.
    Slot *watch(int64_t k) {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot *slot = &slots_[k % shape_.slots];
        if (slot->chunk != k) {
            return nullptr;
        }
        ++slot->watched;
        return slot;
    }

    void unwatch(Slot *slot) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --slot->watched;
        }
        changed_.notify_all();
    }

    // Whether the walk, at a cycle's first position offset of slot's chunk, joins an
    // examination of that chunk's own walk: from there on both take the same steps.
    // *read scans on over slot's results.
    bool meets(const Slot *slot, const Walk &walk, int64_t offset, int64_t *read) const {
        int64_t at = 0;
        return joining(slot, static_cast<uint32_t>(offset), 0, walk.prev_offset, read, &at) !=
               nullptr;
    }

    // Adds the worker's compared bytes to the shared count now and then; false once
    // the count passes the limit that holds the workers back from work the walk may
    // never use, while they lack the run structures. The walk decides on the
    // structures by its own count, which does not hang on the workers' timing.
    bool report(Worker *worker) {
        const uint64_t done = worker->compared();
        if (done - worker->reported < kReportBytes) {
            return true;
        }
        compared_.fetch_add(done - worker->reported, std::memory_order_relaxed);
        worker->reported = done;
        return runs_ != nullptr || compared() <= budget_;
    }

    const DeltaJob &job_;
    const SuffixTable<Index> &table_;
    const Shape shape_;
    const uint64_t budget_;
    const int64_t chunk_count_;
    Slot *slots_ = nullptr;
    Worker *workers_ = nullptr;
    Entry *entries_ = nullptr;
    Cycle *cycles_ = nullptr;
    const RunIndex<Index> *runs_ = nullptr;
    int32_t started_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Written under mutex_, read by the workers at every search:
    alignas(kLine) std::atomic<int64_t> main_chunk_{-1}; // the chunk the walk is in
    std::atomic<bool> stop_{false};
    int64_t next_claim_ = 0; // the next chunk a worker may take

    // The walk's own:
    alignas(kLine) Slot *current_ = nullptr; // results for the walk's chunk, if a worker took it
    int64_t read_ = 0;                       // next entry of current_ to look at
    Slot *previous_ = nullptr;               // the chunk in front of the walk's, walked on into it
    int64_t previous_read_ = 0;
    int64_t entered_ = -1; // the walk's chunk, once it has entered one
    int64_t entered_start_ = 0;
    int64_t main_offset_seen_ = 0; // main_offset_ as the walk last wrote it

    alignas(kLine) std::atomic<int64_t> main_pos_{-1};
    // The alignment the walk last stood under, from which the workers start.
    alignas(kLine) std::atomic<int64_t> main_offset_{0};
    alignas(kLine) std::atomic<uint64_t> compared_{0};
};

} // namespace quorva

#endif // QUORVA_ENGINE_SEARCH_AHEAD_H
