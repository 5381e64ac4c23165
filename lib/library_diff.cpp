// Creating a patch: the engine's body through the bzip2 compressor, between the
// header and the trailer, to any output; and the memory and file forms over it.
#include <bzlib.h>
#include <string.h>

#include "body_compressor.h"
#include "delta.h"
#include "library_internal.h"
#include "patch_trailer.h"

namespace {

// The options whose allocator serves the engine on this thread: the engine's alloc
// callback gets no record of its own to find them through.
thread_local const quorva_options *engine_options = nullptr;
thread_local bool engine_refused = false;

void *engine_alloc(uint64_t size) {
    void *block = nullptr;
    if (size <= SIZE_MAX) {
        block = library_alloc(engine_options, static_cast<size_t>(size));
    }
    if (!block) {
        engine_refused = true;
    }
    return block;
}

void engine_release(void *block) {
    library_release(engine_options, block);
}

// The writing of one body: the compressor's sink behind one that follows the records
// as they pass, so that progress can tell how much of the new data is done.
struct BodyWriting {
    DeltaSink sink;       // the engine's; opaque is this record
    DeltaSink compressor; // the compressor's own sink
    const quorva_options *options;
    int64_t new_size;
    int64_t new_done;    // new bytes covered by the records written so far
    uint8_t control[24]; // the control piece being gathered
    int control_count;   // its bytes so far
    int64_t part_left;   // bytes of the diff and extra parts still to pass
    bool written;        // a piece has been written: the walk has begun
    bool stopped;        // the progress callback asked to stop
};

void follow_records(BodyWriting *body, const uint8_t *bytes, int64_t length) {
    while (length > 0) {
        if (body->part_left > 0) {
            const int64_t taken = length < body->part_left ? length : body->part_left;
            body->part_left -= taken;
            length -= taken;
            bytes += taken;
            continue;
        }
        const int64_t wanted = 24 - body->control_count;
        const int64_t taken = length < wanted ? length : wanted;
        memcpy(body->control + body->control_count, bytes, static_cast<size_t>(taken));
        body->control_count += static_cast<int>(taken);
        length -= taken;
        bytes += taken;
        if (body->control_count == 24) {
            body->control_count = 0;
            const int64_t diff = decode_int64(body->control);
            const int64_t extra = decode_int64(body->control + 8);
            body->part_left = diff + extra;
            body->new_done += diff + extra;
        }
    }
}

int32_t body_write(DeltaSink *sink, const uint8_t *bytes, int32_t length) {
    auto *body = static_cast<BodyWriting *>(sink->opaque);
    body->written = true;
    follow_records(body, bytes, length);
    return body_compressor_sink_write(&body->compressor, bytes, length);
}

int32_t body_should_stop(DeltaControl *control) {
    auto *body = static_cast<BodyWriting *>(control->opaque);
    const quorva_stage stage = body->written ? QUORVA_STAGE_WALKING : QUORVA_STAGE_SORTING;
    if (library_progress(body->options, stage, body->new_done, body->new_size)) {
        body->stopped = true;
        return 1;
    }
    return 0;
}

// The output behind the compressor and the trailer, which remembers a failure of its
// own so that it is told apart from the engine's.
struct WatchedOutput {
    BodyOutput inner;
    bool failed;
};

int watched_write(void *opaque, const uint8_t *bytes, size_t length) {
    auto *out = static_cast<WatchedOutput *>(opaque);
    if (out->inner.write(out->inner.opaque, bytes, length) != 0) {
        out->failed = true;
        return -1;
    }
    return 0;
}

int watched_flush(void *opaque) {
    auto *out = static_cast<WatchedOutput *>(opaque);
    if (out->inner.flush(out->inner.opaque) != 0) {
        out->failed = true;
        return -1;
    }
    return 0;
}

// Has the engine write the body through the compressor and closes it.
quorva_result write_body(BodyCompressor *compressor, WatchedOutput *out, const uint8_t *old_data,
                         size_t old_size, const uint8_t *new_data, size_t new_size,
                         int32_t engine_threads, const quorva_options *options,
                         const LibraryWriteMessages &messages, quorva_error *error) {
    BodyWriting body = {};
    body.sink = DeltaSink{&body, engine_alloc, engine_release, body_write};
    body.compressor =
        DeltaSink{compressor, engine_alloc, engine_release, body_compressor_sink_write};
    body.options = options;
    body.new_size = static_cast<int64_t>(new_size);
    DeltaControl control = {&body, engine_threads, body_should_stop};
    engine_options = options;
    engine_refused = false;
    static const uint8_t no_bytes[1] = {0};
    int32_t created = delta_create_controlled(
        old_size > 0 ? old_data : no_bytes, static_cast<int64_t>(old_size),
        new_size > 0 ? new_data : no_bytes, static_cast<int64_t>(new_size), &body.sink, &control);
    const bool refused = engine_refused;
    engine_options = nullptr;
    if (created == 0) {
        library_progress(options, QUORVA_STAGE_COMPRESSING, body.new_size, body.new_size);
        // What the workers still hold of the body is compressed and written now, so
        // that a write error in it fails the body, as it does inline.
        created = body_compressor_end_body(compressor);
    }
    if (created != 0) {
        body_compressor_close(compressor, true);
        if (body.stopped) {
            return library_fail(error, QUORVA_ERROR_STOPPED, "The operation was stopped");
        }
        return library_fail(error,
                            out->failed ? QUORVA_ERROR_IO
                                        : (refused ? QUORVA_ERROR_MEMORY : QUORVA_ERROR_INTERNAL),
                            "%s", messages.create);
    }
    const int closed = body_compressor_close(compressor, false);
    if (closed != BZ_OK) {
        return library_fail(error, out->failed ? QUORVA_ERROR_IO : QUORVA_ERROR_INTERNAL,
                            messages.complete, closed);
    }
    return QUORVA_OK;
}

} // namespace

