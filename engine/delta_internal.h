/*
 * Stages of the delta engine behind delta.h, exposed to the engine's own sources
 * and unit tests. Nothing outside engine/ and its tests includes this header.
 */
#ifndef QUORVA_ENGINE_DELTA_INTERNAL_H
#define QUORVA_ENGINE_DELTA_INTERNAL_H

#include "delta.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Suffix array ------------------------------------------------------------ */

/* Sorts the suffixes of old (including the empty one) by prefix doubling.
 * positions and groups each hold old_size + 1 entries; their contents on entry do
 * not matter. On return positions is the suffix array (positions[0] == old_size)
 * and groups its inverse (the rank of each position). Cannot fail; allocates
 * nothing; its stack use is bounded whatever old holds. */
void suffix_sort(int64_t *positions, int64_t *groups, const uint8_t *old, int64_t old_size);

/* suffix_sort that calls watch(context, step) each time it checks whether another
 * pass is needed, step being the offset of that pass, so that tests can see both
 * arrays between passes. suffix_sort is this with no watcher (NULL). */
void suffix_sort_watched(int64_t *positions, int64_t *groups, const uint8_t *old, int64_t old_size,
                         void (*watch)(void *context, int64_t step), void *context);

/* Sorts the unsorted group in slots group_first .. group_first + group_size - 1 by
 * the key groups[position + step], numbering each subgroup by its last slot and
 * marking single slots sorted (-1). Used by suffix_sort only. */
void suffix_split(int64_t *positions, int64_t *groups, int64_t group_first, int64_t group_size,
                  int64_t step);

/* ---- Delta generation -------------------------------------------------------- */

/* What delta_create hands to delta_generate. */
typedef struct DeltaJob {
    const uint8_t *old;
    int64_t old_size;
    const uint8_t *new_data;
    int64_t new_size;
    DeltaSink *sink;
    int64_t *positions;       /* reference path: 8 * (old_size + 1) bytes; becomes the
                                 suffix array */
    uint8_t *work_buffer;     /* holds one piece, or one stretch of a longer piece,
                                 at a time */
    int64_t work_buffer_size; /* bytes at work_buffer, at least 1: a piece longer than
                                 that is handed over in several writes */
    int64_t max_part_length;  /* longest diff or extra part of one record */
    DeltaControl *control;    /* polled during the walk when it has should_stop; may
                                 be null */
} DeltaJob;

/* The one place a job is filled, so that a field added to DeltaJob is given on both
 * paths or compiles on neither. */
static inline DeltaJob delta_job_make(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                                      int64_t new_size, DeltaSink *sink, int64_t *positions,
                                      uint8_t *work_buffer, int64_t work_buffer_size,
                                      int64_t max_part_length, DeltaControl *control) {
    DeltaJob job;
    job.old = old;
    job.old_size = old_size;
    job.new_data = new_data;
    job.new_size = new_size;
    job.sink = sink;
    job.positions = positions;
    job.work_buffer = work_buffer;
    job.work_buffer_size = work_buffer_size;
    job.max_part_length = max_part_length;
    job.control = control;
    return job;
}

/* Patch creation comes in two implementations that write the same bytes for every
 * input: the default one, fast on every input and using several cores, and the
 * reference one, the plain prefix-doubling sort with a plain binary search, which
 * the default one is tested against. delta_create_with chooses between them; it is
 * the only place that does. */
typedef enum DeltaPath { DELTA_PATH_DEFAULT = 0, DELTA_PATH_REFERENCE = 1 } DeltaPath;

/* When the default path builds its structures for run-heavy data. */
typedef enum DeltaRuns {
    DELTA_RUNS_AUTO = 0,
    DELTA_RUNS_ALWAYS = 1,
    DELTA_RUNS_NEVER = 2
} DeltaRuns;

/* Which form of the structures for run-heavy data the default path builds: AUTO the
 * covered slots alone when they fit beside the rest within 5 x old + 2 x new + 8 MiB,
 * trying thresholds from 64 up, else every slot; COVERED the covered slots at
 * runs_threshold whatever their size; FULL every slot. */
