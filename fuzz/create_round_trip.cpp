// Creates a patch body on the reference path from any old and new data and applies
// it again (create_paths_agree holds the default path to the same bytes): the applier
// must give back the new data exactly. On the way the sink holds the creator to its
// contract (three allocations of the documented sizes, all before the first write,
// each given back once and in order; writes of 1 to DELTA_MAX_PART_LENGTH bytes;
// nothing after a failure) and every record to the writer's rules (parts within the
// limit, diff parts inside the old data and equal to new minus old, extra parts equal
// to the new data, the records ending exactly at the new size). Injected failures of
// an allocation or a write must make the creator fail cleanly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "delta_internal.h"
#include "round_trip_input.h"

namespace {

using round_trip_input::Split;

// A copy of exactly the bytes' size, so that ASan sees a read past it. Never null,
// not even for no bytes, as the engine wants.
uint8_t *exact_copy(const std::vector<uint8_t> &bytes) {
    uint8_t *copy = static_cast<uint8_t *>(malloc(bytes.size()));
    if (copy == nullptr) {
        abort();
    }
    if (!bytes.empty()) {
        memcpy(copy, bytes.data(), bytes.size());
    }
    return copy;
}

// memcmp must not see the null data of an empty vector.
bool same_bytes(const uint8_t *a, const uint8_t *b, size_t size) {
    return size == 0 || memcmp(a, b, size) == 0;
}

struct Collector {
    DeltaSink sink;
    uint64_t expected_sizes[3];
    void *blocks[3];
    bool released[3];
    int allocations;
    int fail_allocation; // 1-based; 0 for none
    int64_t writes;
    int64_t fail_write; // 1-based; 0 for none
    int32_t fail_result;
    bool failure_seen;
    std::vector<uint8_t> body;
};

// alloc and release get no record, so they find the running call's collector here.
Collector *current = nullptr;

void *collect_alloc(uint64_t size) {
    Collector &c = *current;
    const int index = c.allocations++;
    if (index >= 3 || c.writes != 0 || c.failure_seen || size != c.expected_sizes[index]) {
        abort();
    }
    if (index + 1 == c.fail_allocation) {
        c.failure_seen = true;
        return nullptr;
    }
    // The exact size, so that ASan sees the creator step past a block.
    void *block = malloc(static_cast<size_t>(size));
    if (block == nullptr) {
        abort();
    }
    c.blocks[index] = block;
    return block;
}

void collect_release(void *block) {
    Collector &c = *current;
    int index = 0;
    while (index < 3 && (c.blocks[index] != block || block == nullptr)) {
        ++index;
    }
    if (index == 3 || c.released[index]) {
        abort();
    }
    // The groups block goes back first, before the walk writes anything, and the
    // positions block outlives the work buffer.
    if (index == 2 ? c.writes != 0 : c.blocks[2] != nullptr && !c.released[2]) {
        abort();
    }
    if (index == 0 && c.blocks[1] != nullptr && !c.released[1]) {
        abort();
    }
    c.released[index] = true;
    free(block);
}

int32_t collect_write(DeltaSink *sink, const uint8_t *bytes, int32_t length) {
    Collector &c = *static_cast<Collector *>(sink->opaque);
    if (sink != &c.sink || c.failure_seen || length < 1 || length > DELTA_MAX_PART_LENGTH) {
        abort();
    }
    if (c.allocations != 3 || !c.released[2] || c.released[0] || c.released[1]) {
        abort();
    }
    if (++c.writes == c.fail_write) {
        c.failure_seen = true;
        return c.fail_result;
    }
    c.body.insert(c.body.end(), bytes, bytes + length);
    return 0;
}

struct BodyReader {
    const std::vector<uint8_t> *body;
    size_t offset;
};

int32_t read_body(DeltaSource *source, uint8_t *destination, int32_t length) {
    BodyReader &reader = *static_cast<BodyReader *>(source->opaque);
    if (length < 0 || static_cast<size_t>(length) > reader.body->size() - reader.offset) {
        abort(); // the creator's body never runs short
    }
    if (length > 0) {
        memcpy(destination, reader.body->data() + reader.offset, static_cast<size_t>(length));
    }
    reader.offset += static_cast<size_t>(length);
    return 0;
}

// Walks the records as the reader will, checking each against the writer's rules.
void check_records(const Split &input, int64_t part_limit, const std::vector<uint8_t> &body) {
    const int64_t old_size = static_cast<int64_t>(input.old.size());
    const int64_t new_size = static_cast<int64_t>(input.new_data.size());
    size_t at = 0;
    int64_t new_pos = 0;
    int64_t old_pos = 0;
    int64_t last_extent = 0;
    while (new_pos < new_size) {
        if (body.size() - at < 24) {
            abort();
        }
        const int64_t diff_length = decode_int64(body.data() + at);
        const int64_t extra_length = decode_int64(body.data() + at + 8);
        const int64_t seek_delta = decode_int64(body.data() + at + 16);
        at += 24;
        if (diff_length < 0 || extra_length < 0 || diff_length > part_limit ||
            extra_length > part_limit || diff_length + extra_length > new_size - new_pos) {
            abort();
        }
        if (old_pos < 0 || diff_length > old_size - old_pos ||
            static_cast<size_t>(diff_length + extra_length) > body.size() - at) {
            abort();
        }
        for (int64_t i = 0; i < diff_length; ++i) {
            const uint8_t difference =
                static_cast<uint8_t>(input.new_data[new_pos + i] - input.old[old_pos + i]);
            if (body[at + i] != difference) {
                abort();
            }
        }
        at += static_cast<size_t>(diff_length);
        if (!same_bytes(body.data() + at, input.new_data.data() + new_pos + diff_length,
                        static_cast<size_t>(extra_length))) {
            abort();
        }
        at += static_cast<size_t>(extra_length);
        new_pos += diff_length + extra_length;
        // A wild seek wraps here instead of overflowing; the next record's test of
        // old_pos catches it.
        old_pos = static_cast<int64_t>(static_cast<uint64_t>(old_pos) +
                                       static_cast<uint64_t>(diff_length) +
                                       static_cast<uint64_t>(seek_delta));
        last_extent = diff_length + extra_length;
    }
    // Nothing after the record that reaches the new size, and that record is not
    // empty.
    if (at != body.size() || (new_size > 0 && last_extent == 0)) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Split input;
    if (!round_trip_input::split(data, size, &input)) {
        return 0;
    }
    const int64_t old_size = static_cast<int64_t>(input.old.size());
    const int64_t new_size = static_cast<int64_t>(input.new_data.size());
    const int64_t part_limit = input.part_limit == 0 ? DELTA_MAX_PART_LENGTH : input.part_limit;

    Collector collector = {};
    collector.sink = {&collector, collect_alloc, collect_release, collect_write};
    const uint64_t array_bytes = 8 * static_cast<uint64_t>(old_size + 1);
    collector.expected_sizes[0] = array_bytes;
    collector.expected_sizes[1] = static_cast<uint64_t>(new_size) + 1;
    collector.expected_sizes[2] = array_bytes;
    if (input.failure >= 1 && input.failure <= 3) {
        collector.fail_allocation = input.failure;
    } else if (input.failure > 3) {
        collector.fail_write = input.failure - 3;
        collector.fail_result = input.failure % 2 == 1 ? -1 : 1;
    }
    current = &collector;

    uint8_t *old = exact_copy(input.old);
    uint8_t *new_data = exact_copy(input.new_data);
    const int32_t result =
        input.part_limit == 0
            ? delta_create_reference(old, old_size, new_data, new_size, &collector.sink)
            : delta_create_limited(old, old_size, new_data, new_size, &collector.sink, part_limit);
    current = nullptr;

    // Every block that was handed out has come back, whatever the outcome.
    for (int i = 0; i < 3; ++i) {
        if (collector.blocks[i] != nullptr && !collector.released[i]) {
            abort();
        }
    }
    if (!same_bytes(old, input.old.data(), input.old.size()) ||
        !same_bytes(new_data, input.new_data.data(), input.new_data.size())) {
        abort();
    }
    free(new_data);
    if (collector.failure_seen) {
        if (result != -1 || (collector.fail_allocation != 0 && collector.writes != 0)) {
            abort();
        }
        free(old);
        return 0;
    }
    if (result != 0 || collector.allocations != 3) {
        abort();
    }

    check_records(input, part_limit, collector.body);

    uint8_t *rebuilt = static_cast<uint8_t *>(malloc(input.new_data.size()));
    if (rebuilt == nullptr) {
        abort();
    }
    BodyReader reader = {&collector.body, 0};
    DeltaSource source = {&reader, read_body};
    if (delta_apply(old, old_size, rebuilt, new_size, &source) != 0 ||
        reader.offset != collector.body.size() ||
        !same_bytes(rebuilt, input.new_data.data(), input.new_data.size())) {
        abort();
    }
    free(rebuilt);
    free(old);
    return 0;
}
