// The walk over the new data that both ways of creating a patch share: the cycles,
// the examination of positions, the agreement counts and the closing of records.
// Only the search differs between them, so the walk is a template over the search;
// it asks for the match at strictly increasing positions of the new data.
#ifndef QUORVA_ENGINE_DELTA_WALK_H
#define QUORVA_ENGINE_DELTA_WALK_H

#include "compiler_builtins.h" // QUORVA_ALWAYS_INLINE
#include "delta_internal.h"

namespace quorva {

// A match must reproduce more than this many bytes beyond what the current alignment
// already reproduces before a record is closed in front of it.
constexpr int64_t kMatchMargin = 8;

// Positions the walk moves over between two polls of the caller's control: a few
// milliseconds of searching at most, and a poll costs nothing beside that.
constexpr int64_t kPollPositions = 16384;

// State of the walk over the new data.
struct Walk {
    int64_t cursor = 0;      // position of the new data being examined
    int64_t match_len = 0;   // length of the most recent search's match
    int64_t match_pos = 0;   // old position of that match
    int64_t new_pos = 0;     // where the next record begins in the new data
    int64_t old_pos = 0;     // where its diff part begins in the old data
    int64_t prev_offset = 0; // current alignment: old position minus new position
    int64_t poll_at = 0;     // the walk polls the control once the cursor gets here
    bool stopped = false;    // the control asked the walk to stop
};

// True when the job's control asks to stop. Asked once the cursor has moved
// kPollPositions past the previous poll; once it has said so, it is not asked again.
inline bool stop_requested(const DeltaJob &job, Walk *walk) {
    if (walk->cursor < walk->poll_at) {
        return false;
    }
    walk->poll_at = walk->cursor + kPollPositions;
    DeltaControl *control = job.control;
    if (control != nullptr && control->should_stop != nullptr &&
        control->should_stop(control) != 0) {
        walk->stopped = true;
        walk->poll_at = INT64_MAX;
    }
    return walk->stopped;
}

// Closes the record that runs from new_pos up to the match at the cursor (or to the
// end of the new data), writes it and moves the walk to the match's alignment.
int32_t close_record(const DeltaJob &job, Walk *walk);

// The second half of close_record: given the lengths that the old alignment keeps in
// front (fwd_len) and the match's alignment claims behind the cursor (back_len), their
// overlap already split, writes the record and moves the walk to the match.
int32_t finish_record(const DeltaJob &job, Walk *walk, int64_t fwd_len, int64_t back_len);

// 1 when the byte of the new data at position p is reproduced by the old data under
// the current alignment. p + prev_offset is never negative, since the cursor never
// moves back behind the position at which the alignment was taken.
inline int64_t agrees(const DeltaJob &job, const Walk &walk, int64_t p) {
    const int64_t old_p = p + walk.prev_offset;
    return old_p < job.old_size && job.old[old_p] == job.new_data[p] ? 1 : 0;
}

// Number of positions in [from, to) that the current alignment reproduces.
inline int64_t agreements(const DeltaJob &job, const Walk &walk, int64_t from, int64_t to) {
    int64_t count = 0;
    const int64_t old_end = job.old_size - walk.prev_offset; // first p with no old byte
    const int64_t end = to < old_end ? to : old_end;
    for (int64_t p = from; p < end; ++p) {
        count += job.old[p + walk.prev_offset] == job.new_data[p];
    }
    return count;
}

// What an examination made elsewhere tells: when ended, its outcome (where the cursor
// stopped, the final match, and whether a record closes in front of it); otherwise
// a later state that it passed through before it was cut short (the cursor, before
// the search there, with scored_end and agree_count as examine keeps them).
struct KnownCycle {
    bool ended;
    int64_t cursor;
    int64_t match_len;
    int64_t match_pos;
    bool closes;
    int64_t scored_end;
    int64_t agree_count;
};

// Searches position after position from the cursor until a match is either exactly
// what the current alignment reproduces or beats it by more than kMatchMargin bytes,
// or the new data ends. Returns the number of agreements that the current alignment
// has over the final match, to tell the first outcome from the others.
// search(position, &match_pos) returns the match length at that position. go_on(position)
// is asked before each search; when it says no, the examination ends there with the
// walk as it stands. The search-ahead workers walk their chunks through this same
// examination, so that they ask for the positions that the walk will ask for.
//
// The examination's state before a search is the cursor, the alignment and
// scored_end, the end of the stretch counted so far (the count follows from them).
// join(cursor, scored_end, prev_offset, &known), asked after go_on, may tell what an
// examination made elsewhere that stands in the same state after the search at the
// cursor went on to (false: search). An outcome ends the examination, which returns
// a count that tells it as the agreements would: match_len when no record closes,
// another value when one does; a later state is taken up, and examined on from.
template <typename Search, typename GoOn, typename Join>
QUORVA_ALWAYS_INLINE int64_t examine(const DeltaJob &job, Walk *walk, Search &search, GoOn go_on,
                                     Join join) {
    int64_t agree_count = 0;
    int64_t scored_end = walk->cursor;
    for (;;) {
        if (!go_on(walk->cursor)) {
            return agree_count;
        }
        KnownCycle known;
        if (join(walk->cursor, scored_end, walk->prev_offset, &known)) {
            walk->cursor = known.cursor;
            if (!known.ended) {
                scored_end = known.scored_end;
                agree_count = known.agree_count;
                continue;
            }
            walk->match_len = known.match_len;
            walk->match_pos = known.match_pos;
            return known.closes ? known.match_len + 1 : known.match_len;
        }
        walk->match_len = search(walk->cursor, &walk->match_pos);
        // Positions already counted stay counted when a later match is shorter.
        if (scored_end < walk->cursor + walk->match_len) {
            agree_count += agreements(job, *walk, scored_end, walk->cursor + walk->match_len);
            scored_end = walk->cursor + walk->match_len;
        }
        if (walk->match_len == agree_count && walk->match_len != 0) {
            return agree_count;
        }
        if (walk->match_len > agree_count + kMatchMargin) {
            return agree_count;
        }
        agree_count -= agrees(job, *walk, walk->cursor);
        ++walk->cursor;
        if (walk->cursor == job.new_size) {
            return agree_count;
        }
    }
}

// An examination that nothing joins.
template <typename Search, typename GoOn>
QUORVA_ALWAYS_INLINE int64_t examine(const DeltaJob &job, Walk *walk, Search &search, GoOn go_on) {
    return examine(job, walk, search, go_on,
                   [](int64_t, int64_t, int64_t, KnownCycle *) { return false; });
}

// The walk's own examination, which goes on until the job's control asks it to stop
// (walk->stopped tells). It polls on the caller's thread only, so the workers'
// examinations never do.
template <typename Search, typename Join>
int64_t examine_polling(const DeltaJob &job, Walk *walk, Search &search, Join join) {
    return examine(
        job, walk, search, [&](int64_t) { return !stop_requested(job, walk); }, join);
}

// Walks the new data and writes every record; 0, or -1 when a write failed or the
// job's control stopped the walk (nothing is written after the stop).
// Each cycle starts just past the previous match. A match that the current alignment
// already reproduces is skipped without a record; a better match, or the end of the
// new data, closes one, through close(job, &walk), which does what close_record does.
// join is examine's.
template <typename Search, typename Close, typename Join>
int32_t walk_new_data(const DeltaJob &job, Search &search, Close close, Join join) {
    if (job.new_size <= 0) {
        return 0;
    }
    Walk walk;
    do {
        walk.cursor += walk.match_len;
        if (stop_requested(job, &walk)) {
            return -1;
        }
        int64_t agree_count = 0;
        if (walk.cursor < job.new_size) {
            agree_count = examine_polling(job, &walk, search, join);
            if (walk.stopped) {
                return -1;
            }
        }
        if (walk.match_len != agree_count || walk.cursor == job.new_size) {
            if (close(job, &walk) != 0) {
                return -1;
            }
        }
    } while (walk.cursor < job.new_size);
    return 0;
}

template <typename Search, typename Close>
int32_t walk_new_data(const DeltaJob &job, Search &search, Close close) {
    return walk_new_data(job, search, close,
                         [](int64_t, int64_t, int64_t, KnownCycle *) { return false; });
}

template <typename Search> int32_t walk_new_data(const DeltaJob &job, Search &search) {
    return walk_new_data(job, search, close_record);
}

} // namespace quorva

#endif // QUORVA_ENGINE_DELTA_WALK_H
