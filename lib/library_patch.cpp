// Applying a patch: the header, the trailer's check of the old data, the body's
// replay through the bzip2 reader, and the check of the rebuilt data; the memory
// and file forms over it. The file form writes a new file that replaces its name
// whole as the records are replayed, hashing it on the way, and holds only a window
// of the new data; anything else is rebuilt in memory and written at the end.
#include <bzlib.h>
#include <string.h>

#include "bzip2_memory_source.h"
#include "bzip2_source.h"
#include "delta.h"
#include "library_internal.h"
#include "patch_trailer.h"

namespace {

// New data of this size or less is asked for whole at once, from the header's size:
// a block that is never written costs address space alone. Larger new data grows as
// the body delivers it, so that a hostile size cannot claim more than that.
constexpr int64_t kWholeUpTo = int64_t{256} << 20;

struct NewData {
    DeltaOutput output;
    const quorva_options *options;
    uint8_t *bytes;
    size_t capacity;
    int64_t size; // the header's new size
    bool refused;
    bool stopped;
};

uint8_t *reserve_new_data(DeltaOutput *output, int64_t size) {
    auto *data = static_cast<NewData *>(output->opaque);
    if (library_progress(data->options, QUORVA_STAGE_DECODING, size, data->size)) {
        data->stopped = true;
        return nullptr;
    }
    const auto wanted = static_cast<uint64_t>(size);
    if (wanted <= data->capacity) {
        return data->bytes;
    }
    // Doubling keeps the copies linear in all; the last step stops at the new size.
    uint64_t capacity = data->capacity > 0 ? 2 * static_cast<uint64_t>(data->capacity) : wanted;
    if (capacity > static_cast<uint64_t>(data->size)) {
        capacity = static_cast<uint64_t>(data->size);
    }
    if (capacity < wanted) {
        capacity = wanted;
    }
    if (capacity > SIZE_MAX) {
        data->refused = true;
        return nullptr;
    }
    auto *bytes =
        static_cast<uint8_t *>(library_alloc(data->options, static_cast<size_t>(capacity)));
    if (!bytes) {
        data->refused = true;
        return nullptr;
    }
    if (data->capacity > 0) {
        memcpy(bytes, data->bytes, data->capacity);
    }
    library_release(data->options, data->bytes);
    data->bytes = bytes;
    data->capacity = static_cast<size_t>(capacity);
    return bytes;
}

// New data of at least this size are streamed to a replaced file: below it, holding
// them whole costs less than the window's buffer.
constexpr int64_t kStreamFrom = int64_t{1} << 20;

// The window's buffer holds four of the replay's largest pieces, so that each write
// out is 3 to 4 MiB: few system calls, and little memory beside the old data.
constexpr size_t kStreamBuffer = 4 * static_cast<size_t>(DELTA_OUTPUT_STEP);

// The new file written as the body delivers the data: the replay's window over a
// buffer that goes to the file and the hash whenever the next piece would not fit.
// The file is the replacement beside the name, which takes the name's place only at
// the commit, once the hashes have been checked.
struct NewFileWindow {
    DeltaWindow window; // opaque is this record
    NewData *data;      // the call's options, new size and stop
    LibraryOutput *output;
    LibraryHasher *hasher;
    uint8_t *buffer;
    size_t capacity;
    size_t filled;
    bool write_failed; // a write failed: the replay was stopped there
};

bool write_out(NewFileWindow *stream) {
    if (stream->filled == 0) {
        return true;
    }
    library_hasher_update(stream->hasher, stream->buffer, stream->filled);
    const bool written = library_output_write(stream->output, stream->buffer, stream->filled);
    stream->filled = 0;
    if (!written) {
        stream->write_failed = true;
    }
    return written;
}

// The pieces come in order, so the bytes in the buffer are final whenever the next
// is placed.
uint8_t *place_piece(DeltaWindow *window, int64_t start, int64_t size) {
    auto *stream = static_cast<NewFileWindow *>(window->opaque);
    NewData *data = stream->data;
    if (library_progress(data->options, QUORVA_STAGE_DECODING, start + size, data->size)) {
        data->stopped = true;
        return nullptr;
    }
    const auto wanted = static_cast<size_t>(size);
    if (stream->capacity - stream->filled < wanted && !write_out(stream)) {
        return nullptr;
    }
    uint8_t *room = stream->buffer + stream->filled;
    stream->filled += wanted;
    return room;
}

// Everything the stream holds goes back; the output is the caller's.
void release_stream(NewFileWindow *stream) {
    const quorva_options *options = stream->data->options;
    library_hasher_release(options, stream->hasher);
    library_release(options, stream->buffer);
    stream->hasher = nullptr;
    stream->buffer = nullptr;
}

int32_t stop_requested(void *opaque) {
    auto *data = static_cast<NewData *>(opaque);
    if (!data->stopped && library_progress(data->options, QUORVA_STAGE_DECODING, -1, data->size)) {
        data->stopped = true;
    }
    return data->stopped ? 1 : 0;
}

// Replays the body and checks the trailer behind it; on success the new data are
// in data, or, with a stream, all written to its output.
quorva_result rebuild(const uint8_t *old_data, size_t old_size, const uint8_t *patch,
                      size_t patch_size, NewData *data, NewFileWindow *stream,
                      const uint8_t *checked, int64_t checked_count,
                      const LibraryApplyMessages &messages, const char *old_name,
                      const char *patch_name, const char *new_name, quorva_error *error) {
    const quorva_options *options = data->options;
    Bzip2Memory body;
    const int opened =
        bzip2_memory_open(&body, patch + PATCH_HEADER_SIZE, patch_size - PATCH_HEADER_SIZE);
    if (opened != BZ_OK) {
        return library_fail(error,
                            opened == BZ_MEM_ERROR ? QUORVA_ERROR_MEMORY : QUORVA_ERROR_INTERNAL,
                            messages.prepare, opened);
    }
    // Workers decode the body's blocks where that pays, as the extension does.
    void *memory = nullptr;
    const int threads = bzip2_body_workers_for(static_cast<int64_t>(patch_size - PATCH_HEADER_SIZE),
                                               data->size, options->threads);
    if (threads >= 2) {
        memory = library_alloc(options, bzip2_parallel_memory_size(threads));
        if (memory &&
            !bzip2_memory_start_workers(&body, threads, memory, Bzip2Stop{data, stop_requested})) {
            library_release(options, memory);
            memory = nullptr;
        }
    }
    static const uint8_t no_bytes[1] = {0};
    int32_t applied =
        bzip2_memory_apply(old_size > 0 ? old_data : no_bytes, static_cast<int64_t>(old_size),
                           data->size, &data->output, &body, stream ? &stream->window : nullptr);
    uint8_t new_hash[PATCH_HASH_SIZE];
    if (applied == 0 && stream) {
        if (write_out(stream)) {
            library_hasher_end(stream->hasher, new_hash);
        } else {
            applied = -1;
        }
    }
    size_t tail_count = 0;
    const uint8_t *tail = applied == 0 ? bzip2_memory_rest(&body, &tail_count) : nullptr;
    // The tail lies in the patch itself, which outlives the reader.
    bzip2_memory_close(&body);
    library_release(options, memory);
    if (applied != 0) {
        if (data->stopped) {
            return library_fail(error, QUORVA_ERROR_STOPPED, "The operation was stopped");
        }
        if (data->refused) {
            return library_fail(error, QUORVA_ERROR_MEMORY, "Failed to apply diff data");
        }
        if (stream && stream->write_failed) {
            return library_fail(error, QUORVA_ERROR_IO, "Failed to write to the new file \"%s\"",
                                new_name);
        }
        return library_fail(error, QUORVA_ERROR_DAMAGED, "Failed to apply diff data");
    }
    // The tail's classification looks at its last bytes only.
    const size_t last = tail_count < PATCH_TRAILER_MAX_SIZE ? tail_count : PATCH_TRAILER_MAX_SIZE;
    library_progress(options, QUORVA_STAGE_CHECKING, data->size, data->size);
    switch (trailer_check(tail + (tail_count - last), static_cast<int64_t>(tail_count),
                          old_size > 0 ? old_data : no_bytes, static_cast<int64_t>(old_size),
                          data->bytes ? data->bytes : no_bytes, data->size, checked, checked_count,
                          stream ? new_hash : nullptr)) {
    case TRAILER_AGREES:
        return QUORVA_OK;
    case TRAILER_ABSENT:
        if (options->require_trailer) {
            return library_fail(error, QUORVA_ERROR_NO_TRAILER, messages.no_trailer, patch_name);
        }
        return QUORVA_OK;
    case TRAILER_DAMAGED:
        return library_fail(error, QUORVA_ERROR_DAMAGED, "%s", messages.bad_trailer);
    case TRAILER_OLD_DIFFERS:
        return library_fail(error, QUORVA_ERROR_OLD_DIFFERS, messages.old_differs, old_name);
    case TRAILER_NEW_DIFFERS:
        return library_fail(error, QUORVA_ERROR_DAMAGED, messages.new_differs, patch_name);
    }
    return library_fail(error, QUORVA_ERROR_INTERNAL, "Failed to apply diff data");
}

} // namespace

