// How apply_any_body splits one fuzz input, shared with the seed writer:
//   bytes 0-1  old size, unsigned little-endian (cut to what the input holds)
//   bytes 2-4  new size, unsigned little-endian, folded into [0, kMaxNewSize]
//   then       the old data, then the patch body up to the end of the input.
#ifndef QUORVA_FUZZ_APPLY_INPUT_H
#define QUORVA_FUZZ_APPLY_INPUT_H

#include <cstddef>
#include <cstdint>

namespace apply_input {

constexpr size_t kPrefixSize = 5;
// Large enough for many records, small enough that each run stays fast.
constexpr int64_t kMaxNewSize = int64_t{1} << 20;

struct Split {
    const uint8_t *old;
    size_t old_size;
    int64_t new_size;
    const uint8_t *body;
    size_t body_size;
};

// False when the input is too short to hold the prefix.
inline bool split(const uint8_t *data, size_t size, Split *out) {
    if (size < kPrefixSize) {
        return false;
    }
    const size_t old_size = data[0] | size_t{data[1]} << 8;
    const uint32_t new_size = data[2] | uint32_t{data[3]} << 8 | uint32_t{data[4]} << 16;
    const size_t rest = size - kPrefixSize;
    out->old = data + kPrefixSize;
    out->old_size = old_size < rest ? old_size : rest;
    out->new_size = static_cast<int64_t>(new_size) % (kMaxNewSize + 1);
    out->body = out->old + out->old_size;
    out->body_size = rest - out->old_size;
    return true;
}

} // namespace apply_input

#endif // QUORVA_FUZZ_APPLY_INPUT_H
