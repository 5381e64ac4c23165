// How create_paths_agree reads one fuzz input, shared with the seed writer:
//   byte 0     options: bits 0-1 threads - 1; bit 2 set for 8-byte slots; bits 3-4
//              the run structures: 0 as the data asks, 1 always, 2 never, 3 as 0;
//              bits 5-6 the positions per chunk searched ahead: chosen by the sizes
//              (which share no input this small), 1, 16 or 300
//   byte 1     modulo 3, the shape of the rest: 0 the bytes as they are; 1 runs, each
//              a pair (byte, count) standing for 4 * count + 1 copies of the byte; 2 a
//              period: a length byte p, p + 1 pattern bytes, then pairs (count, byte):
//              the pattern repeated over 16 * count + 1 bytes with its first byte then
//              changed to byte; its bits 2-7, v, the form of the run structures: 0 as
//              the sizes choose, 1 full, from 2 on over the covered slots at
//              threshold v - 1
//   bytes 2-3  where the material splits into old and new data, unsigned
//              little-endian, taken modulo the material's size + 1
// Runs and periods are where the searches see long agreements with many suffixes;
// the split puts the same kind of data, shifted, on both sides.
#ifndef QUORVA_FUZZ_PATHS_INPUT_H
#define QUORVA_FUZZ_PATHS_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paths_input {

constexpr size_t kPrefixSize = 4;
constexpr size_t kMaxMaterial = 12 * 1024;

enum Shape : uint8_t { kRaw = 0, kRuns = 1, kPeriod = 2 };

struct Input {
    int32_t threads;
    int32_t index_bytes;
    int32_t runs; // a DeltaRuns
    int32_t ahead_chunk;
    int32_t runs_form; // a DeltaRunsForm
    int32_t runs_threshold;
    std::vector<uint8_t> old;
    std::vector<uint8_t> new_data;
};

inline void append_copies(std::vector<uint8_t> *out, uint8_t byte, size_t count) {
    if (out->size() + count > kMaxMaterial) {
        count = kMaxMaterial - out->size();
    }
    out->insert(out->end(), count, byte);
}

inline std::vector<uint8_t> material(const uint8_t *data, size_t size, uint8_t shape) {
    std::vector<uint8_t> out;
    if (shape % 3 == kRaw) {
        out.assign(data, data + (size < kMaxMaterial ? size : kMaxMaterial));
        return out;
    }
    if (shape % 3 == kRuns) {
        for (size_t at = 0; at + 2 <= size && out.size() < kMaxMaterial; at += 2) {
            append_copies(&out, data[at], 4 * size_t{data[at + 1]} + 1);
        }
        return out;
    }
    if (size == 0) {
        return out;
    }
    const size_t period = size_t{data[0]} + 1;
    if (size < 1 + period) {
        return out;
    }
    const uint8_t *pattern = data + 1;
    for (size_t at = 1 + period; at + 2 <= size && out.size() < kMaxMaterial; at += 2) {
        const size_t first = out.size();
        size_t count = 16 * size_t{data[at]} + 1;
        if (first + count > kMaxMaterial) {
            count = kMaxMaterial - first;
        }
        for (size_t i = 0; i < count; ++i) {
            out.push_back(pattern[(first + i) % period]);
        }
        out[first] = data[at + 1];
    }
    return out;
}

// The byte 1 that gives shape and form v.
inline uint8_t shape_byte(uint8_t shape, uint8_t form) {
    return static_cast<uint8_t>(4 * form + (shape + 3 - form % 3) % 3);
}

// False when the input is too short to hold the prefix.
inline bool read(const uint8_t *data, size_t size, Input *out) {
    if (size < kPrefixSize) {
        return false;
    }
    out->threads = (data[0] & 3) + 1;
    out->index_bytes = (data[0] & 4) != 0 ? 8 : 0;
    out->runs = (data[0] >> 3 & 3) == 3 ? 0 : data[0] >> 3 & 3;
    const int32_t chunks[4] = {0, 1, 16, 300};
    out->ahead_chunk = chunks[data[0] >> 5 & 3];
    const int32_t form = data[1] >> 2;
    out->runs_form = form == 0 ? 0 : form == 1 ? 2 : 1;
    out->runs_threshold = form >= 2 ? form - 1 : 0;
    const std::vector<uint8_t> all = material(data + kPrefixSize, size - kPrefixSize, data[1]);
    const size_t split = (data[2] | size_t{data[3]} << 8) % (all.size() + 1);
    out->old.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(split));
    out->new_data.assign(all.begin() + static_cast<std::ptrdiff_t>(split), all.end());
    return true;
}

} // namespace paths_input

#endif // QUORVA_FUZZ_PATHS_INPUT_H
