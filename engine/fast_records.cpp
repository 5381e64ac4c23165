// The extents of a record, as reference_records.cpp finds them byte by byte, found here
// a word of eight byte comparisons at a time. Each extension scores every length by
// agreements minus disagreements and keeps the shortest length of the highest score
// above zero; on runs and repeats a record can reach back over a long stretch that
// the next record scans again, so the scans carry most of the walk's work there.
// A word whose bytes all agree raises the score by eight and ends on its highest
// score; any other word is scored through a table of its eight outcomes. A scan
// stops early once the bytes left cannot lift the score above the best one.
#include "fast_records.h"

#include <string.h>

#include "compiler_builtins.h"

namespace quorva {
namespace {

// For a byte of eight outcomes (bit k: step k agrees), the score change of the whole
// byte, the highest score reached after one to eight steps, and the first step count
// that reaches it.
struct StepTable {
    int8_t change[256];
    int8_t high[256];
    uint8_t at[256];
};

constexpr StepTable make_step_table() {
    StepTable table{};
    for (int mask = 0; mask < 256; ++mask) {
        int score = 0;
        int high = -9;
        int at = 0;
        for (int k = 0; k < 8; ++k) {
            score += (mask >> k & 1) != 0 ? 1 : -1;
            if (score > high) {
                high = score;
                at = k + 1;
            }
        }
        table.change[mask] = static_cast<int8_t>(score);
        table.high[mask] = static_cast<int8_t>(high);
        table.at[mask] = static_cast<uint8_t>(at);
    }
    return table;
}

constexpr StepTable kSteps = make_step_table();

inline uint64_t reverse_bytes(uint64_t x) {
    return byte_swap64(x);
}

constexpr bool kBigEndian = !kLittleEndian;

// Eight bytes from p on, the byte at p lowest.
inline uint64_t load_up(const uint8_t *p) {
    uint64_t word;
    memcpy(&word, p, 8);
    return kBigEndian ? reverse_bytes(word) : word;
}

// Eight bytes from p down to p - 7, the byte at p lowest.
inline uint64_t load_down(const uint8_t *p) {
    uint64_t word;
    memcpy(&word, p - 7, 8);
    return kBigEndian ? word : reverse_bytes(word);
}

// Bits set in x.
inline int64_t bit_count(uint64_t x) {
    return bit_count64(x);
}

// The high bit of every byte of x that is zero.
inline uint64_t zero_byte_highs(uint64_t x) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((x & kLow7) + kLow7) | x) & ~kLow7;
}

// How many of the eight steps from step k on agree.
template <bool Up> inline int64_t agreeing_bytes(const uint8_t *a, const uint8_t *b, int64_t k) {
    uint64_t x;
    uint64_t y;
    memcpy(&x, Up ? a + k : a - k - 7, 8);
    memcpy(&y, Up ? b + k : b - k - 7, 8);
    return bit_count(zero_byte_highs(x ^ y));
}

// Bit j set where byte j of x is zero.
inline unsigned zero_bytes(uint64_t x) {
    return static_cast<unsigned>(((zero_byte_highs(x) >> 7) * 0x0102040810204080ull) >> 56);
}

// Whether the eight steps from step k on all agree.
template <bool Up> inline bool words_agree(const uint8_t *a, const uint8_t *b, int64_t k) {
    uint64_t x;
    uint64_t y;
    memcpy(&x, Up ? a + k : a - k - 7, 8);
    memcpy(&y, Up ? b + k : b - k - 7, 8);
    return x == y;
}

// Whether the 32 steps from step k on all agree.
template <bool Up> inline bool four_words_agree(const uint8_t *a, const uint8_t *b, int64_t k) {
    return words_agree<Up>(a, b, k) && words_agree<Up>(a, b, k + 8) &&
           words_agree<Up>(a, b, k + 16) && words_agree<Up>(a, b, k + 24);
}

