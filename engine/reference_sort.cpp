// Suffix array construction by prefix doubling.
#include "delta_internal.h"

namespace {

// Groups of at least this many slots are split by a three-way partition; smaller
// ones by repeatedly gathering the slots of the smallest key.
constexpr int64_t kPartitionMinSize = 16;

inline void swap_slots(int64_t *positions, int64_t a, int64_t b) {
    const int64_t held = positions[a];
    positions[a] = positions[b];
    positions[b] = held;
}

// While a group is being split, the first one or two members of each equal block
// whose numbering waits for its block of smaller keys carry a note of the work left
// (see suffix_split) in place of their group number. Notes are negative, group
// numbers never are, so a key read turns a note back into the number that every
// waiting member still has: the group's.
inline int64_t key_of(const int64_t *positions, const int64_t *groups, int64_t slot, int64_t step,
                      int64_t group_number) {
    const int64_t key = groups[positions[slot] + step];
    return key < 0 ? group_number : key;
}

inline int64_t note_of(int64_t value) {
    return -1 - value;
}

inline int64_t value_of_note(int64_t note) {
    return -1 - note;
}

// Splits slots first .. last (fewer than 16) into subgroups by key, smallest first.
void gather_minimums(int64_t *positions, int64_t *groups, int64_t first, int64_t last, int64_t step,
                     int64_t group_number) {
    for (int64_t front = first; front <= last;) {
        int64_t gathered = 1;
        int64_t min_key = key_of(positions, groups, front, step, group_number);
        for (int64_t s = front + 1; s <= last; ++s) {
            const int64_t key = key_of(positions, groups, s, step, group_number);
            if (key < min_key) {
                min_key = key;
                gathered = 0;
            }
            if (key == min_key) {
                swap_slots(positions, front + gathered, s);
                ++gathered;
            }
        }
        const int64_t number = front + gathered - 1;
        for (int64_t s = front; s <= number; ++s) {
            groups[positions[s]] = number;
        }
        if (gathered == 1) {
            positions[front] = -1;
        }
        front += gathered;
    }
}

void number_block(int64_t *positions, int64_t *groups, int64_t first, int64_t end) {
    for (int64_t s = first; s < end; ++s) {
        groups[positions[s]] = end - 1;
    }
    if (end - first == 1) {
        positions[first] = -1;
    }
}

void mark_run(int64_t *positions, int64_t end, int64_t run_length) {
    if (run_length > 0) {
        positions[end - run_length] = -run_length;
    }
}

} // namespace