quorva_result library_write_patch(BodyOutput output, const uint8_t *old_data, size_t old_size,
                                  const uint8_t *new_data, size_t new_size,
                                  const quorva_options *options,
                                  const LibraryWriteMessages &messages, quorva_error *error) {
    options = library_options(options);
    if (options->threads < 0) {
        return library_fail(error, QUORVA_ERROR_ARGUMENT, "threads must be 0 or more");
    }
    if ((old_size > 0 && !old_data) || (new_size > 0 && !new_data) || old_size > INT64_MAX ||
        new_size > INT64_MAX) {
        return library_fail(error, QUORVA_ERROR_ARGUMENT, "%s", messages.create);
    }
    const bool trailer_wanted = !options->no_trailer;
    uint8_t trailer[PATCH_TRAILER_SIZE];
    if (trailer_wanted) {
        library_progress(options, QUORVA_STAGE_CHECKING, -1, -1);
        trailer_make(old_data, static_cast<int64_t>(old_size), new_data,
                     static_cast<int64_t>(new_size), trailer);
    }
    WatchedOutput out = {output, false};
    const BodyOutput watched = {&out, watched_write, watched_flush};
    uint8_t header[PATCH_HEADER_SIZE];
    patch_header_write(static_cast<int64_t>(new_size), header);
    if (watched.write(watched.opaque, header, PATCH_HEADER_SIZE) != 0) {
        return library_fail(error, QUORVA_ERROR_IO, "%s", messages.header);
    }
    // The call's threads, its own included, are the cap at every moment: the
    // compressor's workers that run beside the walk come out of the engine's share,
    // and the rest start only once the engine has joined its own.
    const int cap = body_compressor_cap(options->threads);
    const BodyCompressorShare share = body_compressor_share(static_cast<int64_t>(new_size), cap);
    void *memory = library_alloc(options, body_compressor_memory_size(share.most));
    if (!memory) {
        return library_fail(error, QUORVA_ERROR_MEMORY, messages.prepare, BZ_MEM_ERROR);
    }
    int bz_error = BZ_OK;
    BodyCompressor *compressor =
        body_compressor_open_staged(memory, share.most, share.first, watched, &bz_error);
    if (!compressor) {
        library_release(options, memory);
        return library_fail(error,
                            bz_error == BZ_MEM_ERROR ? QUORVA_ERROR_MEMORY : QUORVA_ERROR_INTERNAL,
                            messages.prepare, bz_error);
    }
    const int32_t engine_threads = cap - (body_compressor_threads(compressor) - 1);
    const quorva_result body = write_body(compressor, &out, old_data, old_size, new_data, new_size,
                                          engine_threads, options, messages, error);
    library_release(options, memory);
    if (body != QUORVA_OK) {
        return body;
    }
    // The trailer follows the end of the bzip2 stream and ends the patch.
    if (trailer_wanted && (watched.write(watched.opaque, trailer, PATCH_TRAILER_SIZE) != 0 ||
                           watched.flush(watched.opaque) != 0)) {
        return library_fail(error, QUORVA_ERROR_IO, messages.complete, BZ_IO_ERROR);
    }
    return library_succeed(error);
}

namespace {

// The patch as it is written into memory: a block of the caller's allocator that
// doubles as it fills.
struct MemoryPatch {
    const quorva_options *options;
    uint8_t *bytes;
    size_t size;
    size_t capacity;
};

int append_to_memory(void *opaque, const uint8_t *bytes, size_t length) {
    auto *patch = static_cast<MemoryPatch *>(opaque);
    if (length > SIZE_MAX - patch->size) {
        return -1;
    }
    if (patch->size + length > patch->capacity) {
        size_t capacity = patch->capacity > 0 ? patch->capacity : 4096;
        while (capacity < patch->size + length) {
            capacity = capacity > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity;
        }
        auto *grown = static_cast<uint8_t *>(library_alloc(patch->options, capacity));
        if (!grown) {
            return -1;
        }
        if (patch->size > 0) {
            memcpy(grown, patch->bytes, patch->size);
        }
        library_release(patch->options, patch->bytes);
        patch->bytes = grown;
        patch->capacity = capacity;
    }
    memcpy(patch->bytes + patch->size, bytes, length);
    patch->size += length;
    return 0;
}

int nothing_to_flush(void *) {
    return 0;
}

} // namespace