quorva_result library_read_header(const uint8_t *patch, size_t patch_size,
                                  const LibraryApplyMessages &messages, int64_t *new_size,
                                  quorva_error *error) {
    if (patch_size < PATCH_HEADER_SIZE) {
        return library_fail(error, QUORVA_ERROR_DAMAGED, "%s", messages.missing_header);
    }
    const int32_t header = patch_header_read(patch, new_size);
    if (header != PATCH_HEADER_VALID) {
        return library_fail(error, QUORVA_ERROR_DAMAGED, "%s",
                            header == PATCH_HEADER_BAD_MAGIC ? messages.bad_header
                                                             : messages.bad_length);
    }
    return QUORVA_OK;
}

namespace {

// Where the file form would have the new data go as they are rebuilt: the name, and
// the bits of the file it is given. The stream is opened only once the old data have
// been found to agree with a trailer at the end.
struct StreamTarget {
    const char *path;
    bool dash;
    LibraryOutputMode mode;
    NewFileWindow *stream; // filled where the data are streamed; its output null otherwise
};

// Opens the replacement of the target's name and the window over it, where the new
// data are large enough to gain from it and the name is replaced whole. False, with
// nothing held, otherwise: the data are then built in memory.
bool open_stream(StreamTarget *target, NewData *data) {
    NewFileWindow *stream = target->stream;
    *stream = NewFileWindow{{stream, place_piece}, data, nullptr, nullptr, nullptr, 0, 0, false};
    if (data->size < kStreamFrom) {
        return false;
    }
    stream->buffer = static_cast<uint8_t *>(library_alloc(data->options, kStreamBuffer));
    stream->hasher = stream->buffer ? library_hasher_begin(data->options) : nullptr;
    if (stream->hasher) {
        stream->capacity = kStreamBuffer;
        stream->output = library_output_open(target->path, target->dash, target->mode, true);
    }
    if (!stream->output) {
        release_stream(stream);
        return false;
    }
    return true;
}

quorva_result apply_patch(const uint8_t *old_data, size_t old_size, const uint8_t *patch,
                          size_t patch_size, const quorva_options *options,
                          const LibraryApplyMessages &messages, const char *old_name,
                          const char *patch_name, StreamTarget *target, uint8_t **new_data,
                          size_t *new_size, quorva_error *error) {
    options = library_options(options);
    if (!new_data || !new_size || (old_size > 0 && !old_data) || (patch_size > 0 && !patch) ||
        options->threads < 0) {
        return library_fail(error, QUORVA_ERROR_ARGUMENT, "Invalid arguments");
    }
    *new_data = nullptr;
    *new_size = 0;
    int64_t size = 0;
    const quorva_result header = library_read_header(patch, patch_size, messages, &size, error);
    if (header != QUORVA_OK) {
        return header;
    }
    // A trailer at the end, behind an end marker of the stream, is checked against the
    // old data before anything else is done; once the records are replayed, the tail
    // decides (patch_tail_classify).
    const size_t body_size = patch_size - PATCH_HEADER_SIZE;
    const size_t look = body_size < PATCH_END_WINDOW ? body_size : PATCH_END_WINDOW;
    const uint8_t *last = patch + patch_size - look;
    int64_t start = 0;
    PatchTrailer trailer;
    const uint8_t *checked = nullptr;
    library_progress(options, QUORVA_STAGE_CHECKING, -1, size);
    if (patch_trailer_before_body(last, static_cast<int64_t>(look), size, &trailer, &start) ==
        PATCH_TAIL_VALID) {
        static const uint8_t no_bytes[1] = {0};
        if (!trailer_old_agrees(&trailer, old_size > 0 ? old_data : no_bytes,
                                static_cast<int64_t>(old_size))) {
            return library_fail(error, QUORVA_ERROR_OLD_DIFFERS, messages.old_differs, old_name);
        }
        checked = last + start;
    }
    NewData data = {{nullptr, reserve_new_data}, options, nullptr, 0, size, false, false};
    data.output.opaque = &data;
    if (target && open_stream(target, &data)) {
        const quorva_result result =
            rebuild(old_data, old_size, patch, patch_size, &data, target->stream, checked,
                    checked ? static_cast<int64_t>(look) - start : 0, messages, old_name,
                    patch_name, target->path, error);
        release_stream(target->stream);
        if (result != QUORVA_OK) {
            return result;
        }
        *new_size = static_cast<size_t>(size);
        return library_succeed(error);
    }
    if (size > 0 && size <= kWholeUpTo) {
        data.bytes = static_cast<uint8_t *>(library_alloc(options, static_cast<size_t>(size)));
        if (!data.bytes) {
            return library_fail(error, QUORVA_ERROR_MEMORY, "Failed to apply diff data");
        }
        data.capacity = static_cast<size_t>(size);
    }
    const quorva_result result = rebuild(old_data, old_size, patch, patch_size, &data, nullptr,
                                         checked, checked ? static_cast<int64_t>(look) - start : 0,
                                         messages, old_name, patch_name, "", error);
    if (result != QUORVA_OK) {
        library_release(options, data.bytes);
        return result;
    }
    if (!data.bytes) {
        data.bytes = static_cast<uint8_t *>(library_alloc(options, 1));
        if (!data.bytes) {
            return library_fail(error, QUORVA_ERROR_MEMORY, "Failed to apply diff data");
        }
    }
    *new_data = data.bytes;
    *new_size = static_cast<size_t>(size);
    return library_succeed(error);
}

} // namespace

