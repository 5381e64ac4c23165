// The record writer that both paths share: a stretch of the new data as the walk
// chose it becomes one record, or several when a part is longer than the reader
// accepts, and each piece reaches the sink through the work buffer.
#include <string.h>

#include "delta_walk.h"

namespace quorva {
namespace {

// Bytes of one 24-byte control piece.
constexpr int64_t kControlSize = 24;

inline int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}

// Hands length bytes to the sink in writes of at most DELTA_MAX_PART_LENGTH bytes,
// adding their results to *total. Returns false at once when a write returns -1; the
// other results are only summed, so that a piece fails once all of it has been
// handed over.
bool write_parts(DeltaSink *sink, const uint8_t *bytes, int64_t length, int64_t *total) {
    while (length > 0) {
        const int64_t chunk = min64(length, DELTA_MAX_PART_LENGTH);
        const int32_t result = sink->write(sink, bytes, static_cast<int32_t>(chunk));
        if (result == -1) {
            return false;
        }
        *total += result;
        length -= chunk;
        bytes += chunk;
    }
    return true;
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

// Hands a piece of length bytes to the sink through the work buffer, which
// fill(done, count) loads with the piece's count bytes from done on: in one stretch
// when the buffer holds the piece, else in several. As in write_chunked, -1 stops at
// once and other results fail the piece only once all of it has been handed over.
template <typename Fill> bool write_piece(const DeltaJob &job, int64_t length, Fill fill) {
    int64_t total = 0;
    for (int64_t done = 0; done < length;) {
        const int64_t count = min64(length - done, job.work_buffer_size);
        fill(done, count);
        if (!write_parts(job.sink, job.work_buffer, count, &total)) {
            return false;
        }
        done += count;
    }
    return total == 0;
}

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
    const bool diff_written =
        write_piece(job, record.diff_length, [&](int64_t done, int64_t count) {
            const uint8_t *new_bytes = job.new_data + record.new_pos + done;
            const uint8_t *old_bytes = job.old + record.old_pos + done;
            for (int64_t i = 0; i < count; ++i) {
                job.work_buffer[i] = static_cast<uint8_t>(new_bytes[i] - old_bytes[i]);
            }
        });
    if (!diff_written) {
        return -1;
    }
    const bool extra_written =
        write_piece(job, record.extra_length, [&](int64_t done, int64_t count) {
            memcpy(job.work_buffer, job.new_data + record.new_pos + record.diff_length + done,
                   static_cast<size_t>(count));
        });
    if (!extra_written) {
        return -1;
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

} // namespace

int32_t finish_record(const DeltaJob &job, Walk *walk, int64_t fwd_len, int64_t back_len) {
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

extern "C" int32_t write_chunked(DeltaSink *sink, const uint8_t *bytes, int64_t length) {
    int64_t total = 0;
    return write_parts(sink, bytes, length, &total) && total == 0 ? 0 : -1;
}

} // namespace quorva
