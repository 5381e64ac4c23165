// Searches ahead of the walk on worker threads. A search's result depends on nothing
// but the position searched, so any thread may compute it; what the workers cannot
// know is which positions the walk will ask for. Each worker therefore takes a chunk
// of the new data ahead of the walk's cursor and walks it the way the walk would,
// starting from the alignment of the chunk's first match, and keeps every result it
// computes. Walks that meet the same match take the same steps from there on, so the
// real walk finds nearly all of its positions already searched and computes only
// the others itself. It never waits for a worker.
//
// Each worker also keeps the outcome of every examination it completes, with the
// alignment it began under: where the real walk begins a cycle at the same position
// under the same alignment, it takes that outcome whole, with no lookup, count or
// comparison per position.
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
#include "worker_threads.h"

namespace quorva {

// Work that a thread does before it reports its compared bytes to the others.
constexpr uint64_t kReportBytes = 1 << 16;

template <typename Index> class SearchAhead {
  public:
    // One result, at an offset from its chunk's first position.
    struct Entry {
        uint32_t offset;
        uint32_t cost; // bytes the search compared, at most UINT32_MAX
        Index length;
        Index position;
    };

    // One completed examination of a chunk: it began at offset start under the
    // alignment prev_offset and stopped at offset cursor on the match of match_len
    // bytes at match_pos, closing a record when closes is 1; its searches compared
    // cost bytes in all (UINT32_MAX: that many or more).
    struct Cycle {
        int64_t prev_offset;
        uint32_t start;
        uint32_t cursor;
        uint32_t cost;
        uint32_t closes;
        Index match_len;
        Index match_pos;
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
            shape.slots = 2 * static_cast<int64_t>(shape.workers);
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

    static uint64_t memory_bytes(const Shape &shape) {
        return kLine + static_cast<uint64_t>(shape.slots) * sizeof(Slot) +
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
        const int64_t k = p / shape_.chunk;
        if (k != main_chunk_) {
            enter(k);
        }
        if (current_ == nullptr) {
            return false;
        }
        const int64_t published = current_->published.load(std::memory_order_acquire);
        const Entry *entries = entries_of(current_);
        const auto offset = static_cast<uint32_t>(p - k * shape_.chunk);
        while (read_ < published && entries[read_].offset < offset) {
            ++read_;
        }
        if (read_ < published && entries[read_].offset == offset) {
            out->length = static_cast<int64_t>(entries[read_].length);
            out->position = static_cast<int64_t>(entries[read_].position);
            *cost = entries[read_].cost;
            return true;
        }
        return false;
    }

    // The outcome of the examination that begins at position p under the alignment
    // prev_offset, if a worker has made it, and in *cost the bytes its searches
    // compared. The walk asks at increasing positions, mixed with lookup's.
    bool cycle_at(int64_t p, int64_t prev_offset, KnownCycle *out, uint64_t *cost) {
        const int64_t k = p / shape_.chunk;
        if (k != main_chunk_) {
            enter(k);
        }
        if (current_ == nullptr) {
            return false;
        }
        const int64_t published = current_->cycles_published.load(std::memory_order_acquire);
        const Cycle *cycles = cycles_of(current_);
        const auto offset = static_cast<uint32_t>(p - k * shape_.chunk);
        while (cycle_read_ < published && cycles[cycle_read_].start < offset) {
            ++cycle_read_;
        }
        if (cycle_read_ >= published || cycles[cycle_read_].start != offset ||
            cycles[cycle_read_].prev_offset != prev_offset ||
            cycles[cycle_read_].cost == UINT32_MAX) {
            return false;
        }
        const Cycle &cycle = cycles[cycle_read_];
        out->cursor = k * shape_.chunk + static_cast<int64_t>(cycle.cursor);
        out->match_len = static_cast<int64_t>(cycle.match_len);
        out->match_pos = static_cast<int64_t>(cycle.match_pos);
        out->closes = cycle.closes != 0;
        *cost = cycle.cost;
        return true;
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
        int64_t chunk = -1; // the chunk whose results these are
        bool busy = false;  // a worker still writes them
        std::atomic<int64_t> published{0};
        std::atomic<int64_t> cycles_published{0};
    };

    struct alignas(kLine) Worker {
        Worker(SearchAhead *owner_, const SuffixTable<Index> &table)
            : owner(owner_), search(table) {}
        SearchAhead *owner;
        EngineThread thread;
        FastSearch<Index> search;
        uint64_t reported = 0;
    };

    Entry *entries_of(const Slot *slot) const {
        return entries_ + (slot - slots_) * shape_.chunk;
    }

    Cycle *cycles_of(const Slot *slot) const {
        return cycles_ + (slot - slots_) * cycles_per_chunk(shape_.chunk);
    }

    // The walk moves into chunk k: earlier slots may take new chunks, and the walk
    // reads the workers' results for k, or searches all of k itself when no worker
    // has taken it.
    void enter(int64_t k) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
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
        cycle_read_ = 0;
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
                    if (!over && next_claim_ < chunk_count_ &&
                        next_claim_ < main_chunk_ + shape_.slots) {
                        slot = &slots_[next_claim_ % shape_.slots];
                        if (!slot->busy) {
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

    // Walks chunk k as the walk would from its first position, keeping every result.
    // The examination is the walk's own (examine in delta_walk.h); of a record's
    // closing only the alignment it moves to matters here.
    void walk_chunk(Worker *worker, int64_t k, Slot *slot) {
        const int64_t start = k * shape_.chunk;
        const int64_t end =
            start + shape_.chunk < job_.new_size ? start + shape_.chunk : job_.new_size;
        Entry *entries = entries_of(slot);
        int64_t count = 0;
        Cycle *cycles = cycles_of(slot);
        const int64_t cycle_room = cycles_per_chunk(shape_.chunk);
        int64_t cycle_count = 0;
        uint64_t cycle_cost = 0; // the current examination's searches' compared bytes
        Walk walk;
        walk.cursor = start;
        bool first = true;
        bool stopped = false;
        auto search = [&](int64_t cursor, int64_t *match_pos) {
            const uint64_t before = worker->search.compared();
            const Match match =
                worker->search.find(job_.new_data + cursor, job_.new_size - cursor, cursor);
            const uint64_t cost = worker->search.compared() - before;
            entries[count].offset = static_cast<uint32_t>(cursor - start);
            entries[count].cost = cost < UINT32_MAX ? static_cast<uint32_t>(cost) : UINT32_MAX;
            cycle_cost += entries[count].cost;
            entries[count].length = static_cast<Index>(match.length);
            entries[count].position = static_cast<Index>(match.position);
            slot->published.store(++count, std::memory_order_release);
            if (!report(worker)) {
                stopped = true;
            }
            if (first) {
                // Take the first match's alignment as if the walk had adopted it; the
                // examination reads the alignment only after the search.
                walk.prev_offset = match.position - cursor;
                first = false;
            }
            *match_pos = match.position;
            return match.length;
        };
        // Stop at the chunk's end, when told to, once the walk has reached the chunk
        // or passed this position, or once the searches need runs they lack.
        bool cut = false; // go_on ended the examination before its outcome
        auto go_on = [&](int64_t cursor) {
            stopped = stopped || cursor >= end || stop_.load(std::memory_order_relaxed) ||
                      main_chunk_.load(std::memory_order_relaxed) >= k ||
                      main_pos_.load(std::memory_order_relaxed) > cursor;
            cut = stopped;
            return !stopped;
        };
        while (walk.cursor < end) {
            const int64_t cycle_start = walk.cursor;
            cycle_cost = 0;
            const int64_t agree_count = examine(job_, &walk, search, go_on);
            // The first examination's alignment is the one its first search set,
            // which is the one it counted under, as any other's.
            if (!cut && walk.cursor < job_.new_size && cycle_count < cycle_room) {
                Cycle &cycle = cycles[cycle_count];
                cycle.prev_offset = walk.prev_offset;
                cycle.start = static_cast<uint32_t>(cycle_start - start);
                cycle.cursor = static_cast<uint32_t>(walk.cursor - start);
                cycle.cost =
                    cycle_cost < UINT32_MAX ? static_cast<uint32_t>(cycle_cost) : UINT32_MAX;
                cycle.closes = walk.match_len != agree_count ? 1 : 0;
                cycle.match_len = static_cast<Index>(walk.match_len);
                cycle.match_pos = static_cast<Index>(walk.match_pos);
                slot->cycles_published.store(++cycle_count, std::memory_order_release);
            }
            if (stopped || walk.cursor == job_.new_size) {
                return;
            }
            if (walk.match_len != agree_count) {
                // The walk closes a record in front of a better match and takes its
                // alignment, as finish_record does.
                walk.prev_offset = walk.match_pos - walk.cursor;
            }
            walk.cursor += walk.match_len;
        }
    }

    // Adds the worker's compared bytes to the shared count now and then; false once
    // the count passes the limit that holds the workers back from work the walk may
    // never use, while they lack the run structures. The walk decides on the
    // structures by its own count, which does not hang on the workers' timing.
    bool report(Worker *worker) {
        const uint64_t done = worker->search.compared();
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
    int64_t cycle_read_ = 0;                 // next outcome of current_ to look at

    alignas(kLine) std::atomic<int64_t> main_pos_{-1};
    alignas(kLine) std::atomic<uint64_t> compared_{0};
};

} // namespace quorva

#endif // QUORVA_ENGINE_SEARCH_AHEAD_H
