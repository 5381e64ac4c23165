// Patch creation: walks the new data once against the old data's suffix array and
// writes a record in front of every match that beats the current alignment.
#include <string.h>

#include "delta_internal.h"

namespace {

// A match must reproduce more than this many bytes beyond what the current alignment
// already reproduces before a record is closed in front of it.
constexpr int64_t kMatchMargin = 8;

// Bytes of one 24-byte control piece.
constexpr int64_t kControlSize = 24;

inline int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}

inline uint64_t array_bytes(int64_t old_size) {
    return 8u * static_cast<uint64_t>(old_size + 1);
}

// One stretch of the new data as the walk chose it: the diff part starts at new_pos
// in the new data and at old_pos in the old data, the extra part follows it, and the
// old position then moves by seek_delta.
struct Stretch {
    int64_t new_pos;
    int64_t old_pos;
    int64_t diff_length;
    int64_t extra_length;
    int64_t seek_delta;
};

// Writes one record whose parts are within the reader's limits: the control piece,
// then the diff bytes computed into the work buffer, then the extra bytes copied over
// them. A part of length 0 costs no write.
int32_t write_record(const DeltaJob &job, const Stretch &record) {
    uint8_t control[kControlSize];
    encode_int64(record.diff_length, control);
    encode_int64(record.extra_length, control + 8);
    encode_int64(record.seek_delta, control + 16);
    if (write_chunked(job.sink, control, kControlSize) != 0) {
        return -1;
    }
    if (record.diff_length > 0) {
        const uint8_t *new_bytes = job.new_data + record.new_pos;
        const uint8_t *old_bytes = job.old + record.old_pos;
        for (int64_t i = 0; i < record.diff_length; ++i) {
            job.work_buffer[i] = static_cast<uint8_t>(new_bytes[i] - old_bytes[i]);
        }
        if (write_chunked(job.sink, job.work_buffer, record.diff_length) != 0) {
            return -1;
        }
    }
    if (record.extra_length > 0) {
        memcpy(job.work_buffer, job.new_data + record.new_pos + record.diff_length,
               static_cast<size_t>(record.extra_length));
        if (write_chunked(job.sink, job.work_buffer, record.extra_length) != 0) {
            return -1;
        }
    }
    return 0;
}

// Writes a stretch as one record, or, when a part is longer than the reader accepts,
// as several: full diff parts of (limit, 0, 0) first, then the rest of the diff part
// with the first piece of the extra part, then records of extra bytes alone. Only the
// last record moves the old position by seek_delta; the others move it by their diff
// part alone, exactly as the single record would have, so every diff part stays
// inside the old data and the reader ends where it would have ended.
int32_t write_stretch(const DeltaJob &job, Stretch stretch) {
    const int64_t limit = job.max_part_length;
    if (stretch.diff_length <= limit && stretch.extra_length <= limit) {
        return write_record(job, stretch);
    }
    Stretch part = stretch;
    part.extra_length = 0;
    part.seek_delta = 0;
    while (stretch.diff_length > limit) {
        part.diff_length = limit;
        if (write_record(job, part) != 0) {
            return -1;
        }
        part.new_pos += limit;
        part.old_pos += limit;
        stretch.diff_length -= limit;
    }
    part.diff_length = stretch.diff_length;
    int64_t extra_left = stretch.extra_length;
    for (;;) {
        part.extra_length = min64(extra_left, limit);
        extra_left -= part.extra_length;
        part.seek_delta = extra_left == 0 ? stretch.seek_delta : 0;
        if (write_record(job, part) != 0) {
            return -1;
        }
        if (extra_left == 0) {
            return 0;
        }
        part.new_pos += part.diff_length + part.extra_length;
        part.old_pos += part.diff_length;
        part.diff_length = 0;
    }
}

