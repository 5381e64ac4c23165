// Suffix array construction by induced sorting. Each level sorts the LMS substrings
// of its text by inducing from bucket tails, names them, sorts the string of names
// (one level down, or directly when every name differs), and from the sorted LMS
// suffixes induces the order of all the others. A suffix's type is never stored: it
// follows from the characters and from where its slot lies in its bucket.
#include "suffix_array.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "compiler_builtins.h"

namespace quorva {
namespace {

// No position reaches the largest Index value, so it marks a free slot.
template <typename Index> constexpr Index kEmpty = std::numeric_limits<Index>::max();

// Slots that a level may use for its bucket counters.
template <typename Index> struct Spare {
    Index *slots;
    Index size;
};

// A text of m characters below alphabet, followed by a virtual sentinel smaller than
// every character, and its m + 1 slots; slot 0 is the sentinel's.
template <typename Char, typename Index> struct Level {
    const Char *s;
    Index m;
    Index alphabet;
    Index *sa;
    Index *counts; // occurrences of each character, or null to recount into bucket
    Index *bucket; // moving bucket heads or tails
};

// True when the caller asks the sort to stop; asked between the passes over a level,
// each of which is linear in the level's size.
bool stop_asked(DeltaControl *control) {
    return control != nullptr && control->should_stop != nullptr && control->should_stop(control) != 0;
}

template <typename Char, typename Index>
void count_into(const Level<Char, Index> &level, Index *out) {
    std::fill(out, out + level.alphabet, Index{0});
    for (Index i = 0; i < level.m; ++i) {
        ++out[level.s[i]];
    }
}

// bucket[c] becomes the first slot of character c (heads) or one past its last
// (tails). Without counts, bucket is counted into first and read before written.
template <typename Char, typename Index>
void set_buckets(const Level<Char, Index> &level, bool tails) {
    if (level.counts == nullptr) {
        count_into(level, level.bucket);
    }
    const Index *counts = level.counts != nullptr ? level.counts : level.bucket;
    Index sum = 1;
    for (Index c = 0; c < level.alphabet; ++c) {
        const Index count = counts[c];
        if (tails) {
            sum += count;
            level.bucket[c] = sum;
        } else {
            level.bucket[c] = sum;
            sum += count;
        }
    }
}

// Calls visit(p) for every LMS position p < m (S-type, after an L-type one) from the
// last to the first. Position m - 1 is L-type, being greater than the sentinel.
template <typename Char, typename Index, typename Visit>
void for_each_lms_backward(const Char *s, Index m, Visit visit) {
    if (m < 2) {
        return;
    }
    bool next_is_s = false;
    for (Index i = m - 1; i-- > 0;) {
        const bool is_s = s[i] < s[i + 1] || (s[i] == s[i + 1] && next_is_s);
        if (!is_s && next_is_s) {
            visit(i + 1);
        }
        next_is_s = is_s;
    }
}

// Slots ahead of the inducing scans whose text is fetched early.
constexpr int kPrefetchDistance = 32;

// Asks for the character before the suffix in slot i, when that slot holds one.
template <typename Char, typename Index>
inline void prefetch_before(const Level<Char, Index> &level, Index i) {
    if (i > level.m) {
        return;
    }
    const uint64_t j = static_cast<uint64_t>(level.sa[i]);
    if (j - 1 < static_cast<uint64_t>(level.m)) {
        prefetch(level.s + (j - 1));
    }
}

// Asks for the bucket counter of the character before the suffix in slot i, whose
// text prefetch_before asked for earlier. Only the names' buckets need it: the 256 of
// the bytes stay in cache.
template <typename Char, typename Index>
inline void prefetch_bucket(const Level<Char, Index> &level, Index i) {
    if (sizeof(Char) == 1 || i > level.m) {
        return;
    }
    const uint64_t j = static_cast<uint64_t>(level.sa[i]);
    if (j - 1 < static_cast<uint64_t>(level.m)) {
        prefetch(level.bucket + level.s[j - 1]);
    }
}

// Left to right, puts each L-type j - 1 after a placed j at the head of its bucket.
// Only LMS and L-type suffixes are placed while this runs, and after either of
// those j - 1 is L-type exactly when its character is not the smaller.
template <typename Char, typename Index> void induce_l(const Level<Char, Index> &level) {
    set_buckets(level, false);
    const Char *s = level.s;
    Index *sa = level.sa;
    Index *bucket = level.bucket;
    sa[bucket[s[level.m - 1]]++] = level.m - 1;
    for (Index i = 1; i <= level.m; ++i) {
        prefetch_before(level, i + Index{2 * kPrefetchDistance});
        prefetch_bucket(level, i + Index{kPrefetchDistance});
        const Index j = sa[i];
        if (j == kEmpty<Index> || j == 0) {
            continue;
        }
        const Char before = s[j - 1];
        if (before >= s[j]) {
            sa[bucket[before]++] = j - 1;
        }
    }
}

// Right to left, puts each S-type j - 1 at the tail of its bucket. j - 1 is S-type
// when its character is smaller, or equal and j is S-type; and j is S-type exactly
// when its slot lies at or past its bucket's tail, because the scan reaches an S-type
// slot of a bucket only after writing it. On return bucket[c] is the first S-type
// slot of character c.
//
// With gather_lms, each LMS suffix met (S-type after an L-type one) is also written
// to the top of sa, behind the scan and above anything it still writes, so that on
// return the last of the returned number of slots hold them in sorted order.
template <typename Char, typename Index>
Index induce_s(const Level<Char, Index> &level, bool gather_lms) {
    set_buckets(level, true);
    const Char *s = level.s;
    Index *sa = level.sa;
    Index *bucket = level.bucket;
    Index top = level.m;
    for (Index i = level.m; i > 0; --i) {
        if (i > Index{2 * kPrefetchDistance}) {
            prefetch_before(level, i - Index{2 * kPrefetchDistance});
            prefetch_bucket(level, i - Index{kPrefetchDistance});
        }
        const Index j = sa[i];
        if (j == kEmpty<Index> || j == 0) {
            continue;
        }
        const Char at = s[j];
        const Char before = s[j - 1];
        if (before < at || (before == at && i >= bucket[at])) {
            sa[--bucket[before]] = j - 1;
        } else if (gather_lms && before > at && i >= bucket[at]) {
            sa[top--] = j;
        }
    }
    return level.m - top;
}

template <typename Char, typename Index>
bool sort_level(const Level<Char, Index> &level, Spare<Index> spare, DeltaSink *memory,
                DeltaControl *control);

// Sorts the string of names r (n1 of them, below alphabet) into sa (n1 + 1 slots),
// with its counters in spare when they fit there.
template <typename Index>
bool sort_names(const Index *r, Index n1, Index alphabet, Index *sa, Spare<Index> spare,
                DeltaSink *memory, DeltaControl *control) {
    Level<Index, Index> level{r, n1, alphabet, sa, nullptr, nullptr};
    void *held = nullptr;
    if (spare.size / 2 >= alphabet) {
        level.counts = spare.slots;
        level.bucket = spare.slots + alphabet;
        count_into(level, level.counts);
    } else if (spare.size >= alphabet) {
        level.bucket = spare.slots;
    } else {
        held = memory->alloc(static_cast<uint64_t>(alphabet) * sizeof(Index));
        if (held == nullptr) {
            return false;
        }
        level.bucket = static_cast<Index *>(held);
    }
    // The level below may use a taken block too: this level recounts after it.
    const Spare<Index> below =
        held != nullptr && alphabet > spare.size ? Spare<Index>{level.bucket, alphabet} : spare;
    const bool sorted = sort_level(level, below, memory, control);
    if (held != nullptr) {
        memory->release(held);
    }
    return sorted;
}

// Gives each sorted LMS substring (their positions in sa[0 .. n1 - 1]) a name, equal
// for equal substrings and rising with their order, and leaves the names in text
// order in the last n1 slots. Returns the number of names.
template <typename Char, typename Index>
Index name_lms_substrings(const Level<Char, Index> &level, Index n1) {
    const Char *s = level.s;
    const Index m = level.m;
    Index *sa = level.sa;
    // LMS positions lie at least two apart, so p / 2 gives each its own slot; the
    // substring from p runs to the next LMS position, the last one to the sentinel.
    std::fill(sa + n1, sa + m + 1, kEmpty<Index>);
    Index next = m;
    for_each_lms_backward(s, m, [&](Index p) {
        sa[n1 + p / 2] = next - p + 1;
        next = p;
    });
    // Equal characters over the same length mean equal types too, since both end on
    // an S-type position; the substring with the sentinel equals no other.
    Index names = 0;
    Index previous = 0;
    Index previous_length = 0;
    for (Index k = 0; k < n1; ++k) {
        if (k + Index{kPrefetchDistance} < n1) {
            const Index ahead = sa[k + Index{kPrefetchDistance}];
            prefetch(sa + n1 + ahead / 2);
            prefetch(s + ahead);
        }
        const Index p = sa[k];
        const Index length = sa[n1 + p / 2];
        const bool same = k > 0 && length == previous_length && p + length <= m &&
                          previous + length <= m &&
                          std::memcmp(s + p, s + previous, static_cast<size_t>(length) * sizeof(Char)) == 0;
        if (!same) {
            ++names;
        }
        sa[n1 + p / 2] = names - 1;
        previous = p;
        previous_length = length;
    }
    Index write = m;
    for (Index i = m + 1; i-- > n1;) {
        if (sa[i] != kEmpty<Index>) {
            sa[write--] = sa[i];
        }
    }
    return names;
}

template <typename Char, typename Index>
bool sort_level(const Level<Char, Index> &level, Spare<Index> spare, DeltaSink *memory,
                DeltaControl *control) {
    const Char *s = level.s;
    const Index m = level.m;
    Index *sa = level.sa;
    sa[0] = m;
    if (m == 0) {
        return true;
    }
    std::fill(sa + 1, sa + m + 1, kEmpty<Index>);
    set_buckets(level, true);
    Index n1 = 0;
    for_each_lms_backward(s, m, [&](Index p) {
        sa[--level.bucket[s[p]]] = p;
        ++n1;
    });

    if (n1 > 0) {
        // Sorts the LMS substrings and gathers their positions, in order, in front.
        induce_l(level);
        if (stop_asked(control)) {
            return false;
        }
        const Index gathered = induce_s(level, true);
        std::memmove(sa, sa + (m + 1 - gathered), static_cast<size_t>(gathered) * sizeof(Index));
        if (stop_asked(control)) {
            return false;
        }

        // n1 <= (m - 1) / 2, so the names and the reduced problem's slots fit apart,
        // with at least one slot between them.
        const Index names = name_lms_substrings(level, n1);
        Index *r = sa + (m + 1 - n1);
        if (names < n1) {
            const Spare<Index> free_slots{sa + n1 + 1, m - 2 * n1};
            if (!sort_names(r, n1, names, sa, free_slots.size >= spare.size ? free_slots : spare,
                            memory, control)) {
                return false;
            }
            if (level.counts != nullptr) {
                count_into(level, level.counts); // the level below may have used them
            }
        } else {
            for (Index i = 0; i < n1; ++i) {
                sa[r[i] + 1] = i;
            }
        }

        // The sorted LMS suffixes, back to positions, go to their bucket tails in
        // order. Placing from the greatest, each lands at or past its own slot.
        Index k = n1;
        for_each_lms_backward(s, m, [&](Index p) { r[--k] = p; });
        for (Index i = 1; i <= n1; ++i) {
            if (i + Index{kPrefetchDistance} <= n1) {
                prefetch(r + sa[i + Index{kPrefetchDistance}]);
            }
            sa[i] = r[sa[i]];
        }
        std::fill(sa + n1 + 1, sa + m + 1, kEmpty<Index>);
        set_buckets(level, true);
        for (Index i = n1; i > 0; --i) {
            if (i > Index{kPrefetchDistance}) {
                prefetch(s + sa[i - Index{kPrefetchDistance}]);
            }
            const Index j = sa[i];
            sa[i] = kEmpty<Index>;
            sa[--level.bucket[s[j]]] = j;
        }
        sa[0] = m;
        if (stop_asked(control)) {
            return false;
        }
    }
    induce_l(level);
    if (stop_asked(control)) {
        return false;
    }
    induce_s(level, false);
    return true;
}

} // namespace

template <typename Index>
bool build_suffix_array(Index *slots, const uint8_t *old, int64_t old_size, DeltaSink *memory,
                        DeltaControl *control) {
    Index counts[256];
    Index bucket[256];
    const Level<uint8_t, Index> level{old, static_cast<Index>(old_size), 256, slots, counts,
                                      bucket};
    count_into(level, counts);
    return sort_level(level, Spare<Index>{nullptr, 0}, memory, control);
}

template bool build_suffix_array<uint32_t>(uint32_t *, const uint8_t *, int64_t, DeltaSink *,
                                           DeltaControl *);
template bool build_suffix_array<int64_t>(int64_t *, const uint8_t *, int64_t, DeltaSink *,
                                          DeltaControl *);

} // namespace quorva
