/*
 * Backs the engine's callbacks with malloc and in-memory vectors. Both sinks share one ledger: an
 * allocation notes its size in a block table, and a release looks it up there, since the callback
 * passes only the pointer. A memory source instead carries its own offset, which each successful
 * read advances.
 */
#include "engine_harness.h"

#include <cstdlib>
#include <cstring>

namespace {

AllocationLedger ledger;

struct Block {
    void *pointer;
    uint64_t size;
};
// delta_create holds at most three blocks at once.
Block blocks[8];

void *ledger_alloc(uint64_t size) {
    // malloc(0) may return null, which would look like a failed allocation.
    void *p = std::malloc(size ? size : 1);
    if (!p) {
        return nullptr;
    }
    for (Block &b : blocks) {
        if (!b.pointer) {
            b = {p, size};
            break;
        }
    }
    ledger.current += size;
    if (ledger.current > ledger.peak) {
        ledger.peak = ledger.current;
    }
    return p;
}

void ledger_release(void *block) {
    // Tests the count before the increment, so only the first release after a reset stamps the
    // time.
    if (ledger.releases++ == 0) {
        ledger.first_release = std::chrono::steady_clock::now();
    }
    for (Block &b : blocks) {
        if (b.pointer == block) {
            ledger.current -= b.size;
            b = {nullptr, 0};
            break;
        }
    }
    std::free(block);
}

int32_t discard_write(DeltaSink *, const uint8_t *, int32_t) {
    return 0;
}

int32_t collect_write(DeltaSink *sink, const uint8_t *bytes, int32_t length) {
    auto *body = static_cast<std::vector<uint8_t> *>(sink->opaque);
    body->insert(body->end(), bytes, bytes + length);
    return 0;
}

int32_t memory_read(DeltaSource *source, uint8_t *destination, int32_t length) {
    // The cast relies on source being the first member of MemorySource.
    auto *memory = reinterpret_cast<MemorySource *>(source);
    uint64_t size = memory->body->size();
    // With size 10 and offset 8, a length of 3 exceeds the 2 bytes left and fails, copying nothing
    // and leaving offset at 8.
    if (length < 0 || static_cast<uint64_t>(length) > size - memory->offset) {
        return -1;
    }
    if (length > 0) {
        std::memcpy(destination, memory->body->data() + memory->offset,
                    static_cast<size_t>(length));
    }
    memory->offset += static_cast<uint64_t>(length);
    return 0;
}

} // namespace

AllocationLedger &allocation_ledger() {
    return ledger;
}

// Call this only when no block is held: the block table keeps its entries, and a later release
// would wrap current below 0.
void reset_allocation_ledger() {
    ledger = AllocationLedger();
}

DeltaSink discarding_sink() {
    return DeltaSink{nullptr, ledger_alloc, ledger_release, discard_write};
}

DeltaSink collecting_sink(std::vector<uint8_t> *body) {
    return DeltaSink{body, ledger_alloc, ledger_release, collect_write};
}

void init_memory_source(MemorySource *memory, const std::vector<uint8_t> *body) {
    memory->source = DeltaSource{nullptr, memory_read};
    memory->body = body;
    memory->offset = 0;
}

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}
