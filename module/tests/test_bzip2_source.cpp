// The patch body's reading, decompressing during each read and on a worker thread
// ahead of the reads, over real bzip2 streams in real stdio handles: both accept
// the same bodies and rebuild the same bytes, and both refuse a body that is cut
// short, damaged, longer or shorter than the new size.
#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bzip2_source.h"
#include "delta.h"

namespace {

using Bytes = std::vector<uint8_t>;

void append_value(Bytes *out, int64_t value)
{
    uint8_t bytes[8];
    encode_int64(value, bytes);
    out->insert(out->end(), bytes, bytes + 8);
}

// One record per part: diff bytes of 1 over the old data, then the extra bytes.
Bytes records(const std::vector<std::pair<Bytes, Bytes>> &parts)
{
    Bytes body;
    for (const auto &[diff, extra] : parts) {
        append_value(&body, static_cast<int64_t>(diff.size()));
        append_value(&body, static_cast<int64_t>(extra.size()));
        append_value(&body, 0);
        body.insert(body.end(), diff.begin(), diff.end());
        body.insert(body.end(), extra.begin(), extra.end());
    }
    return body;
}

Bytes compress(const Bytes &data)
{
    unsigned length = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
    Bytes out(length);
    char nothing = 0; // libbz2 wants a pointer even for no bytes
    char *source = data.empty() ? &nothing : const_cast<char *>(reinterpret_cast<const char *>(data.data()));
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &length, source,
                                       static_cast<unsigned>(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

// Bytes that bzip2 cannot shrink much, the same for the same seed.
Bytes noise(size_t length, uint32_t seed)
{
    Bytes out(length);
    for (uint8_t &byte : out) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 23);
    }
    return out;
}

uint8_t *grow(DeltaOutput *output, int64_t size)
{
    auto *bytes = static_cast<Bytes *>(output->opaque);
    bytes->resize(static_cast<size_t>(size));
    return bytes->data();
}

struct Outcome {
    int32_t result;
    Bytes bytes;
};

// Applies stream (the body behind the header) to old as quorva_patch reads it.
Outcome apply(const Bytes &stream, const Bytes &old, int64_t new_size, bool ahead)
{
    FILE *file = std::tmpfile();
    EXPECT_EQ(std::fwrite(stream.data(), 1, stream.size(), file), stream.size());
    std::rewind(file);
    int error = BZ_OK;
    Bzip2Body body = {BZ2_bzReadOpen(&error, file, 0, 0, nullptr, 0), false, nullptr};
    EXPECT_NE(body.reader, nullptr);
    std::vector<uint8_t> memory(ahead ? bzip2_read_ahead_memory_size() : 0);
    if (ahead) {
        EXPECT_TRUE(bzip2_read_ahead_start(&body, memory.data()));
    }
    Outcome outcome;
    DeltaOutput output = {&outcome.bytes, grow};
    outcome.result = bzip2_body_apply(old.data(), static_cast<int64_t>(old.size()), new_size, &output, &body);
    bzip2_read_ahead_stop(&body);
    BZ2_bzReadClose(&error, body.reader);
    std::fclose(file);
    return outcome;
}

TEST(Bzip2Body, ReadingAheadAcceptsAndRefusesWhatReadingInlineDoes)
{
    const Bytes old = noise(3 << 19, 1);
    const Bytes long_extra = noise(3 << 19, 2);
    Bytes diff(1 << 20, 1);
    // Several bzip2 blocks and many slots: a long diff part, a long extra part,
    // and a short record at the end.
    const Bytes body = records({{diff, long_extra}, {Bytes(5, 2), Bytes{'e', 'n', 'd'}}});
    const int64_t new_size = static_cast<int64_t>(diff.size() + long_extra.size() + 8);
    Bytes expected(old.begin(), old.begin() + static_cast<long>(diff.size()));
    for (uint8_t &byte : expected) {
        ++byte;
    }
    expected.insert(expected.end(), long_extra.begin(), long_extra.end());
    for (size_t i = 0; i < 5; ++i) {
        expected.push_back(static_cast<uint8_t>(old[diff.size() + i] + 2));
    }
    expected.insert(expected.end(), {'e', 'n', 'd'});

    const Bytes stream = compress(body);
    Bytes damaged = stream;
    damaged[damaged.size() - 3] ^= 0x10; // the stream's own checksum
    Bytes damaged_block = stream;
    damaged_block[stream.size() / 2] ^= 0x01;
    Bytes trailing = stream;
    trailing.insert(trailing.end(), {'n', 'o', 't', ' ', 'b', 'z', '2'});

    struct Case {
        const char *name;
        Bytes stream;
        int64_t new_size;
        int32_t result;
    };
    const Case cases[] = {
        {"Intact", stream, new_size, 0},
        {"BytesAfterTheStream", trailing, new_size, 0},
        {"CutShort", Bytes(stream.begin(), stream.end() - 100), new_size, -1},
        {"CutInTheFirstBlock", Bytes(stream.begin(), stream.begin() + 1000), new_size, -1},
        {"DamagedStreamChecksum", damaged, new_size, -1},
        {"DamagedBlock", damaged_block, new_size, -1},
        {"SizeOneShort", stream, new_size - 1, -1},
        {"SizeAtARecordBoundary", stream, new_size - 8, -1},
        {"SizeOneOver", stream, new_size + 1, -1},
        {"SizeZero", stream, 0, -1},
        {"EmptyStreamForSizeZero", compress(Bytes()), 0, 0},
        {"NotBzip2", Bytes(64, 'x'), new_size, -1},
    };
    for (const Case &c : cases) {
        const Outcome inline_outcome = apply(c.stream, old, c.new_size, false);
        const Outcome ahead_outcome = apply(c.stream, old, c.new_size, true);
        EXPECT_EQ(inline_outcome.result, c.result) << c.name;
        EXPECT_EQ(ahead_outcome.result, c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(inline_outcome.bytes, c.new_size == 0 ? Bytes() : expected) << c.name;
            EXPECT_EQ(ahead_outcome.bytes, inline_outcome.bytes) << c.name;
        }
    }
}

// Stopping while the worker is still ahead, as a failure of the caller's does,
// waits for it and leaves nothing running.
TEST(Bzip2Body, StoppingEarlyEndsTheWorker)
{
    const Bytes stream = compress(records({{Bytes(), noise(2 << 20, 3)}}));
    for (int reads = 0; reads < 3; ++reads) {
        FILE *file = std::tmpfile();
        ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), file), stream.size());
        std::rewind(file);
        int error = BZ_OK;
        Bzip2Body body = {BZ2_bzReadOpen(&error, file, 0, 0, nullptr, 0), false, nullptr};
        std::vector<uint8_t> memory(bzip2_read_ahead_memory_size());
        ASSERT_TRUE(bzip2_read_ahead_start(&body, memory.data()));
        DeltaSource source = {&body, bzip2_source_read};
        uint8_t bytes[24];
        for (int i = 0; i < reads; ++i) {
            EXPECT_EQ(bzip2_source_read(&source, bytes, 24), 0);
        }
        bzip2_read_ahead_stop(&body);
        EXPECT_EQ(body.ahead, nullptr);
        BZ2_bzReadClose(&error, body.reader);
        std::fclose(file);
    }
}

} // namespace
