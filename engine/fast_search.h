// The default path's search: the same bisection over the same suffix array as
// suffix_search, evaluating the same test at the same midpoints, so that it lands on
// the same slots and returns the same match, but with less work per test:
// - a table of the slot ranges of every two-byte prefix decides each midpoint
//   outside the target's range without reading the suffix array or the old data;
// - the first eight bytes of the suffix at each midpoint of the top levels, kept
//   together in the order of the bisection's tree, decide most tests there with one
//   read from a small table instead of two from the large arrays;
// - inside the range, a comparison starts at the smaller of the lengths that the
//   bounds lo and hi are known to share with the target, since every suffix between
//   them shares that much too;
// - with a RunIndex (run_index.h), lengths come from the longest common prefix of a
//   suffix with an anchor suffix whose agreement with the target is known, so that
//   long agreements, as in runs and periodic data, are compared once per walk rather
//   than once per search.
#ifndef QUORVA_ENGINE_FAST_SEARCH_H
#define QUORVA_ENGINE_FAST_SEARCH_H

#include <stdint.h>
#include <string.h>

#include "compiler_builtins.h"
#include "run_index.h"

namespace quorva {

// Leading bytes that are zero in x, counting from the most significant; x != 0.
inline int64_t leading_equal_bytes(uint64_t x) {
    return leading_zeros64(x) >> 3;
}

// Slots in the table of two-byte prefixes.
constexpr int64_t kPrefixKeys = 65536;

// Number of leading bytes at which a and b agree, out of at most limit.
inline int64_t common_prefix(const uint8_t *a, const uint8_t *b, int64_t limit) {
    int64_t i = 0;
    while (i + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y) {
            if constexpr (kLittleEndian) {
                return i + (trailing_zeros64(x ^ y) >> 3);
            }
            break;
        }
        i += 8;
    }
    while (i < limit && a[i] == b[i]) {
        ++i;
    }
    return i;
}

// The old data's suffix array with its table of prefix ranges. Index is uint32_t
// when old_size + 1 fits, int64_t otherwise.
template <typename Index> struct SuffixTable {
    const uint8_t *old;
    int64_t old_size;
    const Index *slots;  // old_size + 1 start positions in sorted order
    const Index *ranges; // kPrefixKeys + 1 entries: first slot of each two-byte prefix
    // The bisection's tree: node 1 is the first midpoint, node 2i the next one when
    // the test at node i moves hi, 2i + 1 when it moves lo. For the nodes of the
    // first key_levels levels, keys holds the first eight bytes of the suffix at the
    // node's midpoint, most significant first; a suffix shorter than that has key 0
    // and full[node] 0.
    int64_t key_levels;
    const uint64_t *keys;
    const uint8_t *full;
};

// Levels of midpoint keys kept for old data of old_size bytes: at most one key per
// 32 bytes of old data, and at most 2^18 keys.
inline int64_t key_levels_for(int64_t old_size) {
    int64_t levels = 0;
    while (levels < 18 && (int64_t{32} << levels) <= old_size) {
        ++levels;
    }
    return levels;
}

// Entries of the key tables for that many levels (node 0 is not used).
inline int64_t key_nodes(int64_t levels) {
    return int64_t{1} << levels;
}

// The first eight bytes at p, most significant first.
inline uint64_t load_key(const uint8_t *p) {
    uint64_t key = 0;
    for (int i = 0; i < 8; ++i) {
        key = key << 8 | p[i];
    }
    return key;
}

// Fills the key tables of table (its key_levels already set) for the subtree of node
// over slots lo .. hi at depth.
template <typename Index>
void fill_midpoint_keys(const SuffixTable<Index> &table, uint64_t *keys, uint8_t *full,
                        int64_t node, int64_t depth, int64_t lo, int64_t hi) {
    if (depth >= table.key_levels || hi - lo <= 1) {
        return;
    }
    const int64_t mid = lo + (hi - lo) / 2;
    const int64_t p = static_cast<int64_t>(table.slots[mid]);
    const bool long_enough = table.old_size - p >= 8;
    keys[node] = long_enough ? load_key(table.old + p) : 0;
    full[node] = long_enough ? 1 : 0;
    fill_midpoint_keys(table, keys, full, 2 * node, depth + 1, lo, mid);
    fill_midpoint_keys(table, keys, full, 2 * node + 1, depth + 1, mid, hi);
}

