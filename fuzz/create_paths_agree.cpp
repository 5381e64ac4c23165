// Creates a patch body from any old and new data on both paths: the default path,
// with the thread count, chunks, slot width and run structures (and their form) the
// input picks, must write exactly the bytes of the reference path. Inputs can be
// taken as they are or expanded into runs and periods (paths_input.h), where the
// default path's searches lean on their structures for long agreements.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "delta_internal.h"
#include "paths_input.h"

namespace {

struct Collector {
    DeltaSink sink;
    std::vector<uint8_t> body;
};

void *take(uint64_t size) {
    void *block = malloc(size == 0 ? 1 : static_cast<size_t>(size));
    if (block == nullptr) {
        abort();
    }
    return block;
}

void give_back(void *block) {
    free(block);
}

int32_t collect(DeltaSink *sink, const uint8_t *bytes, int32_t length) {
    auto *c = static_cast<Collector *>(sink->opaque);
    c->body.insert(c->body.end(), bytes, bytes + length);
    return 0;
}

// A copy of exactly the bytes' size, so that ASan sees a read past it; never null.
uint8_t *exact_copy(const std::vector<uint8_t> &bytes) {
    auto *copy = static_cast<uint8_t *>(malloc(bytes.empty() ? 1 : bytes.size()));
    if (copy == nullptr) {
        abort();
    }
    if (!bytes.empty()) {
        memcpy(copy, bytes.data(), bytes.size());
    }
    return copy;
}

std::vector<uint8_t> body_of(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                             int64_t new_size, const DeltaCreateOptions &options) {
    Collector c;
    c.sink = {&c, take, give_back, collect};
    if (delta_create_with(old, old_size, new_data, new_size, &c.sink, &options) != 0) {
        abort();
    }
    return c.body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    paths_input::Input input;
    if (!paths_input::read(data, size, &input)) {
        return 0;
    }
    uint8_t *old = exact_copy(input.old);
    uint8_t *new_data = exact_copy(input.new_data);
    const auto old_size = static_cast<int64_t>(input.old.size());
    const auto new_size = static_cast<int64_t>(input.new_data.size());

    DeltaCreateOptions reference = delta_create_defaults();
    reference.path = DELTA_PATH_REFERENCE;
    DeltaCreateOptions fast = delta_create_defaults();
    fast.threads = input.threads;
    fast.index_bytes = input.index_bytes;
    fast.runs = input.runs;
    fast.ahead_chunk = input.ahead_chunk;
    fast.runs_form = input.runs_form;
    fast.runs_threshold = input.runs_threshold;
    if (body_of(old, old_size, new_data, new_size, fast) !=
        body_of(old, old_size, new_data, new_size, reference)) {
        abort();
    }
    free(new_data);
    free(old);
    return 0;
}
