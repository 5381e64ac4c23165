// How sort_any_data turns one fuzz input into old data, shared with the seed writer.
//   byte 0 even:  the old data is the rest of the input, cut to kMaxRawSize bytes.
//   byte 0 odd:   the rest of the input is a pattern, repeated to 8 * (byte 1 + 1)
//                 bytes; when byte 0 >> 1 is not zero, one byte at that 128th of the
//                 length is changed, so that the repeats are not all alike.
// Long repeats are what make the sort deep and slow; random inputs seldom hold them.
// Both sizes keep the plain comparison sort of the target fast.
#ifndef QUORVA_FUZZ_SORT_INPUT_H
#define QUORVA_FUZZ_SORT_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sort_input {

constexpr size_t kMaxRawSize = 4096;
constexpr size_t kMaxRepeatedSize = 8 * 256;

inline std::vector<uint8_t> old_data(const uint8_t *data, size_t size) {
    if (size == 0) {
        return {};
    }
    const uint8_t mode = data[0];
    if (mode % 2 == 0) {
        const size_t rest = size - 1 < kMaxRawSize ? size - 1 : kMaxRawSize;
        return std::vector<uint8_t>(data + 1, data + 1 + rest);
    }
    const size_t length = size >= 2 ? 8 * (size_t{data[1]} + 1) : 8;
    const uint8_t *pattern = data + (size >= 2 ? 2 : 1);
    const size_t pattern_size = size >= 2 ? size - 2 : 0;
    std::vector<uint8_t> old(length, 0);
    for (size_t i = 0; pattern_size > 0 && i < length; ++i) {
        old[i] = pattern[i % pattern_size];
    }
    const size_t changed = mode >> 1;
    if (changed != 0) {
        old[length * changed / 128] ^= 0x01;
    }
    return old;
}

} // namespace sort_input

#endif // QUORVA_FUZZ_SORT_INPUT_H