// Fills ranges (kPrefixKeys + 1 entries) for old. The suffixes of at least two bytes
// with prefix k lie in slots ranges[k] .. ranges[k + 1] - 1, except that the suffix
// of one byte b, which sorts just before the suffixes beginning with b, is counted
// into the range in front: see prefix_range.
template <typename Index>
void fill_prefix_ranges(Index *ranges, const uint8_t *old, int64_t old_size) {
    for (int64_t k = 0; k <= kPrefixKeys; ++k) {
        ranges[k] = 0;
    }
    for (int64_t i = 0; i + 1 < old_size; ++i) {
        ++ranges[(old[i] << 8 | old[i + 1]) + 1];
    }
    // The empty suffix comes first; the one-byte suffix b precedes prefix (b, 0).
    const int64_t short_key = old_size >= 1 ? int64_t{old[old_size - 1]} << 8 : -1;
    int64_t slot = 1;
    for (int64_t k = 0; k <= kPrefixKeys; ++k) {
        if (k == short_key) {
            ++slot;
        }
        slot += static_cast<int64_t>(ranges[k]);
        ranges[k] = static_cast<Index>(slot);
    }
    ranges[kPrefixKeys] = static_cast<Index>(old_size + 1);
}

// What a search found.
struct Match {
    int64_t length;
    int64_t position;
};

