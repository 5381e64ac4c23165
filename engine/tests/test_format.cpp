// The patch format's constants and its sign-magnitude integers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "delta.h"

namespace {

using Bytes8 = std::array<uint8_t, 8>;

Bytes8 encoded(int64_t value) {
    Bytes8 out{};
    encode_int64(value, out.data());
    return out;
}

TEST(Format, HeaderConstants) {
    EXPECT_EQ(std::strlen(PATCH_MAGIC), 16u);
    EXPECT_EQ(0, std::memcmp(PATCH_MAGIC, "TAMBRIL/QUORVA43", 16));
    EXPECT_EQ(PATCH_HEADER_SIZE, PATCH_MAGIC_SIZE + 8);
    EXPECT_EQ(sizeof(ControlTriple), 24u);
}

TEST(Format, EncodesKnownValues) {
    struct Case {
        int64_t value;
        Bytes8 bytes;
    };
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
    const Bytes8 sign_only = {0, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(decode_int64(sign_only.data()), 0);
    // The sign bit with any magnitude bit is a negative number.
    const Bytes8 minus_two_pow_56 = {0, 0, 0, 0, 0, 0, 0, 0x81};
    EXPECT_EQ(decode_int64(minus_two_pow_56.data()), -(int64_t{1} << 56));
}

TEST(Format, EncodeOfIntMinDoesNotOverflow) {
    // INT64_MIN has no sign-magnitude form; it must at least encode without
    // undefined behaviour and decode to something in range.
    const Bytes8 b = encoded(std::numeric_limits<int64_t>::min());
    EXPECT_EQ(decode_int64(b.data()), 0);
}

TEST(Format, RoundTripsAcrossTheRange) {
    // Every power of two and its neighbours, both signs: covers each byte
    // boundary and the extremes, not just the values the code happens to touch.
    for (int bit = 0; bit < 63; ++bit) {
        const int64_t p = int64_t{1} << bit;
        for (int64_t v : {p - 1, p, p + 1, -(p - 1), -p, -(p + 1)}) {
            EXPECT_EQ(decode_int64(encoded(v).data()), v) << v;
        }
    }
    for (int64_t v : {INT64_MAX, INT64_MAX - 1, -INT64_MAX, -INT64_MAX + 1}) {
        EXPECT_EQ(decode_int64(encoded(v).data()), v) << v;
    }
    // A spread of values with mixed bytes, from a fixed linear congruential walk.
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 10000; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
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

} // namespace