typedef enum DeltaRunsForm {
    DELTA_RUNS_FORM_AUTO = 0,
    DELTA_RUNS_FORM_COVERED = 1,
    DELTA_RUNS_FORM_FULL = 2
} DeltaRunsForm;

typedef struct DeltaCreateOptions {
    int32_t path;            /* a DeltaPath */
    int64_t max_part_length; /* longest diff or extra part of one record */
    int32_t threads;         /* default path: threads to use, 0 for one per usable core */
    int32_t index_bytes;     /* default path: 0 for 4-byte slots where the old data fits,
                                8 to take 8-byte slots whatever its size */
    int32_t runs;            /* default path: a DeltaRuns; AUTO builds them once the
                                searches show that the data needs them */
    int32_t ahead_chunk;     /* default path: new positions per chunk that a worker
                                searches ahead, 0 to choose by the sizes */
    int32_t runs_form;       /* default path: a DeltaRunsForm */
    int32_t runs_threshold;  /* default path, with DELTA_RUNS_FORM_COVERED: the bytes
                                from which a slot that shares them with the slot in
                                front is covered, 1 to 65536 */
    DeltaControl *control;   /* default path: polled during the sort and the walk, may
                                be null; its max_threads is not read here (threads is) */
} DeltaCreateOptions;

/* The options delta_create runs with: the default path, DELTA_MAX_PART_LENGTH, one
 * thread per usable core and no control. */
DeltaCreateOptions delta_create_defaults(void);

/* delta_create with chosen options. A max_part_length outside [1,
 * DELTA_MAX_PART_LENGTH], a negative thread count, an unknown path, runs, runs
 * form or index_bytes, or a covered form without a threshold in range, returns -1
 * before any call of the sink. The options other than path change only the speed
 * and the memory taken, never the body, unless the control stops the call, which
 * then returns -1 as delta_create_controlled describes. */
int32_t delta_create_with(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                          int64_t new_size, DeltaSink *sink, const DeltaCreateOptions *options);

/* delta_create on the reference path: the same body as delta_create, through the
 * allocation sequence alloc(8 * (old_size + 1)), alloc(new_size + 1),
 * alloc(8 * (old_size + 1)), the last released before the first write, then the
 * second and the first; peak 16 * (old_size + 1) + new_size + 1 bytes. */
int32_t delta_create_reference(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                               int64_t new_size, DeltaSink *sink);

/* delta_create_reference with a chosen record limit, so that tests can show with
 * small data how a longer stretch is split into several records. A max_part_length
 * outside [1, DELTA_MAX_PART_LENGTH] returns -1 before any call of the sink. */
int32_t delta_create_limited(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                             int64_t new_size, DeltaSink *sink, int64_t max_part_length);

/* The reference path: sorts, walks the new data and writes every record; 0 or -1.
 * Takes and gives back the groups block itself; the job's two blocks belong to the
 * caller. */
int32_t delta_generate(const DeltaJob *job);

/* Binary search of target among the suffixes in slots lo .. hi (both included).
 * Returns the match length and stores its old position through match_pos_out; on
 * a tie the higher slot wins. Pure. */
int64_t suffix_search(const int64_t *positions, const uint8_t *old, int64_t old_size,
                      const uint8_t *target, int64_t target_size, int64_t lo, int64_t hi,
                      int64_t *match_pos_out);

/* Number of leading positions at which a and b agree, within both sizes. */
int64_t match_length(const uint8_t *a, int64_t a_size, const uint8_t *b, int64_t b_size);

/* Hands length bytes to the sink in chunks of at most DELTA_MAX_PART_LENGTH.
 * Returns 0, or -1 at once when a write returns -1, or -1 after the last chunk
 * when the results of the writes do not add up to 0. */
int32_t write_chunked(DeltaSink *sink, const uint8_t *bytes, int64_t length);

#ifdef __cplusplus
}
#endif

#endif /* QUORVA_ENGINE_DELTA_INTERNAL_H */