// Stack use is this one frame, whatever the data. Each block of smaller keys must be
// split completely before its equal block is numbered, so that later key reads see
// every subgroup to the left of a slot numbered before the slot's own. Done by
// recursion, that nests once for each block of smaller keys partitioned again, up to
// about group_size - 15 levels, and old data can be built to reach that (every pivot
// slot holding the largest key left), far more than a small stack holds. So the loop
// below descends into the smaller block and leaves a note of what a recursive frame
// would keep: where the enclosing range ends and where the block of greater keys
// starts. The note goes into the group entries of the waiting equal block's first
// member and, unless the block has one slot (its greater keys then start right after
// it), of its second; key_of reads a note as the group's number, which every waiting
// member still has. Waiting blocks lie in slot order behind the range being split, so
// the one to resume is the one right after the range just finished. Keys and the
// order of every write are those of the recursion, so each pass leaves the same state.
void suffix_split(int64_t *positions, int64_t *groups, int64_t group_first, int64_t group_size,
                  int64_t step) {
    const int64_t group_number = group_first + group_size - 1;
    int64_t first = group_first;
    int64_t last = group_number;
    for (;;) {
        while (last - first + 1 >= kPartitionMinSize) {
            const int64_t size = last - first + 1;
            const int64_t pivot_key =
                key_of(positions, groups, first + size / 2, step, group_number);

            int64_t less_count = 0;
            int64_t equal_count = 0;
            for (int64_t s = first; s <= last; ++s) {
                const int64_t key = key_of(positions, groups, s, step, group_number);
                less_count += key < pivot_key;
                equal_count += key == pivot_key;
            }
            const int64_t equal_first = first + less_count;
            const int64_t greater_first = equal_first + equal_count;

            int64_t j = 0;
            int64_t k = 0;
            for (int64_t s = first; s < equal_first;) {
                const int64_t key = key_of(positions, groups, s, step, group_number);
                if (key < pivot_key) {
                    ++s;
                } else if (key == pivot_key) {
                    swap_slots(positions, s, equal_first + j);
                    ++j;
                } else {
                    swap_slots(positions, s, greater_first + k);
                    ++k;
                }
            }
            while (equal_first + j < greater_first) {
                if (key_of(positions, groups, equal_first + j, step, group_number) == pivot_key) {
                    ++j;
                } else {
                    swap_slots(positions, equal_first + j, greater_first + k);
                    ++k;
                }
            }

            if (less_count == 0) {
                number_block(positions, groups, equal_first, greater_first);
                first = greater_first;
                continue;
            }
            // last * 2 + 1 cannot overflow: arrays of 8-byte entries keep old_size
            // far below 2^62.
            const bool single = equal_count == 1;
            groups[positions[equal_first]] = note_of(last * 2 + (single ? 1 : 0));
            if (!single) {
                groups[positions[equal_first + 1]] = note_of(greater_first);
            }
            last = equal_first - 1;
        }
        if (first <= last) {
            gather_minimums(positions, groups, first, last, step, group_number);
        }

        // The range is finished; resume the waiting equal block right after it.
        const int64_t equal_first = last + 1;
        if (equal_first > group_number) {
            return;
        }
        const int64_t end_note = value_of_note(groups[positions[equal_first]]);
        const bool single = (end_note & 1) != 0;
        const int64_t greater_first =
            single ? equal_first + 1 : value_of_note(groups[positions[equal_first + 1]]);
        number_block(positions, groups, equal_first, greater_first);
        first = greater_first;
        last = end_note / 2;
    }
}

void suffix_sort_watched(int64_t *positions, int64_t *groups, const uint8_t *old, int64_t old_size,
                         void (*watch)(void *context, int64_t step), void *context) {
    int64_t counters[256] = {0};
    for (int64_t i = 0; i < old_size; ++i) {
        ++counters[old[i]];
    }
    for (int b = 1; b < 256; ++b) {
        counters[b] += counters[b - 1];
    }
    for (int b = 255; b > 0; --b) {
        counters[b] = counters[b - 1];
    }
    counters[0] = 0;
    for (int64_t i = 0; i < old_size; ++i) {
        positions[++counters[old[i]]] = i;
    }
    for (int64_t i = 0; i < old_size; ++i) {
        groups[i] = counters[old[i]];
    }
    groups[old_size] = 0;
    // A lone byte 0 stays a group of one; the first pass settles it.
    for (int b = 1; b < 256; ++b) {
        if (counters[b] == counters[b - 1] + 1) {
            positions[counters[b]] = -1;
        }
    }
    positions[0] = -1;

    const int64_t slot_count = old_size + 1;
    for (int64_t step = 1;; step *= 2) {
        if (watch) {
            watch(context, step);
        }
        if (positions[0] == -slot_count) {
            break;
        }
        int64_t i = 0;
        int64_t run_length = 0;
        while (i < slot_count) {
            if (positions[i] < 0) {
                run_length -= positions[i];
                i -= positions[i];
            } else {
                mark_run(positions, i, run_length);
                const int64_t size = groups[positions[i]] - i + 1;
                suffix_split(positions, groups, i, size, step);
                i += size;
                run_length = 0;
            }
        }
        mark_run(positions, i, run_length);
    }

    for (int64_t p = 0; p < slot_count; ++p) {
        positions[groups[p]] = p;
    }
}

void suffix_sort(int64_t *positions, int64_t *groups, const uint8_t *old, int64_t old_size) {
    suffix_sort_watched(positions, groups, old, old_size, nullptr, nullptr);
}
