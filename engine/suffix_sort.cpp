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

// A slot's key is the group number of the text position step bytes further on. The slot must still
// hold a text position, not a negative run length. The sum stays within groups because suffixes
// sharing a group agree on their first step bytes, so each is at least that long.
inline int64_t key_of(const int64_t *positions, const int64_t *groups, int64_t slot,
                      int64_t step) {
    return groups[positions[slot] + step];
}

// Splits slots first .. last (fewer than 16) into subgroups by key, smallest first.
void gather_minimums(int64_t *positions, int64_t *groups, int64_t first, int64_t last,
                     int64_t step) {
    for (int64_t front = first; front <= last;) {
        int64_t gathered = 1;
        int64_t min_key = key_of(positions, groups, front, step);
        for (int64_t s = front + 1; s <= last; ++s) {
            const int64_t key = key_of(positions, groups, s, step);
            if (key < min_key) {
                min_key = key;
                // Slots gathered under the old minimum go back among the rest. With keys 5, 5, 3,
                // the 3 is swapped to the front and the two 5s form the next round's subgroup.
                gathered = 0;
            }
            if (key == min_key) {
                swap_slots(positions, front + gathered, s);
                ++gathered;
            }
        }
        // A group's number is its last slot, so splitting a group lowers numbers or keeps them and
        // never breaks their order against other groups.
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

// Records a sorted run ending just before end as one negative length in its first slot. For an
// empty run the write would land on end itself, which may hold a live text position.
void mark_run(int64_t *positions, int64_t end, int64_t run_length) {
    if (run_length > 0) {
        positions[end - run_length] = -run_length;
    }
}

} // namespace

void suffix_split(int64_t *positions, int64_t *groups, int64_t group_first, int64_t group_size,
                  int64_t step) {
    const int64_t group_end = group_first + group_size;
    while (group_end - group_first >= kPartitionMinSize) {
        const int64_t size = group_end - group_first;
        const int64_t pivot_key = key_of(positions, groups, group_first + size / 2, step);

        int64_t less_count = 0;
        int64_t equal_count = 0;
        for (int64_t s = group_first; s < group_end; ++s) {
            const int64_t key = key_of(positions, groups, s, step);
            less_count += key < pivot_key;
            equal_count += key == pivot_key;
        }
        const int64_t equal_first = group_first + less_count;
        const int64_t greater_first = equal_first + equal_count;

        int64_t j = 0;
        int64_t k = 0;
        // A swap brings an unexamined position into s, so s advances only when its key is smaller
        // than the pivot's.
        for (int64_t s = group_first; s < equal_first;) {
            const int64_t key = key_of(positions, groups, s, step);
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
        // The smaller keys are all in place by now, so what is left in the middle is either equal
        // or greater.
        while (equal_first + j < greater_first) {
            if (key_of(positions, groups, equal_first + j, step) == pivot_key) {
                ++j;
            } else {
                swap_slots(positions, equal_first + j, greater_first + k);
                ++k;
            }
        }

        // The smaller keys are numbered first: later key reads in this pass must
        // see every subgroup to the left of a slot before that slot's own.
        if (less_count > 0) {
            suffix_split(positions, groups, group_first, less_count, step);
        }
        for (int64_t s = equal_first; s < greater_first; ++s) {
            groups[positions[s]] = greater_first - 1;
        }
        if (equal_count == 1) {
            positions[equal_first] = -1;
        }
        // The pivot itself counts as equal, so the range shrinks on every round.
        group_first = greater_first;
    }
    if (group_first < group_end) {
        gather_minimums(positions, groups, group_first, group_end - 1, step);
    }
}

// Both arrays need old_size + 1 entries, the extra one being for the empty suffix. The watch is
// called before each pass and once more when sorting is found complete.
void suffix_sort_watched(int64_t *positions, int64_t *groups, const uint8_t *old,
                         int64_t old_size, void (*watch)(void *context, int64_t step),
                         void *context) {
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
        // The increment comes first, leaving slot 0 to the empty suffix. Afterwards counters[b] is
        // the last slot of byte b's group: "aba" gives 2 for 'a' and 3 for 'b'.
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
    // Slots are ordered by their first step bytes here. Comparing the groups step bytes on extends
    // that to twice as many, hence the doubling.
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
                // Subtracting a negative length adds it, so neighbouring runs merge and later
                // passes skip them in one move.
                run_length -= positions[i];
                i -= positions[i];
            } else {
                mark_run(positions, i, run_length);
                // Here i is the group's first slot and its number is the last: slots 1 to 2 give 2
                // - 1 + 1 = 2. This must be read before the split renumbers the group.
                const int64_t size = groups[positions[i]] - i + 1;
                suffix_split(positions, groups, i, size, step);
                i += size;
                run_length = 0;
            }
        }
        mark_run(positions, i, run_length);
    }

    // Run lengths have overwritten positions, but each group is now a single slot, so groups holds
    // the final ranks. Inverting them rebuilds the array: for "aba", ranks 2, 3, 1, 0 give
    // positions 3, 2, 0, 1.
    for (int64_t p = 0; p < slot_count; ++p) {
        positions[groups[p]] = p;
    }
}

void suffix_sort(int64_t *positions, int64_t *groups, const uint8_t *old, int64_t old_size) {
    suffix_sort_watched(positions, groups, old, old_size, nullptr, nullptr);
}