// One search at a time over a SuffixTable, optionally helped by a RunIndex. Searches
// made at increasing positions of the new data carry an anchor from one to the next.
// An object is used by one thread; several may share the tables.
template <typename Index> class FastSearch {
  public:
    explicit FastSearch(const SuffixTable<Index> &table) : table_(table) {}

    // Uses runs from the next search on (null: none).
    void use_runs(const RunIndex<Index> *runs) {
        runs_ = runs;
        full_runs_ = runs != nullptr && runs->rank != nullptr;
        anchor_from_ = -1;
        anchor_pos_ = table_.old_size;
        anchor_slot_ = 0;
        anchor_entry_ = -1;
        anchor_length_ = 0;
        anchor_less_ = false;
    }

    // Bytes compared so far, a measure of the work that a RunIndex would save.
    uint64_t compared() const {
        return compared_;
    }

    // The match that suffix_search returns for target (the new data from position
    // new_pos on, target_size > 0 bytes) over all slots 0 .. old_size.
    Match find(const uint8_t *target, int64_t target_size, int64_t new_pos) {
        return runs_ != nullptr ? find_with<true>(target, target_size, new_pos)
                                : find_with<false>(target, target_size, new_pos);
    }

  private:
    // The search, with the run structures' code or, until they exist, without it,
    // so that ordinary data pays nothing for them.
    template <bool kRuns>
    QUORVA_ALWAYS_INLINE Match find_with(const uint8_t *target, int64_t target_size,
                                         int64_t new_pos) {
        target_ = target;
        target_size_ = target_size;
        if constexpr (kRuns) {
            carry_anchor(new_pos);
        }
        const int64_t n = table_.old_size;
        if (n < 2 || target_size < 2) {
            return find_plainly<kRuns>();
        }
        const int64_t key = target[0] << 8 | target[1];
        const int64_t first = static_cast<int64_t>(table_.ranges[key]);
        int64_t end = static_cast<int64_t>(table_.ranges[key + 1]);
        const int64_t short_key = int64_t{table_.old[n - 1]} << 8;
        if (key + 1 == short_key) {
            --end; // the one-byte suffix lies between this range and the next
        }
        // The one-byte suffix equal to the target's first byte is a proper prefix of
        // the target: not smaller, although it lies in front of the range.
        const int64_t short_slot = table_.old[n - 1] == target[0]
                                       ? static_cast<int64_t>(table_.ranges[short_key]) - 1
                                       : -1;

        int64_t lo = 0;
        int64_t hi = n;
        int64_t lo_known = 0; // common prefix of slot lo and the target, -1 unknown
        int64_t hi_known = -1;
        int64_t lo_bound = 0; // a length that slot lo surely shares with the target
        int64_t hi_bound = 0;
        // The tree node of the next test while it lies among the keyed levels, else 0.
        int64_t node = target_size >= 8 && table_.key_levels > 0 ? 1 : 0;
        const int64_t last_node = key_nodes(table_.key_levels);
        const uint64_t target_key = node != 0 ? load_key(target) : 0;
        while (hi - lo > 1) {
            const int64_t mid = lo + (hi - lo) / 2;
            bool less;
            int64_t length;
            if (mid < first) {
                less = mid != short_slot;
                length = less ? -1 : 1;
            } else if (mid >= end) {
                less = false;
                length = -1;
            } else if (node != 0 && table_.full[node] != 0 && table_.keys[node] != target_key) {
                // The suffix and the target differ within their first eight bytes.
                const uint64_t node_key = table_.keys[node];
                less = node_key < target_key;
                length = leading_equal_bytes(node_key ^ target_key);
            } else {
                const int64_t bound = lo_bound < hi_bound ? lo_bound : hi_bound;
                const int64_t floor = node != 0 && table_.full[node] != 0 ? 8 : 2;
                length = common_at<kRuns>(mid, bound > floor ? bound : floor, &less);
            }
            if (less) {
                lo = mid;
                lo_known = length;
                lo_bound = length > 0 ? length : 0;
            } else {
                hi = mid;
                hi_known = length;
                hi_bound = length > 0 ? length : 0;
            }
            if (node != 0) {
                node = 2 * node + (less ? 1 : 0);
                node = node < last_node ? node : 0;
            }
        }
        return pick<kRuns>(lo, lo_known, hi, hi_known);
    }

    // The common prefix of slot s and the target, knowing that it is at least
    // bound; *less tells whether the suffix counts as smaller than the target.
    //
    // With runs, the common prefix of the suffix and the anchor decides the test
    // without reading the old data, whenever the RunIndex can tell it: always in
    // the full form; in the covered form, when both are covered and in one interval.
    // Otherwise the test compares from the bound. That costs fewer than threshold
    // bytes whenever it matters: if the suffix and another one, such as an anchor
    // that agrees over threshold bytes or more, both share threshold bytes with the
    // target, they share them with each other, and so does every slot between them,
    // which makes them neighbours within one covered interval. A suffix outside the
    // covered slots that shares more with the target is the only one that does, and
    // once measured it becomes the anchor.
    template <bool kRuns> int64_t common_at(int64_t s, int64_t bound, bool *less) {
        const int64_t p = static_cast<int64_t>(table_.slots[s]);
        const int64_t suffix_size = table_.old_size - p;
        const int64_t limit = suffix_size < target_size_ ? suffix_size : target_size_;
        int64_t entry = -1;
        if constexpr (kRuns) {
            if (p == anchor_pos_) {
                anchor_slot_ = s; // a carried anchor's slot may not have been known
                *less = anchor_less_;
                return anchor_length_;
            }
            int64_t shared = -1;
            if (anchor_slot_ == 0) {
                shared = 0;
            } else if (full_runs_) {
                shared = runs_->common(s, anchor_slot_);
            } else if (anchor_entry_ >= 0) {
                entry = runs_->entry_beside(anchor_entry_, anchor_slot_, s);
                if (entry >= 0) {
                    shared = runs_->common_or_unknown(entry, anchor_entry_);
                }
            }
            if (shared >= 0) {
                if (shared < anchor_length_) {
                    // The suffix leaves the anchor, and so the target, at byte shared:
                    // on the anchor's side in slot order, unless it ends there.
                    *less = shared != suffix_size && s < anchor_slot_;
                    return shared;
                }
                if (shared > anchor_length_) {
                    *less = anchor_less_;
                    return anchor_length_;
                }
                if (bound < anchor_length_) {
                    bound = anchor_length_;
                }
            }
        }
        const int64_t length =
            bound + common_prefix(table_.old + p + bound, target_ + bound, limit - bound);
        compared_ += static_cast<uint64_t>(length - bound) + 1;
        *less = length < limit && table_.old[p + length] < target_[length];
        if (kRuns && length > anchor_length_) {
            anchor_pos_ = p;
            anchor_slot_ = s;
            if (!full_runs_) {
                anchor_entry_ = entry >= 0 ? entry : runs_->entry_of_slot(s);
            }
            anchor_length_ = length;
            anchor_less_ = *less;
        }
        return length;
    }

    // The final choice between the two slots left: the longer match, the higher slot
    // on a tie. known is the common prefix when a test measured it, -1 otherwise.
    template <bool kRuns> Match pick(int64_t lo, int64_t lo_known, int64_t hi, int64_t hi_known) {
        bool less;
        const int64_t x = lo_known >= 0 ? lo_known : common_at<kRuns>(lo, 0, &less);
        const int64_t y = hi_known >= 0 ? hi_known : common_at<kRuns>(hi, 0, &less);
        if (x > y) {
            return Match{x, static_cast<int64_t>(table_.slots[lo])};
        }
        return Match{y, static_cast<int64_t>(table_.slots[hi])};
    }

    // The bisection with every test made in full, for old data or targets shorter
    // than the table's prefixes.
    template <bool kRuns> Match find_plainly() {
        int64_t lo = 0;
        int64_t hi = table_.old_size;
        while (hi - lo > 1) {
            const int64_t mid = lo + (hi - lo) / 2;
            bool less;
            common_at<kRuns>(mid, 0, &less);
            if (less) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        return pick<kRuns>(lo, -1, hi, -1);
    }

    // Moves the anchor of the previous search along with the target: the suffix d
    // bytes further on agrees with the target d bytes further on over d bytes less.
    // When it agreed over fewer than d bytes, the empty suffix, which agrees over
    // none, takes its place. In the covered form a suffix outside the covered slots
    // has no known slot; it stays the anchor by its position, which the search
    // recognises when it tests that slot.
    void carry_anchor(int64_t new_pos) {
        const int64_t d = new_pos - anchor_from_;
        anchor_from_ = new_pos;
        if (d > 0 && anchor_length_ >= d && anchor_slot_ != 0) {
            anchor_pos_ += d;
            anchor_length_ -= d;
            if (full_runs_) {
                anchor_slot_ = static_cast<int64_t>(runs_->rank[anchor_pos_]);
                return;
            }
            anchor_slot_ = runs_->slot_at(anchor_pos_);
            anchor_entry_ = anchor_slot_ >= 0 ? runs_->entry_of_slot(anchor_slot_) : -1;
            return;
        }
        anchor_pos_ = table_.old_size;
        anchor_slot_ = 0;
        anchor_entry_ = -1;
        anchor_length_ = 0;
        anchor_less_ = false;
    }

    const SuffixTable<Index> &table_;
    const RunIndex<Index> *runs_ = nullptr;
    bool full_runs_ = false; // runs_ in the full form, whose entries are the slots
    const uint8_t *target_ = nullptr;
    int64_t target_size_ = 0;
    uint64_t compared_ = 0;
    // The anchor: the suffix at anchor_pos_ (in slot anchor_slot_, -1 while not
    // known, and entry anchor_entry_ of the RunIndex, -1 when not covered) agrees
    // with the target over exactly anchor_length_ bytes, and anchor_less_ tells
    // whether it counts as smaller. anchor_from_ is the new position it was measured
    // for.
    int64_t anchor_from_ = -1;
    int64_t anchor_pos_ = 0;
    int64_t anchor_slot_ = 0;
    int64_t anchor_entry_ = -1;
    int64_t anchor_length_ = 0;
    bool anchor_less_ = false;
};

} // namespace quorva

#endif // QUORVA_ENGINE_FAST_SEARCH_H
