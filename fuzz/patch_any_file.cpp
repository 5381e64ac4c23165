// Applies any patch file to any old data the way quorva_patch reads it: the header
// through stdio, then libbz2 attached to the same handle right behind it, the records
// pulled through the module's own bzip2 source, and the rest of the stream read to
// its end; once decompressing during the reads and once in blocks on workers, which
// must agree in everything, the bytes behind the stream included. The outcome is held
// against a plain reading of the same file, which decompresses the whole stream in
// memory first and then replays the records, which must use up the stream exactly:
// both must accept the same files and rebuild the same bytes, and the module's path
// must stay inside the new buffer, which grows to its exact size. Behind the stream
// both must then see the same bytes, and the engine must classify them as a plain
// model of the trailer does; a trailer found behind the stream must also be what a
// reader finds from the end of the file without reading the body. The reading
// from memory, as quorva_patch_string makes it, during the reads and in blocks on
// workers, must agree with the others.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bzip2_memory_source.h"
#include "bzip2_source.h"
#include "delta.h"
#include "patch_file_input.h"

namespace {

// Larger new sizes are the host's to refuse; they only slow the run here.
constexpr int64_t kMaxNewSize = int64_t{1} << 20;
// A few bytes of bzip2 can stand for megabytes; past this the input is skipped.
constexpr size_t kMaxBodySize = size_t{4} << 20;

enum class Stream { intact, damaged, too_large };

// The whole bzip2 stream that starts at body, up to its end marker; *consumed is
// then the stream's length.
Stream decompress(const uint8_t *body, size_t body_size, std::vector<uint8_t> *out,
                  size_t *consumed) {
    bz_stream stream = {};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        abort();
    }
    stream.next_in = const_cast<char *>(reinterpret_cast<const char *>(body));
    stream.avail_in = static_cast<unsigned>(body_size);
    Stream outcome = Stream::damaged;
    char chunk[65536];
    for (;;) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        const int status = BZ2_bzDecompress(&stream);
        out->insert(out->end(), chunk, chunk + (sizeof chunk - stream.avail_out));
        if (status == BZ_STREAM_END) {
            outcome = Stream::intact;
            *consumed = body_size - stream.avail_in;
            break;
        }
        if (status != BZ_OK || (stream.avail_in == 0 && stream.avail_out != 0)) {
            break; // damaged, or the file ends inside the stream
        }
        if (out->size() > kMaxBodySize) {
            outcome = Stream::too_large;
            break;
        }
    }
    BZ2_bzDecompressEnd(&stream);
    return outcome;
}

// The records replayed from a body held whole; false where the reader must refuse.
bool replay(const uint8_t *old, int64_t old_size, const std::vector<uint8_t> &body,
            int64_t new_size, std::vector<uint8_t> *out) {
    out->assign(static_cast<size_t>(new_size), 0);
    size_t at = 0;
    int64_t new_pos = 0;
    uint64_t old_pos = 0; // wraps, as a hostile seek may make it
    while (new_pos < new_size) {
        if (body.size() - at < 24) {
            return false;
        }
        const int64_t diff_length = decode_int64(body.data() + at);
        const int64_t extra_length = decode_int64(body.data() + at + 8);
        const int64_t seek_delta = decode_int64(body.data() + at + 16);
        at += 24;
        if (diff_length < 0 || diff_length > DELTA_MAX_PART_LENGTH || extra_length < 0 ||
            extra_length > DELTA_MAX_PART_LENGTH ||
            diff_length + extra_length > new_size - new_pos ||
            static_cast<uint64_t>(diff_length + extra_length) > body.size() - at) {
            return false;
        }
        for (int64_t i = 0; i < diff_length; ++i) {
            const int64_t p = static_cast<int64_t>(old_pos + static_cast<uint64_t>(i));
            const uint8_t added = p >= 0 && p < old_size ? old[p] : 0;
            (*out)[static_cast<size_t>(new_pos + i)] =
                static_cast<uint8_t>(body[at + static_cast<size_t>(i)] + added);
        }
        at += static_cast<size_t>(diff_length);
        for (int64_t i = 0; i < extra_length; ++i) {
            (*out)[static_cast<size_t>(new_pos + diff_length + i)] =
                body[at + static_cast<size_t>(i)];
        }
        at += static_cast<size_t>(extra_length);
        old_pos += static_cast<uint64_t>(diff_length) + static_cast<uint64_t>(seek_delta);
        new_pos += diff_length + extra_length;
    }
    return at == body.size();
}

