// The patch format's constants and its sign-magnitude integers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "delta.h"

namespace {

using Bytes8 = std::array<uint8_t, 8>;

// The array is returned by value, so an expression such as decode_int64(encoded(v).data()) reads a
// temporary that lives until the end of that full expression. Don't keep the pointer beyond it.
Bytes8 encoded(int64_t value) {
    Bytes8 out{};
    encode_int64(value, out.data());
    return out;
}

// These values are part of what is written to disk, so a change to one of them makes existing
// patches unreadable. The comparison covers the 16 characters without the terminating NUL, and the
// header is the magic followed by an 8-byte size.
TEST(Format, HeaderConstants) {
    EXPECT_EQ(std::strlen(PATCH_MAGIC), 16u);
    EXPECT_EQ(0, std::memcmp(PATCH_MAGIC, "TAMBRIL/QUORVA43", 16));
    EXPECT_EQ(PATCH_HEADER_SIZE, PATCH_MAGIC_SIZE + 8);
    EXPECT_EQ(sizeof(ControlTriple), 24u);
}

// Both directions are held against bytes written out by hand. A round trip alone would pass if the
// encoder and the decoder shared the same mistake, such as a swapped byte order.
TEST(Format, EncodesKnownValues) {
    struct Case {
        int64_t value;
        Bytes8 bytes;
    };
    // The low byte comes first and the sign is the top bit of the last byte. 1000 is 0x3E8, hence
    // E8 03, and -5 is 05 with 0x80 at the end, where two's complement would give FB FF and so on.
    // INT64_MAX and its negation differ only in the last byte, 7F against FF.
    const Case cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {1000, {0xE8, 0x03, 0, 0, 0, 0, 0, 0}},
        {-5, {0x05, 0, 0, 0, 0, 0, 0, 0x80}},
        {-1, {0x01, 0, 0, 0, 0, 0, 0, 0x80}},
        {INT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {-INT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x0102030405060708, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(encoded(c.value), c.bytes) << c.value;
        EXPECT_EQ(decode_int64(c.bytes.data()), c.value) << c.value;
    }
}

TEST(Format, LoneSignBitDecodesToZero) {
    // Zero has two accepted encodings: this one, and the all-zero bytes that the encoder gives for
    // 0.
    const Bytes8 sign_only = {0, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(decode_int64(sign_only.data()), 0);
    // The sign bit with any magnitude bit is a negative number.
    const Bytes8 minus_two_pow_56 = {0, 0, 0, 0, 0, 0, 0, 0x81};
    // 0x81 is the sign 0x80 plus a magnitude bit 0x01, and byte 7 carries the weight 2^56.
    EXPECT_EQ(decode_int64(minus_two_pow_56.data()), -(int64_t{1} << 56));
}

TEST(Format, EncodeOfIntMinDoesNotOverflow) {
    // INT64_MIN has no sign-magnitude form; it must at least encode without
    // undefined behaviour and decode to something in range.
    const Bytes8 b = encoded(std::numeric_limits<int64_t>::min());
    // The magnitude 2^63 needs the very bit that holds the sign, which leaves the 63 magnitude
    // bits zero. With or without the sign bit, such bytes decode to 0.
    EXPECT_EQ(decode_int64(b.data()), 0);
}

TEST(Format, RoundTripsAcrossTheRange) {
    // Every power of two and its neighbours, both signs: covers each byte
    // boundary and the extremes, not just the values the code happens to touch.
    for (int bit = 0; bit < 63; ++bit) {
        // The loop ends at bit 62 because 2^63 does not fit in int64_t.
        const int64_t p = int64_t{1} << bit;
        // For bit 8 the positive values are 255, 256 and 257, encoded as FF 00, 00 01 and 01 01,
        // so a carry into the next byte is seen from both sides.
        for (int64_t v : {p - 1, p, p + 1, -(p - 1), -p, -(p + 1)}) {
            EXPECT_EQ(decode_int64(encoded(v).data()), v) << v;
        }
    }
    // The loop above gets no further than 2^62 + 1, so the extremes are listed here. INT64_MIN is
    // absent because it does not survive a round trip.
    for (int64_t v : {INT64_MAX, INT64_MAX - 1, -INT64_MAX, -INT64_MAX + 1}) {
        EXPECT_EQ(decode_int64(encoded(v).data()), v) << v;
    }
    // A spread of values with mixed bytes, from a fixed linear congruential walk.
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 10000; ++i) {
        // The arithmetic is unsigned, so it wraps modulo 2^64 by definition and gives the same
        // values on every run.
        x = x * 6364136223846793005u + 1442695040888963407u;
        // The shift varies the magnitude from full width down to a single bit. The mask clears bit
        // 63, so v is never negative and -v can always be represented.
        const int64_t v = static_cast<int64_t>(x >> (i % 64)) & INT64_MAX;
        EXPECT_EQ(decode_int64(encoded(v).data()), v);
        EXPECT_EQ(decode_int64(encoded(-v).data()), -v);
    }
}

TEST(Format, DecodeUsesOnlyItsEightBytes) {
    // Decoding reads bytes 0..7 with byte 0 least significant, whatever follows.
    const uint8_t bytes[10] = {0x2A, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    EXPECT_EQ(decode_int64(bytes), 42);
}

TEST(Format, HeaderWrittenAndRead) {
    struct Case {
        const char *name;
        std::string bytes;
        int32_t result;
        int64_t new_size;
    };
    // The length is given explicitly, so the string holds exactly the magic's bytes and no
    // terminator.
    const std::string magic(PATCH_MAGIC, PATCH_MAGIC_SIZE);
    // Only the last character differs, 3 becoming 4, which catches a comparison that stops a byte
    // short.
    const std::string wrong_last = magic.substr(0, 15) + "4";
    // The explicit length 8 keeps the embedded zero bytes. Without it, "\xE8\x03\0..." would end
    // at the first NUL and hold two bytes. A lone sign bit is accepted as size 0, while the same
    // sign with magnitude 1 is -1 and is refused.
    const Case cases[] = {
        {"size 0", magic + std::string(8, '\0'), PATCH_HEADER_VALID, 0},
        {"size 1000", magic + std::string("\xE8\x03\0\0\0\0\0\0", 8), PATCH_HEADER_VALID, 1000},
        {"lone sign bit", magic + std::string("\0\0\0\0\0\0\0\x80", 8), PATCH_HEADER_VALID, 0},
        {"negative size", magic + std::string("\x01\0\0\0\0\0\0\x80", 8), PATCH_HEADER_BAD_SIZE,
         -7},
        {"16th magic byte", wrong_last + std::string(8, '\0'), PATCH_HEADER_BAD_MAGIC, -7},
        // The magic is looked at before the size.
        {"both wrong", wrong_last + std::string("\x01\0\0\0\0\0\0\x80", 8), PATCH_HEADER_BAD_MAGIC,
         -7},
    };
    for (const Case &c : cases) {
        // This must be an ASSERT: the reader is given no length, so a case that is too short has
        // to end the test before the call.
        ASSERT_EQ(c.bytes.size(), size_t{PATCH_HEADER_SIZE}) << c.name;
        int64_t new_size = -7; // left alone on failure
        EXPECT_EQ(patch_header_read(reinterpret_cast<const uint8_t *>(c.bytes.data()), &new_size),
                  c.result)
            << c.name;
        EXPECT_EQ(new_size, c.new_size) << c.name;
    }
    // The braced list needs a single element type, so 0 and 1000 are spelled as int64_t to match
    // INT64_MAX.
    for (int64_t size : {int64_t{0}, int64_t{1000}, INT64_MAX}) {
        uint8_t header[PATCH_HEADER_SIZE];
        patch_header_write(size, header);
        EXPECT_EQ(0, std::memcmp(header, PATCH_MAGIC, PATCH_MAGIC_SIZE));
        // None of the sizes is -1, so a reader that reports success without storing the size is
        // noticed.
        int64_t read_back = -1;
        EXPECT_EQ(patch_header_read(header, &read_back), PATCH_HEADER_VALID);
        EXPECT_EQ(read_back, size);
    }
}

// A trailer with recognisable fields, and its bytes as another writer must give them.
PatchTrailer sample_trailer() {
    // Each field gets values of its own, so that swapped fields show up: the sizes differ, and the
    // old hash runs from 00 upwards while the new one starts at F0.
    PatchTrailer t{};
    t.old_size = 1000;
    t.new_size = 5;
    for (int i = 0; i < PATCH_HASH_SIZE; ++i) {
        t.old_hash[i] = static_cast<uint8_t>(i);
        t.new_hash[i] = static_cast<uint8_t>(0xF0 + i);
    }
    return t;
}

std::vector<uint8_t> written(const PatchTrailer &t) {
    std::vector<uint8_t> out(PATCH_TRAILER_SIZE);
    patch_trailer_write(&t, out.data());
    return out;
}

// The vector's whole length is passed on, so the reader itself judges bytes that are missing or
// left over. For an empty vector the length is 0 and the pointer may be null.
int32_t read_trailer(const std::vector<uint8_t> &bytes, PatchTrailer *t) {
    return patch_trailer_read(bytes.data(), static_cast<int64_t>(bytes.size()), t);
}

// Rewrites the CRC-32 of bytes, so that a test can build an intact trailer of its own.
void reseal(std::vector<uint8_t> *bytes) {
    // This is the usual reflected CRC-32: it starts from all ones, takes the low bit first and is
    // complemented at the end. It is computed here without the library, so the tests do not depend
    // on the code they check.
    uint32_t crc = 0xFFFFFFFFu;
    // The last four bytes hold the checksum and are left out of it. bytes must have at least those
    // four.
    for (size_t i = 0; i + 4 < bytes->size(); ++i) {
        crc ^= (*bytes)[i];
        for (int bit = 0; bit < 8; ++bit) {
            // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied only for a set bit, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    crc = ~crc;
    // The checksum is stored low byte first: 0x58754A1A becomes 1A 4A 75 58.
    for (int i = 0; i < 4; ++i) {
        (*bytes)[bytes->size() - 4 + size_t(i)] = static_cast<uint8_t>(crc >> (8 * i));
    }
}

TEST(Format, TrailerBytesAreFixed) {
    // The offsets used by the tests below come from this layout: magic at 0, version at 8, old
    // size at 16, old hash at 24, new size at 40, new hash at 48, the trailer's own size at 64 and
    // the CRC at 72, 76 bytes in all.
    const std::vector<uint8_t> expected = {
        'Q',  'U',  'O',  'R',  'V',  'A',  'T',  'R', // magic
        1,    0,    0,    0,    0,    0,    0,    0,   // version
        0xE8, 0x03, 0,    0,    0,    0,    0,    0,   // old size 1000
        0,    1,    2,    3,    4,    5,    6,    7,
        8,    9,    10,   11,   12,   13,   14,   15, // old hash
        5,    0,    0,    0,    0,    0,    0,    0,  // new size 5
        0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
        0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, // new hash
        76,   0,    0,    0,    0,    0,    0,    0,    // the trailer's size
        0x1A, 0x4A, 0x75, 0x58,                         // CRC-32 of the 72 bytes before
    };
    EXPECT_EQ(written(sample_trailer()), expected);
    PatchTrailer back{};
    // The reader gets the literal bytes, not the writer's output, so it is tested on its own.
    ASSERT_EQ(read_trailer(expected, &back), PATCH_TRAILER_VALID);
    EXPECT_EQ(back.old_size, 1000);
    EXPECT_EQ(back.new_size, 5);
    EXPECT_EQ(0, std::memcmp(back.old_hash, sample_trailer().old_hash, PATCH_HASH_SIZE));
    EXPECT_EQ(0, std::memcmp(back.new_hash, sample_trailer().new_hash, PATCH_HASH_SIZE));
}

TEST(Format, EveryChangedTrailerByteIsCaught) {
    // A single flipped bit anywhere, the magic included, is damage: it never yields
    // other fields, nor passes for bytes that are no trailer.
    const std::vector<uint8_t> good = written(sample_trailer());
    for (size_t at = 0; at < good.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<uint8_t> bad = good;
            // Flipping bit 1 of byte 8 turns version 1 into 3, yet damage is expected and not a
            // later version: a version counts only when the checksum agrees.
            bad[at] = static_cast<uint8_t>(bad[at] ^ (1 << bit));
            PatchTrailer t{};
            EXPECT_EQ(read_trailer(bad, &t), PATCH_TRAILER_DAMAGED)
                << "byte " << at << " bit " << bit;
        }
    }
}

TEST(Format, TrailerMustBeWholeAndEndTheBytes) {
    const std::vector<uint8_t> good = written(sample_trailer());
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int32_t result;
    };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    std::vector<uint8_t> doubled = good;
    doubled.insert(doubled.end(), good.begin(), good.end());
    std::vector<uint8_t> later = good; // a later version, sealed by its writer
    // Byte 8 is the low byte of the version. Without the reseal that follows, the stale checksum
    // alone would make this damage instead of a later version.
    later[8] = 2;
    reseal(&later);
    std::vector<uint8_t> version0 = good;
    version0[8] = 0;
    reseal(&version0);
    std::vector<uint8_t> negative_old = good;
    // Byte 23 is the top byte of the old size, so this turns 1000 into -1000. Resealing leaves the
    // sign as the only thing wrong.
    negative_old[16 + 7] |= 0x80;
    reseal(&negative_old);
    std::vector<uint8_t> negative_new = good;
    // Byte 47 is the top byte of the new size, so 5 becomes -5.
    negative_new[40 + 7] |= 0x80;
    reseal(&negative_new);
    std::vector<uint8_t> too_big(PATCH_TRAILER_MAX_SIZE + 1, 0);
    std::memcpy(too_big.data(), PATCH_TRAILER_MAGIC, PATCH_TRAILER_MAGIC_SIZE);
    // The size field starts 12 bytes before the end, 8 for itself and 4 for the CRC. It must be
    // filled in before resealing, because the checksum covers it.
    encode_int64(int64_t(too_big.size()), too_big.data() + too_big.size() - 12);
    reseal(&too_big);
    std::vector<uint8_t> sized_garbage(40, 'x');
    // 28 is 40 - 12, the place of the size field. There is no magic here, so a size that matches
    // the length is enough to count as a damaged trailer.
    encode_int64(40, sized_garbage.data() + 28);
    // The line between no trailer and a damaged one is a complete claim: seven bytes of magic are
    // nothing, all eight are damage.
    const Case cases[] = {
        {"nothing", {}, PATCH_TRAILER_NONE},
        {"seven magic bytes", std::vector<uint8_t>(good.begin(), good.begin() + 7),
         PATCH_TRAILER_NONE},
        {"other bytes", std::vector<uint8_t>(100, 'x'), PATCH_TRAILER_NONE},
        {"magic alone", std::vector<uint8_t>(good.begin(), good.begin() + 8),
         PATCH_TRAILER_DAMAGED},
        {"other bytes that end in their size", sized_garbage, PATCH_TRAILER_DAMAGED},
        {"cut by one", std::vector<uint8_t>(good.begin(), good.end() - 1), PATCH_TRAILER_DAMAGED},
        {"one byte more", longer, PATCH_TRAILER_DAMAGED},
        {"twice", doubled, PATCH_TRAILER_DAMAGED},
        {"later version", later, PATCH_TRAILER_LATER},
        {"version 0", version0, PATCH_TRAILER_DAMAGED},
        {"negative old size", negative_old, PATCH_TRAILER_DAMAGED},
        {"negative new size", negative_new, PATCH_TRAILER_DAMAGED},
        {"larger than any trailer", too_big, PATCH_TRAILER_DAMAGED},
    };
    for (const Case &c : cases) {
        PatchTrailer t{};
        EXPECT_EQ(read_trailer(c.bytes, &t), c.result) << c.name;
    }
}

TEST(Format, TrailerFoundFromTheEnd) {
    // What precedes a trailer: the end of a bzip2 stream, as far as the finder cares.
    const std::vector<uint8_t> body(300, 0x5A);
    const std::vector<uint8_t> good = written(sample_trailer());
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<uint8_t> size_damaged = good;
    // The size 76 becomes 77. Stepping back by it from the end of the 376 bytes would land on 299,
    // but 300 is expected, so the start cannot be taken from this field alone.
    size_damaged[64] ^= 0x01;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int32_t result;
        int64_t start;
    };
    // When there is no trailer, start is the total length, so that the bytes before start are the
    // whole body: 300 for the body alone and 0 for empty input.
    const Case cases[] = {
        {"a trailer", join(body, good), PATCH_TRAILER_VALID, 300},
        {"only a trailer", good, PATCH_TRAILER_VALID, 0},
        {"no trailer", body, PATCH_TRAILER_NONE, 300},
        {"nothing", {}, PATCH_TRAILER_NONE, 0},
        {"cut by a byte", join(body, std::vector<uint8_t>(good.begin(), good.end() - 1)),
         PATCH_TRAILER_DAMAGED, 300},
        {"its size damaged", join(body, size_damaged), PATCH_TRAILER_DAMAGED, 300},
        {"a byte behind it", join(join(body, good), {0}), PATCH_TRAILER_DAMAGED, 300},
        {"magic alone", join(body, std::vector<uint8_t>(good.begin(), good.begin() + 8)),
         PATCH_TRAILER_DAMAGED, 300},
    };
    for (const Case &c : cases) {
        PatchTrailer t{};
        // No case expects -1, so start has to be stored for every result, damage and absence
        // included.
        int64_t start = -1;
        EXPECT_EQ(patch_trailer_find_at_end(c.bytes.data(), int64_t(c.bytes.size()), &start, &t),
                  c.result)
            << c.name;
        EXPECT_EQ(start, c.start) << c.name;
    }
}

// The first argument is a copy that is extended and returned, so shared vectors such as good stay
// unchanged between cases.
std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> int64_bytes(int64_t value) {
    std::vector<uint8_t> out(8);
    encode_int64(value, out.data());
    return out;
}

// What follows the stream, classified as one rule for every reader: a trailer
// counts only as the whole tail, and bytes that claim one anywhere else are damage.
TEST(Format, TailClassification) {
    PatchTrailer sample = sample_trailer();
    const std::vector<uint8_t> good = written(sample);
    std::vector<uint8_t> later = good;
    later[8] = 2;
    reseal(&later);
    std::vector<uint8_t> magic_damaged = good;
    // The magic's O becomes K. The size field still names all 76 bytes, and that keeps the claim
    // alive.
    magic_damaged[2] ^= 0x04;
    // count bytes of filler ending in a size field that names count, as a damaged
    // trailer of that length would.
    auto sized = [](size_t count) {
        std::vector<uint8_t> bytes(count, 'x');
        const std::vector<uint8_t> size = int64_bytes(int64_t(count));
        std::copy(size.begin(), size.end(), bytes.end() - 12);
        return bytes;
    };
    std::vector<uint8_t> frame_4097 = sized(4097);
    std::copy(good.begin(), good.begin() + 8, frame_4097.begin());
    const std::vector<uint8_t> filler_4100(4100, 'y');
    struct Case {
        const char *name;
        std::vector<uint8_t> tail;
        int64_t new_size;
        int32_t verdict;
    };
    // The same intact trailer is valid for new size 5 and damaged for 6, so the verdict also
    // depends on the size the caller passes in. One zero byte or plain text claims nothing, but
    // either would be damage if a trailer followed it.
    const Case cases[] = {
        {"nothing", {}, 5, PATCH_TAIL_NONE},
        {"the trailer", good, 5, PATCH_TAIL_VALID},
        {"the trailer, another new size", good, 6, PATCH_TAIL_DAMAGED},
        {"a later version", later, 5, PATCH_TAIL_LATER},
        {"bytes that claim nothing",
         {'n', 'o', 't', ' ', 'a', ' ', 't', 'r', 'a', 'i', 'l', 'e', 'r'},
         5,
         PATCH_TAIL_NONE},
        {"one zero byte", {0}, 5, PATCH_TAIL_NONE},
        {"a zero byte, then the trailer", join({0}, good), 5, PATCH_TAIL_DAMAGED},
        {"a newline, then the trailer", join({'\n'}, good), 5, PATCH_TAIL_DAMAGED},
        {"4100 bytes, then the trailer", join(filler_4100, good), 5, PATCH_TAIL_DAMAGED},
        {"the trailer twice", join(good, good), 5, PATCH_TAIL_DAMAGED},
        {"a byte behind the trailer", join(good, {0}), 5, PATCH_TAIL_DAMAGED},
        {"the trailer cut by a byte", std::vector<uint8_t>(good.begin(), good.end() - 1), 5,
         PATCH_TAIL_DAMAGED},
        {"its magic damaged", magic_damaged, 5, PATCH_TAIL_DAMAGED},
        {"two bytes, then the magic and 30 more",
         join({1, 2}, join(std::vector<uint8_t>(good.begin(), good.begin() + 8),
                           std::vector<uint8_t>(30, 'z'))),
         5, PATCH_TAIL_DAMAGED},
        {"12 bytes naming their count", sized(12), 5, PATCH_TAIL_DAMAGED},
        {"27 bytes naming their count", sized(27), 5, PATCH_TAIL_DAMAGED},
        {"28 bytes naming their count", sized(28), 5, PATCH_TAIL_DAMAGED},
        {"4096 bytes naming their count", sized(4096), 5, PATCH_TAIL_DAMAGED},
        {"5000 bytes naming their count", sized(5000), 5, PATCH_TAIL_DAMAGED},
        {"a 4097-byte frame with the magic", frame_4097, 5, PATCH_TAIL_DAMAGED},
        {"4100 bytes that claim nothing", filler_4100, 5, PATCH_TAIL_NONE},
    };
    for (const Case &c : cases) {
        // Only the last PATCH_TRAILER_MAX_SIZE bytes are handed over, together with the length of
        // the whole tail. For a longer tail the verdict must come from that length and the end of
        // the bytes, and the pointer must address the kept part, not the start of the tail.
        const size_t kept = std::min<size_t>(c.tail.size(), PATCH_TRAILER_MAX_SIZE);
        PatchTrailer t{};
        EXPECT_EQ(patch_tail_classify(c.tail.data() + (c.tail.size() - kept),
                                      int64_t(c.tail.size()), c.new_size, &t),
                  c.verdict)
            << c.name;
        // The fields are compared only for a valid trailer; for other verdicts the test expects
        // nothing of t.
        if (c.verdict == PATCH_TAIL_VALID) {
            EXPECT_EQ(t.old_size, sample.old_size) << c.name;
        }
    }
}

} // namespace