extern "C" quorva_result quorva_diff_bytes(const uint8_t *old_data, size_t old_size,
                                           const uint8_t *new_data, size_t new_size,
                                           const quorva_options *options, uint8_t **patch,
                                           size_t *patch_size, quorva_error *error) {
    if (!patch || !patch_size) {
        return library_fail(error, QUORVA_ERROR_ARGUMENT, "No place for the patch was given");
    }
    *patch = nullptr;
    *patch_size = 0;
    static const LibraryWriteMessages messages = {
        "Failed to create diff data",
        "Failed to create diff data",
        "Failed to prepare to compress diff data (bz2err=%d)",
        "Failed to complete compressing diff data (bz2err=%d)",
    };
    MemoryPatch written = {library_options(options), nullptr, 0, 0};
    const BodyOutput output = {&written, append_to_memory, nothing_to_flush};
    const quorva_result result = library_write_patch(output, old_data, old_size, new_data, new_size,
                                                     options, messages, error);
    if (result != QUORVA_OK) {
        library_release(options, written.bytes);
        // An output that fails in memory is a refused block.
        if (result == QUORVA_ERROR_IO && error) {
            error->code = QUORVA_ERROR_MEMORY;
        }
        return result == QUORVA_ERROR_IO ? QUORVA_ERROR_MEMORY : result;
    }
    *patch = written.bytes;
    *patch_size = written.size;
    return QUORVA_OK;
}

quorva_result library_diff_files(const char *old_path, const char *new_path, const char *patch_path,
                                 bool dash, const quorva_options *options, quorva_error *error) {
    if (!old_path || !new_path || !patch_path) {
        return library_fail(error, QUORVA_ERROR_ARGUMENT, "A path is missing");
    }
    // Both inputs are read whole before the patch file is opened, so either may be
    // the patch file itself.
    library_progress(options, QUORVA_STAGE_READING, -1, -1);
    LibraryFile old_file = {};
    LibraryFile new_file = {};
    LibraryRead read = library_read_file(old_path, dash, options, &old_file);
    if (read != LIBRARY_READ) {
        return library_fail(error, read == LIBRARY_REFUSED ? QUORVA_ERROR_MEMORY : QUORVA_ERROR_IO,
                            "Failed to open the old file \"%s\"", old_path);
    }
    read = library_read_file(new_path, dash, options, &new_file);
    if (read != LIBRARY_READ) {
        library_release(options, old_file.bytes);
        return library_fail(error, read == LIBRARY_REFUSED ? QUORVA_ERROR_MEMORY : QUORVA_ERROR_IO,
                            "Failed to open the new file \"%s\"", new_path);
    }
    // A patch file that did not exist gets no permission bit the new file lacks.
    const LibraryOutputMode mode = {false, 0, new_file.mode != 0 ? (new_file.mode & 0777) : 0600};
    LibraryOutput *output = library_output_open(patch_path, dash, mode);
    quorva_result result = QUORVA_OK;
    if (!output) {
        result = library_fail(error, QUORVA_ERROR_IO,
                              "Cannot open the diff file \"%s\" in write mode", patch_path);
    } else {
        static const LibraryWriteMessages messages = {
            "Failed to create diff data",
            "Failed to write header to the diff file",
            "Failed to prepare to write data to the diff file (bz2err=%d)",
            "Failed to complete writing data to the diff file (bz2err=%d)",
        };
        result = library_write_patch(library_output_body(output), old_file.bytes, old_file.size,
                                     new_file.bytes, new_file.size, options, messages, error);
        if (result != QUORVA_OK) {
            library_output_abandon(output);
        } else {
            library_progress(options, QUORVA_STAGE_WRITING, -1, -1);
            switch (library_output_commit(output)) {
            case NEW_FILE_WRITTEN:
                break;
            case NEW_FILE_NOT_CREATED:
                result = library_fail(error, QUORVA_ERROR_IO,
                                      "Cannot open the diff file \"%s\" in write mode", patch_path);
                break;
            case NEW_FILE_NOT_WRITTEN:
                result = library_fail(
                    error, QUORVA_ERROR_IO,
                    "Failed to complete writing data to the diff file (bz2err=%d)", BZ_IO_ERROR);
                break;
            }
        }
    }
    library_release(options, new_file.bytes);
    library_release(options, old_file.bytes);
    return result;
}

extern "C" quorva_result quorva_diff_file(const char *old_path, const char *new_path,
                                          const char *patch_path, const quorva_options *options,
                                          quorva_error *error) {
    return library_diff_files(old_path, new_path, patch_path, false, options, error);
}
