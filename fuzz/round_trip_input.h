// How create_round_trip splits one fuzz input, shared with the seed writer:
//   byte 0     longest part of a record: 0 for the reader's own limit, n for n
//   byte 1     a failure to inject: 0 none; 1-3 that allocation returns null;
//              4 and up, write number (byte - 3) fails, with -1 when the byte is
//              odd and with 1 (a result that fails only the piece) when it is even
//   byte 2     even: the new data is the rest of the input as it is;
//              odd: the rest is an edit script over the old data (below)
//   bytes 3-4  old size, unsigned little-endian, cut to what the input holds and
//              to kMaxOldSize
//   then       the old data, then the new data or its edit script.
// Edit script, one command after another until the input or kMaxNewSize runs out:
//   op % 3 == 0  copy: 2 bytes old position (modulo the old size), 1 byte length - 1
//   op % 3 == 1  insert: 1 byte length - 1, then that many literal bytes
//   op % 3 == 2  copy as above, then change one of the copied bytes, so that a
//                long match carries a difference
// Random bytes are seldom similar to each other; edit scripts make new data that
// shares long stretches with the old, which is what the matching is for.
#ifndef QUORVA_FUZZ_ROUND_TRIP_INPUT_H
#define QUORVA_FUZZ_ROUND_TRIP_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace round_trip_input {

constexpr size_t kPrefixSize = 5;
constexpr size_t kMaxOldSize = 4096;
constexpr size_t kMaxNewSize = 8192;

enum OpCode : uint8_t { kCopy = 0, kInsert = 1, kCopyChanged = 2 };

struct Split {
    int64_t part_limit; // 0: the reader's own limit
    uint8_t failure;    // as byte 1 above
    std::vector<uint8_t> old;
    std::vector<uint8_t> new_data;
};

inline void run_script(const uint8_t *script, size_t size, Split *out) {
    const std::vector<uint8_t> &old = out->old;
    std::vector<uint8_t> &made = out->new_data;
    size_t at = 0;
    while (at < size && made.size() < kMaxNewSize) {
        const uint8_t op = script[at++];
        if (op % 3 == kInsert) {
            if (at >= size) {
                break;
            }
            size_t length = size_t{script[at++]} + 1;
            length = length < size - at ? length : size - at;
            made.insert(made.end(), script + at, script + at + length);
            at += length;
            continue;
        }
        if (at + 3 > size || old.empty()) {
            break;
        }
        const size_t from = (script[at] | size_t{script[at + 1]} << 8) % old.size();
        size_t length = size_t{script[at + 2]} + 1;
        at += 3;
        length = length < old.size() - from ? length : old.size() - from;
        const size_t first = made.size();
        made.insert(made.end(), old.begin() + from, old.begin() + from + length);
        if (op % 3 == kCopyChanged) {
            made[first + (op / 3) % length] ^= 0x20;
        }
    }
    if (made.size() > kMaxNewSize) {
        made.resize(kMaxNewSize);
    }
}

// False when the input is too short to hold the prefix.
inline bool split(const uint8_t *data, size_t size, Split *out) {
    if (size < kPrefixSize) {
        return false;
    }
    out->part_limit = data[0];
    out->failure = data[1];
    const bool scripted = data[2] % 2 == 1;
    const size_t rest = size - kPrefixSize;
    size_t old_size = data[3] | size_t{data[4]} << 8;
    old_size = old_size < rest ? old_size : rest;
    old_size = old_size < kMaxOldSize ? old_size : kMaxOldSize;
    const uint8_t *old = data + kPrefixSize;
    out->old.assign(old, old + old_size);
    const uint8_t *tail = old + old_size;
    const size_t tail_size = rest - old_size;
    out->new_data.clear();
    if (scripted) {
        run_script(tail, tail_size, out);
    } else {
        out->new_data.assign(tail, tail + (tail_size < kMaxNewSize ? tail_size : kMaxNewSize));
    }
    return true;
}

} // namespace round_trip_input

#endif // QUORVA_FUZZ_ROUND_TRIP_INPUT_H