quorva_result library_apply_patch(const uint8_t *old_data, size_t old_size, const uint8_t *patch,
                                  size_t patch_size, const quorva_options *options,
                                  const LibraryApplyMessages &messages, const char *old_name,
                                  const char *patch_name, uint8_t **new_data, size_t *new_size,
                                  quorva_error *error) {
    return apply_patch(old_data, old_size, patch, patch_size, options, messages, old_name,
                       patch_name, nullptr, new_data, new_size, error);
}

extern "C" quorva_result quorva_patch_bytes(const uint8_t *old_data, size_t old_size,
                                            const uint8_t *patch, size_t patch_size,
                                            const quorva_options *options, uint8_t **new_data,
                                            size_t *new_size, quorva_error *error) {
    static const LibraryApplyMessages messages = {
        "The diff data is corrupted (missing header information)",
        "The diff data is corrupted (invalid header information)",
        "The diff data is corrupted (invalid length information)",
        "The diff data is corrupted (invalid trailer information)",
        "The old data does not match the diff data%s",
        "The patched data does not match the diff data%s",
        "Failed to prepare to read diff data (bz2err=%d)",
        "The diff data has no trailer to check the data against%s",
    };
    return library_apply_patch(old_data, old_size, patch, patch_size, options, messages, "", "",
                               new_data, new_size, error);
}