// State of the walk over the new data; see delta_generate.
struct Walk {
    int64_t cursor = 0;      // position of the new data being examined
    int64_t match_len = 0;   // length of the most recent search's match
    int64_t match_pos = 0;   // old position of that match
    int64_t new_pos = 0;     // where the next record begins in the new data
    int64_t old_pos = 0;     // where its diff part begins in the old data
    int64_t prev_offset = 0; // current alignment: old position minus new position
};

// Length of the diff part that extends forward from the record's start under the old
// alignment: the shortest length at which agreements minus disagreements peak.
int64_t forward_extension(const DeltaJob &job, const Walk &walk) {
    int64_t fwd_len = 0;
    int64_t matches = 0;
    int64_t best_matches = 0;
    for (int64_t i = 0; walk.new_pos + i < walk.cursor && walk.old_pos + i < job.old_size; ++i) {
        if (job.old[walk.old_pos + i] == job.new_data[walk.new_pos + i]) {
            ++matches;
        }
        if (2 * matches - (i + 1) > 2 * best_matches - fwd_len) {
            best_matches = matches;
            fwd_len = i + 1;
        }
    }
    return fwd_len;
}

// Length of the bytes just in front of the new match that the match's alignment
// claims, by the same measure, walking backward from the cursor.
int64_t backward_extension(const DeltaJob &job, const Walk &walk) {
    int64_t back_len = 0;
    int64_t matches = 0;
    int64_t best_matches = 0;
    for (int64_t i = 1; walk.cursor >= walk.new_pos + i && walk.match_pos >= i; ++i) {
        if (job.old[walk.match_pos - i] == job.new_data[walk.cursor - i]) {
            ++matches;
        }
        if (2 * matches - i > 2 * best_matches - back_len) {
            best_matches = matches;
            back_len = i;
        }
    }
    return back_len;
}

// Where both extensions claim the same new bytes, keeps with the forward one the
// prefix of the overlap over which the old alignment agrees most often in excess of
// the new one, and hands the rest to the backward one.
void split_overlap(const DeltaJob &job, const Walk &walk, int64_t *fwd_len, int64_t *back_len) {
    const int64_t overlap_len = (walk.new_pos + *fwd_len) - (walk.cursor - *back_len);
    if (overlap_len <= 0) {
        return;
    }
    // Both comparisons of one step look at the same new byte.
    const int64_t new_first = walk.cursor - *back_len;
    const int64_t old_first_fwd = walk.old_pos + *fwd_len - overlap_len;
    const int64_t old_first_back = walk.match_pos - *back_len;
    int64_t balance = 0;
    int64_t best_balance = 0;
    int64_t split_len = 0;
    for (int64_t i = 0; i < overlap_len; ++i) {
        const uint8_t new_byte = job.new_data[new_first + i];
        if (new_byte == job.old[old_first_fwd + i]) {
            ++balance;
        }
        if (new_byte == job.old[old_first_back + i]) {
            --balance;
        }
        if (balance > best_balance) {
            best_balance = balance;
            split_len = i + 1;
        }
    }
    *fwd_len += split_len - overlap_len;
    *back_len -= split_len;
}

// Closes the record that runs from new_pos up to the match at the cursor (or to the
// end of the new data), writes it and moves the walk to the match's alignment.
int32_t close_record(const DeltaJob &job, Walk *walk) {
    int64_t fwd_len = forward_extension(job, *walk);
    // The record that ends the new data has no match in front of which to claim.
    int64_t back_len = walk->cursor < job.new_size ? backward_extension(job, *walk) : 0;
    split_overlap(job, *walk, &fwd_len, &back_len);

    Stretch stretch;
    stretch.new_pos = walk->new_pos;
    stretch.old_pos = walk->old_pos;
    stretch.diff_length = fwd_len;
    stretch.extra_length = (walk->cursor - back_len) - (walk->new_pos + fwd_len);
    stretch.seek_delta = (walk->match_pos - back_len) - (walk->old_pos + fwd_len);
    if (write_stretch(job, stretch) != 0) {
        return -1;
    }
    walk->new_pos = walk->cursor - back_len;
    walk->old_pos = walk->match_pos - back_len;
    walk->prev_offset = walk->match_pos - walk->cursor;
    return 0;
}

