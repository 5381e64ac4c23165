// How patch_any_file splits one fuzz input, shared with the seed writer:
//   bytes 0-1  old size, unsigned little-endian (cut to what the input holds)
//   then       the old data, then a whole patch file (header and bzip2 body) up to
//              the end of the input.
#ifndef QUORVA_FUZZ_PATCH_FILE_INPUT_H
#define QUORVA_FUZZ_PATCH_FILE_INPUT_H

#include <cstddef>
#include <cstdint>

namespace patch_file_input {

constexpr size_t kPrefixSize = 2;

struct Split {
    const uint8_t *old;
    size_t old_size;
    const uint8_t *patch;
    size_t patch_size;
};

// False when the input is too short to hold the prefix.
inline bool split(const uint8_t *data, size_t size, Split *out) {
    if (size < kPrefixSize) {
        return false;
    }
    const size_t old_size = data[0] | size_t{data[1]} << 8;
    const size_t rest = size - kPrefixSize;
    out->old = data + kPrefixSize;
    out->old_size = old_size < rest ? old_size : rest;
    out->patch = out->old + out->old_size;
    out->patch_size = rest - out->old_size;
    return true;
}

} // namespace patch_file_input

#endif // QUORVA_FUZZ_PATCH_FILE_INPUT_H
