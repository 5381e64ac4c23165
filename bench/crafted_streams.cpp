// Writes patches whose bzip2 bodies are cut into very small blocks, which no writer
// of this project makes but a crafted file may hold, for timing the reading in
// blocks on many threads against one (bench/crafted_apply.php):
//   tiny.old, tiny.new, tiny.patch: a sound patch of 1 MiB of new data whose body
//     is 20 000 blocks of a few dozen bytes each;
//   bomb.old, bomb.patch: a patch whose first record asks for more than the new
//     size, so that it is refused at once, followed by blocks of 64 bytes or so
//     that each decode to about 45 MB of zero bytes;
//   zeros.old, zeros.patch: a patch whose body is such blocks alone, read to its
//     end as empty records and refused only there.
// Each block is compressed by libbz2 as a stream of its own and the blocks are
// joined into one stream, with the stream's checksum, as the module's compressor
// joins them. Usage: crafted_streams DIR
#include <bzlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bzip2_blocks.h"
#include "delta.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace bzip2_blocks;

int append(void *opaque, const uint8_t *bytes, size_t length) {
    auto *out = static_cast<Bytes *>(opaque);
    out->insert(out->end(), bytes, bytes + length);
    return 0;
}

// A piece compressed by libbz2 as a stream of one block.
Bytes one_block_stream(const Bytes &piece) {
    std::vector<char> one(piece.size() + piece.size() / 50 + 1024);
    unsigned int length = static_cast<unsigned int>(one.size());
    if (BZ2_bzBuffToBuffCompress(one.data(), &length,
                                 const_cast<char *>(reinterpret_cast<const char *>(piece.data())),
                                 static_cast<unsigned int>(piece.size()), 9, 0, 0) != BZ_OK) {
        std::fprintf(stderr, "crafted_streams: libbz2 refused a block\n");
        std::exit(1);
    }
    return Bytes(one.begin(), one.begin() + length);
}

// One bzip2 stream holding the block of each one-block stream, in order.
Bytes stream_of_blocks(const std::vector<Bytes> &streams) {
    Bytes out;
    uint8_t buffer[4096];
    BitJoiner joiner;
    joiner_init(&joiner, BodyOutput{&out, append, nullptr}, buffer, sizeof buffer);
    const uint8_t header[kHeaderBytes] = {'B', 'Z', 'h', '9'};
    joiner_put_bits(&joiner, header, 8 * kHeaderBytes);
    uint32_t checksum = 0;
    for (const Bytes &stream : streams) {
        uint64_t bits = 0;
        uint32_t block_checksum = 0;
        if (!locate_block(stream.data(), stream.size(), &bits, &block_checksum)) {
            std::fprintf(stderr, "crafted_streams: a piece did not compress to one block\n");
            std::exit(1);
        }
        joiner_put_bits(&joiner, stream.data() + kHeaderBytes, bits);
        checksum = fold_checksum(checksum, block_checksum);
    }
    joiner_put(&joiner, static_cast<uint32_t>(kEndMagic >> 24), 24);
    joiner_put(&joiner, static_cast<uint32_t>(kEndMagic & 0xffffff), 24);
    joiner_put(&joiner, checksum, 32);
    joiner_flush(&joiner);
    return out;
}

void put_value(Bytes *out, int64_t value) {
    uint8_t bytes[8];
    encode_int64(value, bytes);
    out->insert(out->end(), bytes, bytes + 8);
}

void write_file(const std::string &path, const Bytes &bytes) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "crafted_streams: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void write_patch(const std::string &path, int64_t new_size, const Bytes &stream) {
    Bytes patch(PATCH_HEADER_SIZE);
    patch_header_write(new_size, patch.data());
    patch.insert(patch.end(), stream.begin(), stream.end());
    write_file(path, patch);
}

// The body cut into count pieces of about equal length, each a one-block stream.
std::vector<Bytes> cut(const Bytes &body, size_t count) {
    std::vector<Bytes> streams;
    const size_t each = (body.size() + count - 1) / count;
    for (size_t at = 0; at < body.size(); at += each) {
        const size_t n = body.size() - at < each ? body.size() - at : each;
        streams.push_back(one_block_stream(
            Bytes(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + n))));
    }
    return streams;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crafted_streams DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    constexpr size_t kSize = 1 << 20;
    Bytes old_data(kSize);
    uint32_t state = 12345;
    for (uint8_t &byte : old_data) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    Bytes new_data = old_data;
    for (size_t i = 0; i < kSize; i += 97) {
        new_data[i] = static_cast<uint8_t>(new_data[i] + 1);
    }

    // One record adding the whole new data to the old.
    Bytes body;
    put_value(&body, static_cast<int64_t>(kSize));
    put_value(&body, 0);
    put_value(&body, 0);
    for (size_t i = 0; i < kSize; ++i) {
        body.push_back(static_cast<uint8_t>(new_data[i] - old_data[i]));
    }
    write_file(dir + "/tiny.old", old_data);
    write_file(dir + "/tiny.new", new_data);
    write_patch(dir + "/tiny.patch", static_cast<int64_t>(kSize),
                stream_of_blocks(cut(body, 20000)));

    // Zero bytes decode as records of nothing, which the reading takes on and on. A
    // block of libbz2's at size 9 holds some 45 MB of them after its first run-length
    // step, in about 64 bytes.
    const Bytes zeros = one_block_stream(Bytes(45 * 1000 * 1000, 0));
    std::vector<Bytes> blocks;
    Bytes first;
    put_value(&first, static_cast<int64_t>(kSize) + 1);
    put_value(&first, 0);
    put_value(&first, 0);
    blocks.push_back(one_block_stream(first));
    for (int i = 0; i < 24; ++i) {
        blocks.push_back(zeros);
    }
    write_file(dir + "/bomb.old", old_data);
    write_patch(dir + "/bomb.patch", static_cast<int64_t>(kSize), stream_of_blocks(blocks));
    blocks.erase(blocks.begin());
    write_file(dir + "/zeros.old", old_data);
    write_patch(dir + "/zeros.patch", static_cast<int64_t>(kSize), stream_of_blocks(blocks));
    return 0;
}