// The shortest length of the highest score above zero over the first length steps,
// where step k compares a[k] with b[k] (Up) or a[-k] with b[-k] (down); 0 when no
// length scores above zero.
template <bool Up> int64_t best_extension(const uint8_t *a, const uint8_t *b, int64_t length) {
    int64_t score = 0;
    int64_t best = 0;
    int64_t best_length = 0;
    int64_t k = 0;
    for (; k + 8 <= length; k += 8) {
        if (score + (length - k) <= best) {
            return best_length;
        }
        if (score + 32 <= best && k + 32 <= length) {
            // No step of the next 32 can lift the score above the best: count them.
            const int64_t agreed = agreeing_bytes<Up>(a, b, k) + agreeing_bytes<Up>(a, b, k + 8) +
                                   agreeing_bytes<Up>(a, b, k + 16) +
                                   agreeing_bytes<Up>(a, b, k + 24);
            score += 2 * agreed - 32;
            k += 24; // and the loop's step
            continue;
        }
        const uint64_t x =
            Up ? load_up(a + k) ^ load_up(b + k) : load_down(a - k) ^ load_down(b - k);
        if (x == 0) {
            // A stretch of agreement raises the score step by step, so it ends on its
            // highest score, reached there first.
            const int64_t from = k;
            k += 8;
            while (k + 32 <= length && four_words_agree<Up>(a, b, k)) {
                k += 32;
            }
            score += k - from;
            if (score > best) {
                best = score;
                best_length = k;
            }
            k -= 8; // the loop's step
            continue;
        }
        const unsigned mask = zero_bytes(x);
        if (score + kSteps.high[mask] > best) {
            best = score + kSteps.high[mask];
            best_length = k + kSteps.at[mask];
        }
        score += kSteps.change[mask];
    }
    for (; k < length; ++k) {
        score += (Up ? a[k] == b[k] : a[-k] == b[-k]) ? 1 : -1;
        if (score > best) {
            best = score;
            best_length = k + 1;
        }
    }
    return best_length;
}

inline int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}

// Where both extensions claim the same new bytes, the prefix of the overlap that stays
// with the forward one: the shortest over which the old alignment's agreements most
// exceed the new one's.
int64_t split_length(const uint8_t *new_bytes, const uint8_t *old_fwd, const uint8_t *old_back,
                     int64_t overlap_len) {
    int64_t balance = 0;
    int64_t best = 0;
    int64_t split = 0;
    int64_t i = 0;
    for (; i + 8 <= overlap_len; i += 8) {
        if (balance + (overlap_len - i) <= best) {
            return split;
        }
        // Where the two alignments read the same old bytes, each step changes the
        // balance by nothing.
        if (i + 32 <= overlap_len && four_words_agree<true>(old_fwd, old_back, i)) {
            i += 24; // and the loop's step
            continue;
        }
        const uint64_t n = load_up(new_bytes + i);
        const unsigned fwd = zero_bytes(n ^ load_up(old_fwd + i));
        const unsigned back = zero_bytes(n ^ load_up(old_back + i));
        if (fwd == back) {
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            balance += static_cast<int64_t>(fwd >> k & 1) - static_cast<int64_t>(back >> k & 1);
            if (balance > best) {
                best = balance;
                split = i + k + 1;
            }
        }
    }
    for (; i < overlap_len; ++i) {
        balance += (new_bytes[i] == old_fwd[i] ? 1 : 0) - (new_bytes[i] == old_back[i] ? 1 : 0);
        if (balance > best) {
            best = balance;
            split = i + 1;
        }
    }
    return split;
}

} // namespace

int32_t close_record_fast(const DeltaJob &job, Walk *walk) {
    const int64_t fwd_steps = min64(walk->cursor - walk->new_pos, job.old_size - walk->old_pos);
    int64_t fwd_len = fwd_steps > 0 ? best_extension<true>(job.old + walk->old_pos,
                                                           job.new_data + walk->new_pos, fwd_steps)
                                    : 0;
    int64_t back_len = 0;
    // The record that ends the new data has no match in front of which to claim.
    if (walk->cursor < job.new_size) {
        const int64_t back_steps = min64(walk->cursor - walk->new_pos, walk->match_pos);
        if (back_steps > 0) {
            back_len = best_extension<false>(job.old + walk->match_pos - 1,
                                             job.new_data + walk->cursor - 1, back_steps);
        }
    }
    const int64_t overlap_len = (walk->new_pos + fwd_len) - (walk->cursor - back_len);
    if (overlap_len > 0) {
        const int64_t split = split_length(job.new_data + walk->cursor - back_len,
                                           job.old + walk->old_pos + fwd_len - overlap_len,
                                           job.old + walk->match_pos - back_len, overlap_len);
        fwd_len += split - overlap_len;
        back_len -= split;
    }
    return finish_record(job, walk, fwd_len, back_len);
}

} // namespace quorva