quorva_result library_patch_files(const char *old_path, const char *new_path,
                                  const char *patch_path, bool dash, const quorva_options *options,
                                  quorva_error *error) {
    if (!old_path || !new_path || !patch_path) {
        return library_fail(error, QUORVA_ERROR_ARGUMENT, "A path is missing");
    }
    library_progress(options, QUORVA_STAGE_READING, -1, -1);
    LibraryFile patch = {};
    LibraryFile old_file = {};
    LibraryRead read = library_read_file(patch_path, dash, options, &patch);
    if (read == LIBRARY_NOT_OPENED) {
        return library_fail(error, QUORVA_ERROR_IO, "Cannot open diff file \"%s\" in read mode",
                            patch_path);
    }
    if (read != LIBRARY_READ) {
        return library_fail(error, read == LIBRARY_REFUSED ? QUORVA_ERROR_MEMORY : QUORVA_ERROR_IO,
                            "Failed to read data from the diff file");
    }
    static const LibraryApplyMessages messages = {
        "The diff file is corrupted (missing header information)",
        "The diff file is corrupted (invalid header information)",
        "The diff file is corrupted (invalid length information)",
        "The diff file is corrupted (invalid trailer information)",
        "The old file \"%s\" does not match the diff file",
        "The patched data does not match the diff file \"%s\"",
        "Failed to read data from the diff file (bz2err=%d)",
        "The diff file \"%s\" has no trailer to check the files against",
    };
    // The patch's header is judged before the old file is looked at.
    int64_t header_size = 0;
    const quorva_result header =
        library_read_header(patch.bytes, patch.size, messages, &header_size, error);
    if (header != QUORVA_OK) {
        library_release(options, patch.bytes);
        return header;
    }
    if (!library_file_exists(old_path, dash)) {
        library_release(options, patch.bytes);
        return library_fail(error, QUORVA_ERROR_IO, "Failed to stat the old file \"%s\"", old_path);
    }
    read = library_read_file(old_path, dash, options, &old_file);
    if (read != LIBRARY_READ) {
        library_release(options, patch.bytes);
        return library_fail(error, read == LIBRARY_REFUSED ? QUORVA_ERROR_MEMORY : QUORVA_ERROR_IO,
                            "Failed to open the old file \"%s\"", old_path);
    }
    // The new file takes the old one's permission bits, as the extension gives them.
    // A regular old file gives its permission bits; any other (a device) gives none,
    // so that a file created anew gets the umask's bits as any other would.
    const LibraryOutputMode mode = old_file.regular ? LibraryOutputMode{true, old_file.mode, 0}
                                                    : LibraryOutputMode{false, 0, 0777};
    NewFileWindow stream;
    StreamTarget target = {new_path, dash, mode, &stream};
    stream.output = nullptr;
    uint8_t *new_data = nullptr;
    size_t new_size = 0;
    quorva_result result =
        apply_patch(old_file.bytes, old_file.size, patch.bytes, patch.size, options, messages,
                    old_path, patch_path, &target, &new_data, &new_size, error);
    library_release(options, patch.bytes);
    if (stream.output) {
        // The data are all in the replacement already; it takes the name's place only
        // now that they have been checked.
        NewFileResult written = NEW_FILE_NOT_WRITTEN;
        if (result == QUORVA_OK) {
            library_progress(options, QUORVA_STAGE_WRITING, -1, -1);
            written = library_output_commit(stream.output);
        } else {
            library_output_abandon(stream.output);
        }
        if (result == QUORVA_OK && written == NEW_FILE_NOT_CREATED) {
            result = library_fail(error, QUORVA_ERROR_IO, "Failed to create the new file \"%s\"",
                                  new_path);
        } else if (result == QUORVA_OK && written == NEW_FILE_NOT_WRITTEN) {
            result = library_fail(error, QUORVA_ERROR_IO, "Failed to write to the new file \"%s\"",
                                  new_path);
        }
    } else if (result == QUORVA_OK) {
        library_progress(options, QUORVA_STAGE_WRITING, -1, -1);
        LibraryOutput *output = library_output_open(new_path, dash, mode);
        NewFileResult written = NEW_FILE_NOT_CREATED;
        if (output && library_output_write(output, new_data, new_size)) {
            written = library_output_commit(output);
        } else if (output) {
            library_output_abandon(output);
            written = NEW_FILE_NOT_WRITTEN;
        }
        if (written == NEW_FILE_NOT_CREATED) {
            result = library_fail(error, QUORVA_ERROR_IO, "Failed to create the new file \"%s\"",
                                  new_path);
        } else if (written == NEW_FILE_NOT_WRITTEN) {
            result = library_fail(error, QUORVA_ERROR_IO, "Failed to write to the new file \"%s\"",
                                  new_path);
        }
    }
    library_release(options, new_data);
    library_release(options, old_file.bytes);
    return result;
}

extern "C" quorva_result quorva_patch_file(const char *old_path, const char *new_path,
                                           const char *patch_path, const quorva_options *options,
                                           quorva_error *error) {
    return library_patch_files(old_path, new_path, patch_path, false, options, error);
}
