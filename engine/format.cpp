// Sign-magnitude 64-bit integers of the patch format.
#include "delta.h"

extern "C" void encode_int64(int64_t value, uint8_t out[8]) {
    // Negate in unsigned arithmetic so that no value, INT64_MIN included, overflows.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<uint8_t>(magnitude >> (8 * i));
    }
    if (value < 0) {
        out[7] |= 0x80;
    }
}

extern "C" int64_t decode_int64(const uint8_t in[8]) {
    uint64_t magnitude = in[7] & 0x7F;
    for (int i = 6; i >= 0; --i) {
        magnitude = (magnitude << 8) | in[i];
    }
    const int64_t value = static_cast<int64_t>(magnitude);
    return (in[7] & 0x80) ? -value : value;
}
