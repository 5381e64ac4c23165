// Compresses a body built from the input with the module's body compressor, on one
// to four threads, and holds the bytes against one libbz2 stream fed the same pieces:
// they must be the same, wherever the blocks close. The input is a recipe, so that
// small inputs make bodies of several blocks:
//   byte 0     the threads, 1 + byte % 4
//   byte 1     a seed for where the body is cut into pieces
//   then       segments: a byte h, then (h & 15) + 1 bytes repeated 1 << (h >> 4) times
#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "body_compressor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bodies past this take long to compress twice; the recipe is cut there.
constexpr size_t kMaxBody = size_t{5} << 19;

Bytes body_from(const uint8_t *data, size_t size) {
    Bytes body;
    size_t at = 0;
    while (at < size && body.size() < kMaxBody) {
        const uint8_t h = data[at++];
        const size_t length = (h & 15) + 1 < size - at ? (h & 15) + 1 : size - at;
        const size_t repeats = size_t{1} << (h >> 4);
        for (size_t i = 0; i < repeats && body.size() < kMaxBody; ++i) {
            body.insert(body.end(), data + at, data + at + length);
        }
        at += length;
    }
    return body;
}

// The piece lengths: from 1 byte to 4 MiB, as the engine's writes are.
std::vector<size_t> pieces_of(size_t size, uint32_t seed) {
    std::vector<size_t> pieces;
    while (size > 0) {
        seed = seed * 1664525u + 1013904223u;
        size_t piece = size_t{1} << (seed >> 27) % 23;
        piece = piece + (seed & 0xff) % piece;
        piece = piece < size ? piece : size;
        pieces.push_back(piece);
        size -= piece;
    }
    return pieces;
}

Bytes libbz2_stream(const Bytes &body, const std::vector<size_t> &pieces) {
    bz_stream stream = {};
    if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) {
        abort();
    }
    Bytes out(body.size() + body.size() / 50 + 1024);
    stream.next_out = reinterpret_cast<char *>(out.data());
    stream.avail_out = static_cast<unsigned>(out.size());
    size_t at = 0;
    for (size_t piece : pieces) {
        stream.next_in = const_cast<char *>(reinterpret_cast<const char *>(body.data() + at));
        stream.avail_in = static_cast<unsigned>(piece);
        while (stream.avail_in > 0) {
            if (BZ2_bzCompress(&stream, BZ_RUN) != BZ_RUN_OK) {
                abort();
            }
        }
        at += piece;
    }
    int result;
    while ((result = BZ2_bzCompress(&stream, BZ_FINISH)) == BZ_FINISH_OK) {
    }
    if (result != BZ_STREAM_END) {
        abort();
    }
    out.resize(out.size() - stream.avail_out);
    BZ2_bzCompressEnd(&stream);
    return out;
}

int collect(void *opaque, const uint8_t *bytes, size_t length) {
    auto *out = static_cast<Bytes *>(opaque);
    out->insert(out->end(), bytes, bytes + length);
    return 0;
}

int no_flush(void *) {
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const int threads = 1 + data[0] % 4;
    const Bytes body = body_from(data + 2, size - 2);
    const std::vector<size_t> pieces = pieces_of(body.size(), data[1]);

    Bytes written;
    void *memory = malloc(body_compressor_memory_size(threads));
    int error = BZ_OK;
    BodyCompressor *compressor =
        body_compressor_open(memory, threads, BodyOutput{&written, collect, no_flush}, &error);
    if (compressor == nullptr) {
        abort();
    }
    DeltaSink sink = {compressor, nullptr, nullptr, body_compressor_sink_write};
    size_t at = 0;
    for (size_t piece : pieces) {
        if (body_compressor_sink_write(&sink, body.data() + at, static_cast<int32_t>(piece)) != 0) {
            abort();
        }
        at += piece;
    }
    if (body_compressor_end_body(compressor) != 0 ||
        body_compressor_close(compressor, false) != BZ_OK) {
        abort();
    }
    free(memory);
    if (written != libbz2_stream(body, pieces)) {
        abort();
    }
    return 0;
}
