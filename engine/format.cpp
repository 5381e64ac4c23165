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

extern "C" int32_t patch_tail_classify(const uint8_t *last, int64_t tail_count, int64_t new_size,
                                       PatchTrailer *trailer) {
    const int64_t count = tail_count < PATCH_TRAILER_MAX_SIZE ? tail_count : PATCH_TRAILER_MAX_SIZE;
    // The length of the trailer the tail claims, counted from its end; 0: none.
    int64_t claimed = 0;
    if (count >= kSizeFromEnd) {
        const int64_t size = decode_int64(last + count - kSizeFromEnd);
        if (size >= kSizeFromEnd && size <= tail_count) {
            claimed = size;
        }
    }
    for (int64_t at = count - PATCH_TRAILER_MAGIC_SIZE; claimed == 0 && at >= 0; --at) {
        if (memcmp(last + at, PATCH_TRAILER_MAGIC, PATCH_TRAILER_MAGIC_SIZE) == 0) {
            claimed = count - at;
        }
    }
    if (claimed == 0) {
        return PATCH_TAIL_NONE;
    }
    // A trailer ends the file and starts right behind the stream: one claimed
    // anywhere else is damage, whatever it holds.
    if (claimed != tail_count || claimed > PATCH_TRAILER_MAX_SIZE) {
        return PATCH_TAIL_DAMAGED;
    }
    PatchTrailer read{};
    switch (patch_trailer_read(last, count, &read)) {
    case PATCH_TRAILER_VALID:
        if (read.new_size != new_size) {
            return PATCH_TAIL_DAMAGED; // the header's size is under the trailer's CRC
        }
        *trailer = read;
        return PATCH_TAIL_VALID;
    case PATCH_TRAILER_LATER:
        return PATCH_TAIL_LATER;
    default:
        return PATCH_TAIL_DAMAGED;
    }
}

namespace {

constexpr uint64_t kMarkerMask = (uint64_t{1} << 48) - 1;
constexpr uint64_t kEndMarker = 0x177245385090;   // the stream's end, then its CRC
constexpr uint64_t kBlockMarker = 0x314159265359; // a block's start, then its CRC

} // namespace

extern "C" int32_t patch_trailer_before_body(const uint8_t *last, int64_t count, int64_t new_size,
                                             PatchTrailer *trailer, int64_t *start) {
    const int64_t skipped = count > PATCH_END_WINDOW ? count - PATCH_END_WINDOW : 0;
    last += skipped;
    count -= skipped;
    // The tail can be the largest trailer at most, and leaves in front of it the 11
    // bytes that an end marker and the stream's CRC take.
    const int64_t room = count - 11 < PATCH_TRAILER_MAX_SIZE ? count - 11 : PATCH_TRAILER_MAX_SIZE;
    if (room < kSmallestTrailer) {
        return PATCH_TAIL_NONE;
    }
    const uint8_t *tail = last + count - room;
    int64_t claimed = 0;
    const int64_t size = decode_int64(tail + room - kSizeFromEnd);
    if (size >= kSmallestTrailer && size <= room) {
        claimed = size;
    }
    for (int64_t at = room - PATCH_TRAILER_MAGIC_SIZE; claimed == 0 && at >= 0; --at) {
        if (memcmp(tail + at, PATCH_TRAILER_MAGIC, PATCH_TRAILER_MAGIC_SIZE) == 0) {
            claimed = room - at;
        }
    }
    if (claimed == 0 || patch_tail_classify(tail + room - claimed, claimed, new_size, trailer) !=
                            PATCH_TAIL_VALID) {
        return PATCH_TAIL_NONE;
    }
    // The marker and the stream's CRC end in the last byte before the trailer, up to
    // seven bits of padding after them.
    const int64_t frame = count - claimed;
    for (int padding = 0; padding < 8; ++padding) {
        // The 80 bits that end padding bits before the frame: marker, then CRC.
        uint64_t high = 0; // the 48 marker bits
        const int64_t end_bit = 8 * frame - padding;
        const int64_t marker_start = end_bit - 80;
        for (int64_t bit = marker_start; bit < marker_start + 48; ++bit) {
            high = high << 1 | ((last[bit / 8] >> (7 - bit % 8)) & 1u);
        }
        if (high == kEndMarker) {
            *start = skipped + frame;
            return PATCH_TAIL_VALID;
        }
    }
    return PATCH_TAIL_NONE;
}

extern "C" void patch_stream_end_start(PatchStreamEnd *finder) {
    *finder = PatchStreamEnd{0, 0, -1, 0, 0, -1, -1};
}

namespace {

// For a marker whose last bit is k bits above the lowest of the last 64 bits fed
// (k from 0 to 7), the byte at bits 16 to 23 of those is fixed; a table of which k
// each byte allows for either marker passes over most bytes with one look.
struct MarkerBytes {
    uint8_t alignments[256];
    constexpr MarkerBytes() : alignments() {
        const uint64_t markers[2] = {kEndMarker, kBlockMarker};
        for (int k = 0; k < 8; ++k) {
            for (int m = 0; m < 2; ++m) {
                alignments[(markers[m] >> (16 - k)) & 0xFF] |= static_cast<uint8_t>(1u << k);
            }
        }
    }
};
constexpr MarkerBytes kMarkerBytes;

} // namespace

extern "C" void patch_stream_end_feed(PatchStreamEnd *finder, const uint8_t *bytes, int64_t count) {
    if (finder->end >= 0) {
        return;
    }
    // Kept in locals through the loop, which most bytes pass with one table look.
    uint64_t bits = finder->bits;
    int64_t bit_count = finder->bit_count;
    int64_t crc_due = finder->crc_due;
    for (int64_t i = 0; i < count; ++i) {
        bits = bits << 8 | bytes[i];
        bit_count += 8;
        // Markers may end at this byte's bits above the CRC that ends in it, if any.
        int free_bits = 8;
        if (crc_due >= 0) {
            if (crc_due > bit_count) {
                continue;
            }
            free_bits = static_cast<int>(bit_count - crc_due);
            const auto crc = static_cast<uint32_t>(bits >> free_bits);
            crc_due = -1;
            if (!finder->crc_of_end) {
                finder->combined = (finder->combined << 1 | finder->combined >> 31) ^ crc;
            } else {
                // The padding to the next byte belongs to the stream.
                const int64_t padded = (bit_count - free_bits + 7) / 8;
                if (finder->stand_in < 0) {
                    finder->stand_in = padded;
                }
                if (crc == finder->combined) {
                    finder->end = padded;
                    break;
                }
            }
        }
        const unsigned candidates = kMarkerBytes.alignments[(bits >> 16) & 0xFF];
        if (candidates == 0 || bit_count < 48) {
            continue;
        }
        // In the order of the stream: the marker that ends first, at the largest k.
        for (int k = free_bits - 1; k >= 0; --k) {
            if (!(candidates >> k & 1u) || bit_count - k < 48) {
                continue;
            }
            const uint64_t window = (bits >> k) & kMarkerMask;
            if (window == kEndMarker || window == kBlockMarker) {
                crc_due = bit_count - k + 32;
                finder->crc_of_end = window == kEndMarker;
                break;
            }
        }
    }
    finder->bits = bits;
    finder->bit_count = bit_count;
    finder->crc_due = crc_due;
}

extern "C" int64_t patch_stream_end_at(const PatchStreamEnd *finder) {
    return finder->end >= 0 ? finder->end : finder->stand_in;
}
