// Replays a patch body against the old data, checking each record before its bytes land.
#include "delta.h"

#include <string.h>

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

// part[i] += from[i] modulo 256 for i < count, eight bytes at a time where it can:
// the low seven bits of two bytes sum to at most 254, so no carry crosses into the
// next byte, and each top bit is then the exclusive or of the two top bits and the
// carry into it. The bytes are the byte loop's; the words are only faster.
void add_bytes(uint8_t *part, const uint8_t *from, int64_t count) {
    constexpr uint64_t kLow = 0x7f7f7f7f7f7f7f7full;
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t a;
        uint64_t b;
        memcpy(&a, part + i, 8);
        memcpy(&b, from + i, 8);
        const uint64_t sum = ((a & kLow) + (b & kLow)) ^ ((a ^ b) & ~kLow);
        memcpy(part + i, &sum, 8);
    }
    for (; i < count; ++i) {
        part[i] = static_cast<uint8_t>(part[i] + from[i]);
    }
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
    add_bytes(part + skip, old + first, count);
}

// Where the records land: the caller's buffer of new_size bytes, a buffer that
// grows through a DeltaOutput as the bytes arrive, or a DeltaWindow's room for one
// piece at a time.
struct Output {
    uint8_t *data;        // the buffer; null until a growing one is first reserved
    int64_t room;         // bytes of it that may be written
    DeltaOutput *growing; // null for the caller's fixed buffer
    DeltaWindow *window;  // non-null: each piece goes where the window places it
    int64_t step;         // most bytes read into it at once
};

bool make_room(Output *out, int64_t end) {
    if (end <= out->room) {
        return true;
    }
    uint8_t *data = out->growing->reserve(out->growing, end);
    if (data == nullptr) {
        return false;
    }
    out->data = data;
    out->room = end;
    return true;
}

// Reads a part of length bytes to new position at, in pieces of at most out->step,
// each after the room for it is granted. The diff bytes of a diff part are added
// to the old bytes from old position old_pos on, piece by piece. A part of length
// 0 is still read, as the source expects one read per part.
int32_t read_part(DeltaSource *source, Output *out, int64_t at, int64_t length, bool is_diff,
                  const uint8_t *old, int64_t old_size, uint64_t old_pos) {
    uint8_t nowhere[1];
    int64_t done = 0;
    do {
        const int64_t piece = length - done < out->step ? length - done : out->step;
        uint8_t *destination = nowhere;
        if (out->window != nullptr) {
            if (piece > 0) {
                destination = out->window->place(out->window, at + done, piece);
                if (destination == nullptr) {
                    return -1;
                }
            }
        } else {
            if (!make_room(out, at + done + piece)) {
                return -1;
            }
            if (out->data != nullptr) {
                destination = out->data + at + done;
            }
        }
        if (source->read(source, destination, static_cast<int32_t>(piece)) != 0) {
            return -1;
        }
        if (is_diff) {
            add_old_bytes(destination, piece, old, old_size,
                          static_cast<int64_t>(old_pos + static_cast<uint64_t>(done)));
        }
        done += piece;
    } while (done < length);
    return 0;
}

int32_t apply_records(const uint8_t *old, int64_t old_size, int64_t new_size, Output *out,
                      DeltaSource *source) {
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
        if (read_part(source, out, new_pos, control.diff_length, true, old, old_size, old_pos) !=
            0) {
            return -1;
        }
        // Checked only now: a record whose extra part overshoots still has its diff
        // bytes read and added first.
        if (control.extra_length > new_size - new_pos - control.diff_length) {
            return -1;
        }
        if (read_part(source, out, new_pos + control.diff_length, control.extra_length, false, old,
                      old_size, old_pos) != 0) {
            return -1;
        }
        old_pos +=
            static_cast<uint64_t>(control.diff_length) + static_cast<uint64_t>(control.seek_delta);
        new_pos += control.diff_length + control.extra_length;
    }
    return 0;
}

} // namespace

extern "C" int32_t delta_apply(const uint8_t *old, int64_t old_size, uint8_t *new_data,
                               int64_t new_size, DeltaSource *source) {
    Output out = {new_data, new_size, nullptr, nullptr, DELTA_MAX_PART_LENGTH};
    return apply_records(old, old_size, new_size, &out, source);
}

extern "C" int32_t delta_apply_growing(const uint8_t *old, int64_t old_size, int64_t new_size,
                                       DeltaOutput *output, DeltaSource *source) {
    Output out = {nullptr, 0, output, nullptr, DELTA_OUTPUT_STEP};
    return apply_records(old, old_size, new_size, &out, source);
}

extern "C" int32_t delta_apply_windowed(const uint8_t *old, int64_t old_size, int64_t new_size,
                                        DeltaWindow *window, DeltaSource *source) {
    Output out = {nullptr, 0, nullptr, window, DELTA_OUTPUT_STEP};
    return apply_records(old, old_size, new_size, &out, source);
}
