// Replays a patch body against the old data, checking each record before its bytes land.
#include "delta.h"

namespace {

// Reads and decodes one 8-byte control value.
int32_t read_value(DeltaSource *source, int64_t *value) {
    uint8_t scratch[8];
    if (source->read(source, scratch, 8) != 0) {
        return -1;
    }
    *value = decode_int64(scratch);
    return 0;
}

// A negative length is huge as unsigned, so one comparison refuses both ends.
bool is_part_length(int64_t length) {
    return static_cast<uint64_t>(length) <= DELTA_MAX_PART_LENGTH;
}

// Adds the old bytes under part[0 .. length) where they exist; bytes of the part that
// fall before or after the old data stay as read. start is old_pos read as signed: a
// position that wrapped past the top reads as negative or beyond old_size, so it is
// outside the old data either way.
void add_old_bytes(uint8_t *part, int64_t length, const uint8_t *old, int64_t old_size,
                   int64_t start) {
    int64_t skip;  // bytes of the part in front of the old data
    int64_t first; // old position under part[skip]
    if (start < 0) {
        if (start <= -length) {
            return;
        }
        skip = -start;
        first = 0;
    } else {
        if (start >= old_size) {
            return;
        }
        skip = 0;
        first = start;
    }
    const int64_t remaining = length - skip;
    const int64_t count = remaining < old_size - first ? remaining : old_size - first;
    for (int64_t i = 0; i < count; ++i) {
        part[skip + i] = static_cast<uint8_t>(part[skip + i] + old[first + i]);
    }
}

} // namespace

extern "C" int32_t delta_apply(const uint8_t *old, int64_t old_size, uint8_t *new_data,
                               int64_t new_size, DeltaSource *source) {
    int64_t new_pos = 0;
    // seek_delta is unbounded, so the old position wraps modulo 2^64; unsigned
    // arithmetic makes that defined, and it is read as signed only for the range test.
    uint64_t old_pos = 0;
    while (new_pos < new_size) {
        ControlTriple control;
        if (read_value(source, &control.diff_length) != 0 ||
            read_value(source, &control.extra_length) != 0 ||
            read_value(source, &control.seek_delta) != 0) {
            return -1;
        }
        if (!is_part_length(control.diff_length) || !is_part_length(control.extra_length)) {
            return -1;
        }
        // new_pos <= new_size holds throughout, so the room left never overflows.
        if (control.diff_length > new_size - new_pos) {
            return -1;
        }
        uint8_t *diff_part = new_data + new_pos;
        if (source->read(source, diff_part, static_cast<int32_t>(control.diff_length)) != 0) {
            return -1;
        }
        add_old_bytes(diff_part, control.diff_length, old, old_size, static_cast<int64_t>(old_pos));
        // Checked only now: a record whose extra part overshoots still has its diff
        // bytes read and added first.
        if (control.extra_length > new_size - new_pos - control.diff_length) {
            return -1;
        }
        if (source->read(source, diff_part + control.diff_length,
                         static_cast<int32_t>(control.extra_length)) != 0) {
            return -1;
        }
        old_pos +=
            static_cast<uint64_t>(control.diff_length) + static_cast<uint64_t>(control.seek_delta);
        new_pos += control.diff_length + control.extra_length;
    }
    return 0;
}
