// Patch creation: the entry points, the one place where the path is chosen, and the
// reference path, which sorts the old data's suffixes by prefix doubling and looks
// each examined position up by a plain binary search.
#include <string.h>

#include "delta_walk.h"
#include "fast_create.h"

namespace {

inline int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}

inline uint64_t array_bytes(int64_t old_size) {
    return 8u * static_cast<uint64_t>(old_size + 1);
}

// The plain search over the whole suffix array.
struct ReferenceSearch {
    const DeltaJob &job;

    int64_t operator()(int64_t cursor, int64_t *match_pos) const {
        return suffix_search(job.positions, job.old, job.old_size, job.new_data + cursor,
                             job.new_size - cursor, 0, job.old_size, match_pos);
    }
};

int32_t create_reference(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                         int64_t new_size, DeltaSink *sink, int64_t max_part_length) {
    auto *positions = static_cast<int64_t *>(sink->alloc(array_bytes(old_size)));
    if (positions == nullptr) {
        return -1;
    }
    auto *work_buffer = static_cast<uint8_t *>(sink->alloc(static_cast<uint64_t>(new_size) + 1));
    if (work_buffer == nullptr) {
        sink->release(positions);
        return -1;
    }
    DeltaJob job;
    job.old = old;
    job.old_size = old_size;
    job.new_data = new_data;
    job.new_size = new_size;
    job.sink = sink;
    job.positions = positions;
    job.work_buffer = work_buffer;
    job.work_buffer_size = new_size + 1;
    job.max_part_length = max_part_length;
    const int32_t result = delta_generate(&job);
    sink->release(work_buffer);
    sink->release(positions);
    return result;
}

} // namespace

extern "C" DeltaCreateOptions delta_create_defaults(void) {
    DeltaCreateOptions options;
    options.path = DELTA_PATH_DEFAULT;
    options.max_part_length = DELTA_MAX_PART_LENGTH;
    options.threads = 0;
    options.index_bytes = 0;
    options.runs = DELTA_RUNS_AUTO;
    options.ahead_chunk = 0;
    return options;
}

extern "C" int32_t delta_create_with(const uint8_t *old, int64_t old_size,
                                     const uint8_t *new_data, int64_t new_size, DeltaSink *sink,
                                     const DeltaCreateOptions *options) {
    if (options->max_part_length < 1 || options->max_part_length > DELTA_MAX_PART_LENGTH ||
        options->threads < 0 || (options->index_bytes != 0 && options->index_bytes != 8) ||
        options->runs < DELTA_RUNS_AUTO || options->runs > DELTA_RUNS_NEVER ||
        options->ahead_chunk < 0 || options->ahead_chunk > 65536) {
        return -1;
    }
    switch (options->path) {
    case DELTA_PATH_DEFAULT:
        return quorva::create_fast(old, old_size, new_data, new_size, sink, *options);
    case DELTA_PATH_REFERENCE:
        return create_reference(old, old_size, new_data, new_size, sink,
                                options->max_part_length);
    default:
        return -1;
    }
}

extern "C" int32_t delta_create(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                                int64_t new_size, DeltaSink *sink) {
    const DeltaCreateOptions options = delta_create_defaults();
    return delta_create_with(old, old_size, new_data, new_size, sink, &options);
}

extern "C" int32_t delta_create_reference(const uint8_t *old, int64_t old_size,
                                          const uint8_t *new_data, int64_t new_size,
                                          DeltaSink *sink) {
    return delta_create_limited(old, old_size, new_data, new_size, sink, DELTA_MAX_PART_LENGTH);
}

extern "C" int32_t delta_create_limited(const uint8_t *old, int64_t old_size,
                                        const uint8_t *new_data, int64_t new_size, DeltaSink *sink,
                                        int64_t max_part_length) {
    DeltaCreateOptions options = delta_create_defaults();
    options.path = DELTA_PATH_REFERENCE;
    options.max_part_length = max_part_length;
    return delta_create_with(old, old_size, new_data, new_size, sink, &options);
}

extern "C" int32_t delta_generate(const DeltaJob *job) {
    DeltaSink *sink = job->sink;
    auto *groups = static_cast<int64_t *>(sink->alloc(array_bytes(job->old_size)));
    if (groups == nullptr) {
        return -1;
    }
    suffix_sort(job->positions, groups, job->old, job->old_size);
    sink->release(groups);
    ReferenceSearch search{*job};
    return quorva::walk_new_data(*job, search);
}

extern "C" int64_t suffix_search(const int64_t *positions, const uint8_t *old, int64_t old_size,
                                 const uint8_t *target, int64_t target_size, int64_t lo, int64_t hi,
                                 int64_t *match_pos_out) {
    // A suffix that agrees with the target over the compared length moves hi, even
    // when it is a proper prefix of the target: the match returned is the one this
    // search lands on, not necessarily the longest.
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        const int64_t p = positions[mid];
        const int64_t n = min64(old_size - p, target_size);
        if (memcmp(old + p, target, static_cast<size_t>(n)) < 0) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const int64_t x =
        match_length(old + positions[lo], old_size - positions[lo], target, target_size);
    const int64_t y =
        match_length(old + positions[hi], old_size - positions[hi], target, target_size);
    if (x > y) {
        *match_pos_out = positions[lo];
        return x;
    }
    *match_pos_out = positions[hi];
    return y;
}

extern "C" int64_t match_length(const uint8_t *a, int64_t a_size, const uint8_t *b,
                                int64_t b_size) {
    const int64_t n = min64(a_size, b_size);
    int64_t i = 0;
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}
