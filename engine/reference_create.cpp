// The reference path of patch creation: the suffix array of reference_sort.cpp, the
// plain binary search of reference_search.cpp over the whole of it, and the walk of
// delta_walk.h with the records of reference_records.cpp.
#include "reference_create.h"

#include "delta_walk.h"

namespace {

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

} // namespace

namespace quorva {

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
    // The reference path is never stopped early: it has no control.
    const DeltaJob job = delta_job_make(old, old_size, new_data, new_size, sink, positions,
                                        work_buffer, new_size + 1, max_part_length, nullptr);
    const int32_t result = delta_generate(&job);
    sink->release(work_buffer);
    sink->release(positions);
    return result;
}

} // namespace quorva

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
