// Applies any body to any old data. Whatever the bytes, the applier must stay inside
// both buffers (each allocated to its exact size, so ASan sees a step past either),
// never write the old data, ask for parts only where they belong, make no call after
// a failed read, refuse a record only when it breaks a limit, and on success have
// filled the new data exactly. The same body through a window gives the same result
// and bytes, each piece in room of its exact size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "apply_input.h"
#include "delta.h"

namespace {

struct BodyReader {
    const uint8_t *body;
    size_t body_size;
    size_t offset;
    uint8_t *new_data;
    int64_t new_size;
    int64_t filled; // bytes of new data delivered so far, part after part
    int64_t calls;
    bool failed;
    int64_t control[3]; // the latest record's values, as delivered
};

// Reads come in fives: three control values, the diff part, the extra part.
int32_t read_body(DeltaSource *source, uint8_t *destination, int32_t length) {
    BodyReader *reader = static_cast<BodyReader *>(source->opaque);
    if (reader->failed || length < 0) {
        abort();
    }
    const bool is_part = reader->calls++ % 5 >= 3;
    if (is_part) {
        if ((reader->new_data != nullptr && destination != reader->new_data + reader->filled) ||
            length > reader->new_size - reader->filled) {
            abort();
        }
    } else if (length != 8) {
        abort();
    }
    const size_t left = reader->body_size - reader->offset;
    if (static_cast<size_t>(length) > left) {
        // Deliver what there is, as a decompressor cut short would, and fail with a
        // value other than -1: only zero means success.
        memcpy(destination, reader->body + reader->offset, left);
        reader->offset = reader->body_size;
        reader->failed = true;
        return 1;
    }
    memcpy(destination, reader->body + reader->offset, static_cast<size_t>(length));
    reader->offset += static_cast<size_t>(length);
    if (is_part) {
        reader->filled += length;
    } else {
        reader->control[(reader->calls - 1) % 5] = decode_int64(destination);
    }
    return 0;
}

bool is_part_length(int64_t length) {
    return length >= 0 && length <= DELTA_MAX_PART_LENGTH;
}

// A refusal without a failed read must follow the control values or the diff part
// of a record that breaks a limit.
bool refusal_is_explained(const BodyReader &reader) {
    const int64_t diff_length = reader.control[0];
    const int64_t extra_length = reader.control[1];
    const int64_t room = reader.new_size - reader.filled;
    switch (reader.calls % 5) {
    case 3:
        return !is_part_length(diff_length) || !is_part_length(extra_length) || diff_length > room;
    case 4:
        return extra_length > room;
    default:
        return false;
    }
}

// Pieces in room of their exact size, gathered into one buffer once the next is placed.
struct ExactWindow {
    uint8_t *gathered; // new_size bytes
    int64_t new_size;
    int64_t next;   // start the next piece must have
    uint8_t *piece; // the room last handed out, or null
    int64_t piece_start;
    int64_t piece_size;
};

void gather(ExactWindow *window) {
    if (window->piece != nullptr) {
        memcpy(window->gathered + window->piece_start, window->piece,
               static_cast<size_t>(window->piece_size));
        free(window->piece);
        window->piece = nullptr;
    }
}

uint8_t *place_piece(DeltaWindow *delta_window, int64_t start, int64_t size) {
    ExactWindow *window = static_cast<ExactWindow *>(delta_window->opaque);
    gather(window);
    if (start != window->next || size < 1 || size > DELTA_OUTPUT_STEP ||
        size > window->new_size - start) {
        abort();
    }
    window->piece = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
    if (window->piece == nullptr) {
        abort();
    }
    window->piece_start = start;
    window->piece_size = size;
    window->next = start + size;
    return window->piece;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    apply_input::Split input;
    if (!apply_input::split(data, size, &input)) {
        return 0;
    }
    // malloc(0) still gives a distinct pointer under ASan, and the engine never
    // reads a zero-size old buffer.
    uint8_t *old = static_cast<uint8_t *>(malloc(input.old_size));
    uint8_t *new_data = static_cast<uint8_t *>(malloc(static_cast<size_t>(input.new_size)));
    if (old == nullptr || new_data == nullptr) {
        abort();
    }
    memcpy(old, input.old, input.old_size);

    BodyReader reader = {input.body, input.body_size, 0, new_data, input.new_size, 0, 0, false, {}};
    DeltaSource source = {&reader, &read_body};
    const int32_t result =
        delta_apply(old, static_cast<int64_t>(input.old_size), new_data, input.new_size, &source);

    if (result != 0 && result != -1) {
        abort();
    }
    if (result == 0 && (reader.failed || reader.filled != input.new_size)) {
        abort();
    }
    if (result == -1 && !reader.failed && !refusal_is_explained(reader)) {
        abort();
    }
    if (memcmp(old, input.old, input.old_size) != 0) {
        abort();
    }

    uint8_t *gathered = static_cast<uint8_t *>(malloc(static_cast<size_t>(input.new_size)));
    if (gathered == nullptr) {
        abort();
    }
    ExactWindow window = {gathered, input.new_size, 0, nullptr, 0, 0};
    DeltaWindow delta_window = {&window, &place_piece};
    // The window's reads land elsewhere than new_data, so this reader checks only
    // the lengths and the order of the reads.
    BodyReader window_reader = {input.body, input.body_size, 0, nullptr, input.new_size, 0,
                                0,          false,           {}};
    DeltaSource window_source = {&window_reader, &read_body};
    const int32_t window_result = delta_apply_windowed(
        old, static_cast<int64_t>(input.old_size), input.new_size, &delta_window, &window_source);
    gather(&window);
    if (window_result != result || window_reader.calls != reader.calls) {
        abort();
    }
    if (result == 0 && (window.next != input.new_size ||
                        memcmp(gathered, new_data, static_cast<size_t>(input.new_size)) != 0)) {
        abort();
    }
    free(gathered);
    free(new_data);
    free(old);
    return 0;
}
