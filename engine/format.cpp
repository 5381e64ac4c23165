// The patch format's byte layouts: sign-magnitude 64-bit integers, the header and
// the trailer.
#include "delta.h"

#include <string.h>

namespace {

// Trailer fields, by offset. Every version keeps the frame: the magic and the
// version first, the trailer's own size and its CRC-32 last, so that a reader finds
// a trailer from either end and tells an intact one of any version from damage.
constexpr int kVersionAt = 8;
constexpr int kOldSizeAt = 16;
constexpr int kOldHashAt = 24;
constexpr int kNewSizeAt = 40;
constexpr int kNewHashAt = 48;
constexpr int kSizeFromEnd = 12;
constexpr int kCrcFromEnd = 4;
// Magic, version, size and CRC-32: the least a trailer of any version holds.
constexpr int64_t kSmallestTrailer = PATCH_TRAILER_MAGIC_SIZE + 8 + 8 + 4;

static_assert(kNewHashAt + PATCH_HASH_SIZE + kSizeFromEnd == PATCH_TRAILER_SIZE, "trailer layout");

// The CRC-32 of zlib, PNG and PHP's crc32(): reflected polynomial 0xEDB88320, all
// bits set at the start and flipped at the end. Bitwise, since it covers only the
// trailer's few bytes.
uint32_t crc32_of(const uint8_t *bytes, int64_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int64_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void put_uint32(uint32_t value, uint8_t *out) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t get_uint32(const uint8_t *in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

} // namespace

extern "C" void encode_int64(int64_t value, uint8_t out[8]) {
    // Negate in unsigned arithmetic so that no value, INT64_MIN included, overflows.
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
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

extern "C" void patch_header_write(int64_t new_size, uint8_t out[PATCH_HEADER_SIZE]) {
    memcpy(out, PATCH_MAGIC, PATCH_MAGIC_SIZE);
    encode_int64(new_size, out + PATCH_MAGIC_SIZE);
}

extern "C" int32_t patch_header_read(const uint8_t in[PATCH_HEADER_SIZE], int64_t *new_size) {
    if (memcmp(in, PATCH_MAGIC, PATCH_MAGIC_SIZE) != 0) {
        return PATCH_HEADER_BAD_MAGIC;
    }
    const int64_t size = decode_int64(in + PATCH_MAGIC_SIZE);
    if (size < 0) {
        return PATCH_HEADER_BAD_SIZE;
    }
    *new_size = size;
    return PATCH_HEADER_VALID;
}

extern "C" void patch_trailer_write(const PatchTrailer *trailer, uint8_t out[PATCH_TRAILER_SIZE]) {
    memcpy(out, PATCH_TRAILER_MAGIC, PATCH_TRAILER_MAGIC_SIZE);
    encode_int64(PATCH_TRAILER_VERSION, out + kVersionAt);
    encode_int64(trailer->old_size, out + kOldSizeAt);
    memcpy(out + kOldHashAt, trailer->old_hash, PATCH_HASH_SIZE);
    encode_int64(trailer->new_size, out + kNewSizeAt);
    memcpy(out + kNewHashAt, trailer->new_hash, PATCH_HASH_SIZE);
    encode_int64(PATCH_TRAILER_SIZE, out + PATCH_TRAILER_SIZE - kSizeFromEnd);
    put_uint32(crc32_of(out, PATCH_TRAILER_SIZE - kCrcFromEnd),
               out + PATCH_TRAILER_SIZE - kCrcFromEnd);
}

extern "C" int32_t patch_trailer_read(const uint8_t *bytes, int64_t count, PatchTrailer *trailer) {
    // Bytes claim to be a trailer by its magic, or by a size field that names their
    // own length, so that a trailer whose magic is damaged is damage too and does not
    // pass for the ignored bytes of a hand-made file.
    const bool magic = count >= PATCH_TRAILER_MAGIC_SIZE &&
                       memcmp(bytes, PATCH_TRAILER_MAGIC, PATCH_TRAILER_MAGIC_SIZE) == 0;
    const bool sized = count >= kSmallestTrailer && count <= PATCH_TRAILER_MAX_SIZE &&
                       decode_int64(bytes + count - kSizeFromEnd) == count;
    if (!magic && !sized) {
        return PATCH_TRAILER_NONE;
    }
    // From here on the bytes claim to be a trailer: anything short of an intact one
    // is damage, never a reason to skip the checks.
    if (!magic || !sized ||
        get_uint32(bytes + count - kCrcFromEnd) != crc32_of(bytes, count - kCrcFromEnd)) {
        return PATCH_TRAILER_DAMAGED;
    }
    const int64_t version = decode_int64(bytes + kVersionAt);
    if (version > PATCH_TRAILER_VERSION) {
        return PATCH_TRAILER_LATER;
    }
    if (version != PATCH_TRAILER_VERSION || count != PATCH_TRAILER_SIZE) {
        return PATCH_TRAILER_DAMAGED;
    }
    const int64_t old_size = decode_int64(bytes + kOldSizeAt);
    const int64_t new_size = decode_int64(bytes + kNewSizeAt);
    if (old_size < 0 || new_size < 0) {
        return PATCH_TRAILER_DAMAGED;
    }
    trailer->old_size = old_size;
    memcpy(trailer->old_hash, bytes + kOldHashAt, PATCH_HASH_SIZE);
    trailer->new_size = new_size;
    memcpy(trailer->new_hash, bytes + kNewHashAt, PATCH_HASH_SIZE);
    return PATCH_TRAILER_VALID;
}

extern "C" int32_t patch_trailer_find_at_end(const uint8_t *last, int64_t count, int64_t *start,
                                             PatchTrailer *trailer) {
    *start = count;
    if (count >= kSizeFromEnd) {
        const int64_t size = decode_int64(last + count - kSizeFromEnd);
        if (size >= kSmallestTrailer && size <= PATCH_TRAILER_MAX_SIZE && size <= count &&
            memcmp(last + count - size, PATCH_TRAILER_MAGIC, PATCH_TRAILER_MAGIC_SIZE) == 0) {
            *start = count - size;
        }
    }
    if (*start == count) {
        for (int64_t at = count - PATCH_TRAILER_MAGIC_SIZE; at >= 0; --at) {
            if (memcmp(last + at, PATCH_TRAILER_MAGIC, PATCH_TRAILER_MAGIC_SIZE) == 0) {
                *start = at;
                break;
            }
        }
    }
    if (*start == count) {
        return PATCH_TRAILER_NONE;
    }
    return patch_trailer_read(last + *start, count - *start, trailer);
}