// The trailer's rules written out plainly: what bytes behind the stream are.
uint32_t plain_crc32(const uint8_t *bytes, size_t count) {
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

int32_t plain_trailer(const std::vector<uint8_t> &tail) {
    const size_t n = tail.size();
    const bool magic = n >= 8 && memcmp(tail.data(), "QUORVATR", 8) == 0;
    const bool sized = n >= 28 && n <= 4096 && decode_int64(tail.data() + n - 12) == int64_t(n);
    if (!magic && !sized) {
        return PATCH_TRAILER_NONE;
    }
    if (!magic || !sized) {
        return PATCH_TRAILER_DAMAGED;
    }
    const uint32_t stored = uint32_t(tail[n - 4]) | uint32_t(tail[n - 3]) << 8 |
                            uint32_t(tail[n - 2]) << 16 | uint32_t(tail[n - 1]) << 24;
    if (stored != plain_crc32(tail.data(), n - 4)) {
        return PATCH_TRAILER_DAMAGED;
    }
    const int64_t version = decode_int64(tail.data() + 8);
    if (version > 1) {
        return PATCH_TRAILER_LATER;
    }
    if (version != 1 || n != 76 || decode_int64(tail.data() + 16) < 0 ||
        decode_int64(tail.data() + 40) < 0) {
        return PATCH_TRAILER_DAMAGED;
    }
    return PATCH_TRAILER_VALID;
}

// The bytes behind the stream as the module reads them once the records are
// replayed: what libbz2 read past the stream's end, then the handle's next bytes,
// one more than the largest trailer at most.
std::vector<uint8_t> tail_read_by_module(Bzip2Body *body, FILE *file) {
    void *unused = nullptr;
    int unused_count = 0;
    if (bzip2_body_unused(body, &unused, &unused_count) != BZ_OK) {
        abort();
    }
    const size_t room = PATCH_TRAILER_MAX_SIZE + 1;
    const auto *first = static_cast<const uint8_t *>(unused);
    std::vector<uint8_t> tail(first, first + std::min(size_t(unused_count), room));
    const size_t have = tail.size();
    tail.resize(room);
    tail.resize(have + fread(tail.data() + have, 1, room - have, file));
    return tail;
}

// A DeltaOutput over a std::vector that is moved to a fresh one of exactly the
// size asked for on every reserve, so that a write beyond the room granted or
// through a stale pointer shows under the sanitizers.
uint8_t *reserve_exactly(DeltaOutput *output, int64_t size) {
    auto *buffer = static_cast<std::vector<uint8_t> *>(output->opaque);
    std::vector<uint8_t> moved(buffer->begin(), buffer->end());
    moved.resize(static_cast<size_t>(size));
    buffer->swap(moved);
    return buffer->data();
}

struct Reading {
    int32_t result;
    std::vector<uint8_t> new_data;
    std::vector<uint8_t> tail; // on success, the bytes behind the stream
};

// Reads the patch file as quorva_patch does: the header through stdio, then the body's
// reading over the same handle right behind it; with workers 0 or more, in blocks on
// that many workers (0: on the reading thread).
Reading module_reading(const patch_file_input::Split &input, int64_t new_size, int workers) {
    const bool in_blocks = workers >= 0;
    FILE *file = nullptr;
    if (in_blocks) {
        file = tmpfile();
        if (file == nullptr || fwrite(input.patch, 1, input.patch_size, file) != input.patch_size) {
            abort();
        }
        rewind(file);
    } else {
        file = fmemopen(const_cast<uint8_t *>(input.patch), input.patch_size, "rb");
    }
    if (file == nullptr) {
        abort();
    }
    uint8_t read_header[PATCH_HEADER_SIZE];
    if (fread(read_header, 1, PATCH_HEADER_SIZE, file) != PATCH_HEADER_SIZE) {
        abort();
    }
    uint8_t *old = static_cast<uint8_t *>(malloc(input.old_size));
    if (old == nullptr) {
        abort();
    }
    if (input.old_size > 0) {
        memcpy(old, input.old, input.old_size);
    }
    Reading reading;
    DeltaOutput output = {&reading.new_data, reserve_exactly};
    Bzip2FileInput file_input;
    Bzip2Body body;
    if (bzip2_body_open(&body, bzip2_file_input(&file_input, file)) != BZ_OK) {
        abort();
    }
    // Left uninitialised, as the module's is: the workers touch only what they use.
    std::unique_ptr<uint8_t[]> memory(in_blocks ? new uint8_t[bzip2_parallel_memory_size(workers)]
                                                : nullptr);
    if (in_blocks &&
        !bzip2_parallel_body_start(&body, workers, memory.get(), Bzip2Stop{nullptr, nullptr})) {
        abort();
    }
    reading.result =
        bzip2_body_apply(old, static_cast<int64_t>(input.old_size), new_size, &output, &body);
    if (reading.result == 0) {
        reading.tail = tail_read_by_module(&body, file);
    }
    bzip2_body_close(&body);
    fclose(file);
    if (input.old_size > 0 && memcmp(old, input.old, input.old_size) != 0) {
        abort();
    }
    free(old);
    return reading;
}

// Reads the patch as quorva_patch_string does: the whole file held in memory,
// decompressed through libbz2's stream interface, or with workers 0 or more in blocks
// on that many workers (0: on the reading thread).
Reading memory_reading(const patch_file_input::Split &input, int64_t new_size, int workers) {
    const bool in_blocks = workers >= 0;
    std::vector<uint8_t> old(input.old, input.old + input.old_size);
    old.reserve(1); // a valid pointer even when there are no bytes
    Reading reading;
    DeltaOutput output = {&reading.new_data, reserve_exactly};
    Bzip2Memory body;
    if (bzip2_memory_open(&body, input.patch + PATCH_HEADER_SIZE,
                          input.patch_size - PATCH_HEADER_SIZE) != BZ_OK) {
        abort();
    }
    // Left uninitialised, as the module's is: the workers touch only what they use.
    std::unique_ptr<uint8_t[]> memory(in_blocks ? new uint8_t[bzip2_parallel_memory_size(workers)]
                                                : nullptr);
    if (in_blocks &&
        !bzip2_memory_start_workers(&body, workers, memory.get(), Bzip2Stop{nullptr, nullptr})) {
        abort();
    }
    reading.result =
        bzip2_memory_apply(old.data(), static_cast<int64_t>(old.size()), new_size, &output, &body);
    if (reading.result == 0) {
        size_t count = 0;
        const uint8_t *rest = bzip2_memory_rest(&body, &count);
        reading.tail.assign(rest, rest + std::min(count, size_t{PATCH_TRAILER_MAX_SIZE + 1}));
    }
    bzip2_memory_close(&body);
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    patch_file_input::Split input;
    if (!patch_file_input::split(data, size, &input) || input.patch_size < PATCH_HEADER_SIZE) {
        return 0; // header failures are the module's own and need no libbz2
    }
    int64_t new_size = 0;
    if (patch_header_read(input.patch, &new_size) != PATCH_HEADER_VALID || new_size > kMaxNewSize) {
        return 0;
    }

    // The plain reading first, so that inputs too large to be worth it are skipped.
    std::vector<uint8_t> body;
    std::vector<uint8_t> expected;
    bool accepted = true;
    size_t stream_size = 0;
    {
        const Stream stream = decompress(input.patch + PATCH_HEADER_SIZE,
                                         input.patch_size - PATCH_HEADER_SIZE, &body, &stream_size);
        if (stream == Stream::too_large) {
            return 0;
        }
        const int64_t old_size = static_cast<int64_t>(input.old_size);
        accepted =
            stream == Stream::intact && replay(input.old, old_size, body, new_size, &expected);
    }

    // The module's reading, from a stdio handle over the whole file, decompressing
    // during the reads; then in blocks on workers, from a regular file as it must be,
    // and in blocks on the reading thread.
    const Reading plain = module_reading(input, new_size, -1);
    const Reading blocks = module_reading(input, new_size, 3);
    const Reading own_blocks = module_reading(input, new_size, 0);
    // After a failure the new data hold unspecified bytes, which may differ.
    const auto agree = [&plain](const Reading &other) {
        return other.result == plain.result &&
               (plain.result != 0 ||
                (other.new_data == plain.new_data && other.tail == plain.tail));
    };
    if (!agree(blocks) || !agree(own_blocks)) {
        abort();
    }
    const Reading memory = memory_reading(input, new_size, -1);
    if (!agree(memory)) {
        abort();
    }
    const Reading memory_blocks = memory_reading(input, new_size, 3);
    const Reading memory_own_blocks = memory_reading(input, new_size, 0);
    if (!agree(memory_blocks) || !agree(memory_own_blocks)) {
        abort();
    }
    const int32_t result = plain.result;
    const std::vector<uint8_t> &new_data = plain.new_data;
    const std::vector<uint8_t> &module_tail = plain.tail;

    if ((result == 0) != accepted) {
        abort();
    }
    if (accepted && new_data != expected) {
        abort();
    }
    if (accepted) {
        const uint8_t *after = input.patch + PATCH_HEADER_SIZE + stream_size;
        const uint8_t *end = input.patch + input.patch_size;
        std::vector<uint8_t> tail(after, std::min(end, after + PATCH_TRAILER_MAX_SIZE + 1));
        if (module_tail != tail) {
            abort();
        }
        PatchTrailer trailer;
        const int32_t kind = patch_trailer_read(tail.data(), int64_t(tail.size()), &trailer);
        if (kind != plain_trailer(tail)) {
            abort();
        }
        if (kind == PATCH_TRAILER_VALID && (trailer.old_size != decode_int64(tail.data() + 16) ||
                                            trailer.new_size != decode_int64(tail.data() + 40) ||
                                            memcmp(trailer.old_hash, tail.data() + 24, 16) != 0 ||
                                            memcmp(trailer.new_hash, tail.data() + 48, 16) != 0)) {
            abort();
        }
        // From the end of the file, as a reader that does not decompress looks.
        const size_t body_size = input.patch_size - PATCH_HEADER_SIZE;
        const size_t look = std::min(body_size, size_t{PATCH_TRAILER_MAX_SIZE});
        int64_t start = 0;
        PatchTrailer from_end;
        const int32_t found =
            patch_trailer_find_at_end(end - look, int64_t(look), &start, &from_end);
        if (start < 0 || start > int64_t(look)) {
            abort();
        }
        if (kind == PATCH_TRAILER_VALID &&
            (found != PATCH_TRAILER_VALID || end - look + start != after)) {
            abort();
        }
    }
    return 0;
}
