// The reference path's record closing: the extent of each record around the match in
// front of which it closes, found byte by byte. The default path's twin is
// fast_records.cpp.
#include "delta_walk.h"

namespace quorva {
namespace {

// Length of the diff part that extends forward from the record's start under the old
// alignment: the shortest length at which agreements minus disagreements peak.
int64_t forward_extension(const DeltaJob &job, const Walk &walk) {
    int64_t fwd_len = 0;
    int64_t matches = 0;
    int64_t best_matches = 0;
    for (int64_t i = 0; walk.new_pos + i < walk.cursor && walk.old_pos + i < job.old_size; ++i) {
        if (job.old[walk.old_pos + i] == job.new_data[walk.new_pos + i]) {
            ++matches;
        }
        if (2 * matches - (i + 1) > 2 * best_matches - fwd_len) {
            best_matches = matches;
            fwd_len = i + 1;
        }
    }
    return fwd_len;
}

// Length of the bytes just in front of the new match that the match's alignment
// claims, by the same measure, walking backward from the cursor.
int64_t backward_extension(const DeltaJob &job, const Walk &walk) {
    int64_t back_len = 0;
    int64_t matches = 0;
    int64_t best_matches = 0;
    for (int64_t i = 1; walk.cursor >= walk.new_pos + i && walk.match_pos >= i; ++i) {
        if (job.old[walk.match_pos - i] == job.new_data[walk.cursor - i]) {
            ++matches;
        }
        if (2 * matches - i > 2 * best_matches - back_len) {
            best_matches = matches;
            back_len = i;
        }
    }
    return back_len;
}

// Where both extensions claim the same new bytes, keeps with the forward one the
// prefix of the overlap over which the old alignment agrees most often in excess of
// the new one, and hands the rest to the backward one.
void split_overlap(const DeltaJob &job, const Walk &walk, int64_t *fwd_len, int64_t *back_len) {
    const int64_t overlap_len = (walk.new_pos + *fwd_len) - (walk.cursor - *back_len);
    if (overlap_len <= 0) {
        return;
    }
    // Both comparisons of one step look at the same new byte.
    const int64_t new_first = walk.cursor - *back_len;
    const int64_t old_first_fwd = walk.old_pos + *fwd_len - overlap_len;
    const int64_t old_first_back = walk.match_pos - *back_len;
    int64_t balance = 0;
    int64_t best_balance = 0;
    int64_t split_len = 0;
    for (int64_t i = 0; i < overlap_len; ++i) {
        const uint8_t new_byte = job.new_data[new_first + i];
        if (new_byte == job.old[old_first_fwd + i]) {
            ++balance;
        }
        if (new_byte == job.old[old_first_back + i]) {
            --balance;
        }
        if (balance > best_balance) {
            best_balance = balance;
            split_len = i + 1;
        }
    }
    *fwd_len += split_len - overlap_len;
    *back_len -= split_len;
}

} // namespace

// Closes the record that runs from new_pos up to the match at the cursor (or to the
// end of the new data), writes it and moves the walk to the match's alignment.
int32_t close_record(const DeltaJob &job, Walk *walk) {
    int64_t fwd_len = forward_extension(job, *walk);
    // The record that ends the new data has no match in front of which to claim.
    int64_t back_len = walk->cursor < job.new_size ? backward_extension(job, *walk) : 0;
    split_overlap(job, *walk, &fwd_len, &back_len);
    return finish_record(job, walk, fwd_len, back_len);
}

} // namespace quorva
