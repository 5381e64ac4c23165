// Sinks and sources that let the benchmark programs drive the engine without the
// PHP module: memory from malloc with a running peak, a write that discards or
// keeps the body, and a source that replays a body from memory.
#ifndef QUORVA_BENCH_ENGINE_HARNESS_H
#define QUORVA_BENCH_ENGINE_HARNESS_H

#include <chrono>
#include <cstdint>
#include <vector>

#include "delta.h"

// The engine's allocator callbacks carry no context, so the accounting of one
// measurement lives here; the benchmark programs run one engine call at a time.
struct AllocationLedger {
    uint64_t current = 0;
    uint64_t peak = 0;
    int releases = 0;
    // When the first block was given back: the sort has finished then, because
    // delta_create releases the sort's second array before its first write.
    std::chrono::steady_clock::time_point first_release;
};

AllocationLedger &allocation_ledger();
void reset_allocation_ledger();

// A sink whose write drops the bytes: what remains is the sort and the walk.
DeltaSink discarding_sink();

// A sink whose write appends the bytes to *body.
DeltaSink collecting_sink(std::vector<uint8_t> *body);

// Replays a body held in memory; a read past its end fails, as a short stream would.
struct MemorySource {
    DeltaSource source;
    const std::vector<uint8_t> *body;
    uint64_t offset;
};
void init_memory_source(MemorySource *memory, const std::vector<uint8_t> *body);

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to);

#endif