// 1 when the byte of the new data at position p is reproduced by the old data under
// the current alignment. p + prev_offset is never negative, since the cursor never
// moves back behind the position at which the alignment was taken.
inline int64_t agrees(const DeltaJob &job, const Walk &walk, int64_t p) {
    const int64_t old_p = p + walk.prev_offset;
    return old_p < job.old_size && job.old[old_p] == job.new_data[p] ? 1 : 0;
}

// Searches position after position from the cursor until a match is either exactly
// what the current alignment reproduces or beats it by more than kMatchMargin bytes,
// or the new data ends. Returns the number of agreements that the current alignment
// has over the final match, to tell the first outcome from the others.
int64_t examine(const DeltaJob &job, Walk *walk) {
    int64_t agree_count = 0;
    int64_t scored_end = walk->cursor;
    for (;;) {
        walk->match_len =
            suffix_search(job.positions, job.old, job.old_size, job.new_data + walk->cursor,
                          job.new_size - walk->cursor, 0, job.old_size, &walk->match_pos);
        // Positions already counted stay counted when a later match is shorter.
        for (; scored_end < walk->cursor + walk->match_len; ++scored_end) {
            agree_count += agrees(job, *walk, scored_end);
        }
        if (walk->match_len == agree_count && walk->match_len != 0) {
            return agree_count;
        }
        if (walk->match_len > agree_count + kMatchMargin) {
            return agree_count;
        }
        agree_count -= agrees(job, *walk, walk->cursor);
        ++walk->cursor;
        if (walk->cursor == job.new_size) {
            return agree_count;
        }
    }
}

} // namespace

extern "C" int32_t delta_create(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                                int64_t new_size, DeltaSink *sink) {
    return delta_create_limited(old, old_size, new_data, new_size, sink, DELTA_MAX_PART_LENGTH);
}

extern "C" int32_t delta_create_limited(const uint8_t *old, int64_t old_size,
                                        const uint8_t *new_data, int64_t new_size, DeltaSink *sink,
                                        int64_t max_part_length) {
    if (max_part_length < 1 || max_part_length > DELTA_MAX_PART_LENGTH) {
        return -1;
    }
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
    job.max_part_length = max_part_length;
    const int32_t result = delta_generate(&job);
    sink->release(work_buffer);
    sink->release(positions);
    return result;
}

extern "C" int32_t delta_generate(const DeltaJob *job) {
    DeltaSink *sink = job->sink;
    auto *groups = static_cast<int64_t *>(sink->alloc(array_bytes(job->old_size)));
    if (groups == nullptr) {
        return -1;
    }
    suffix_sort(job->positions, groups, job->old, job->old_size);
    sink->release(groups);
    if (job->new_size <= 0) {
        return 0;
    }

    // Each cycle starts just past the previous match. A match that the current
    // alignment already reproduces is skipped without a record; a better match, or
    // the end of the new data, closes one.
    Walk walk;
    do {
        walk.cursor += walk.match_len;
        int64_t agree_count = 0;
        if (walk.cursor < job->new_size) {
            agree_count = examine(*job, &walk);
        }
        if (walk.match_len != agree_count || walk.cursor == job->new_size) {
            if (close_record(*job, &walk) != 0) {
                return -1;
            }
        }
    } while (walk.cursor < job->new_size);
    return 0;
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

extern "C" int32_t write_chunked(DeltaSink *sink, const uint8_t *bytes, int64_t length) {
    // Results other than -1 are summed, so a piece fails only once all of its chunks
    // have been handed over.
    int64_t total = 0;
    while (length > 0) {
        const int64_t chunk = min64(length, DELTA_MAX_PART_LENGTH);
        const int32_t result = sink->write(sink, bytes, static_cast<int32_t>(chunk));
        if (result == -1) {
            return -1;
        }
        total += result;
        length -= chunk;
        bytes += chunk;
    }
    return total == 0 ? 0 : -1;
}
