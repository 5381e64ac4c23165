// Patch creation: the entry points and the one place where the path is chosen. The
// default path lives in fast_*, the reference path in reference_*; both write the
// same bytes.
#include "fast_create.h"
#include "reference_create.h"
#include "worker_threads.h"

// Builds option sets and sends them down one of two patch-creation paths. Each entry point that
// takes no options starts from the defaults set here, changes only the fields it needs and ends in
// delta_create_with, which checks the fields before either path touches the sink. No state is kept
// between calls: the options live on the stack of the entry point, and a control is passed on by
// pointer, so it must stay valid until the call returns.
extern "C" DeltaCreateOptions delta_create_defaults(void) {
    DeltaCreateOptions options;
    options.path = DELTA_PATH_DEFAULT;
    options.max_part_length = DELTA_MAX_PART_LENGTH;
    options.threads = 0;
    options.index_bytes = 0;
    options.runs = DELTA_RUNS_AUTO;
    options.ahead_chunk = 0;
    options.runs_form = DELTA_RUNS_FORM_AUTO;
    options.runs_threshold = 0;
    options.control = nullptr;
    return options;
}

extern "C" int32_t delta_create_with(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                                     int64_t new_size, DeltaSink *sink,
                                     const DeltaCreateOptions *options) {
    // The limits are inclusive: an ahead_chunk of 65536 passes, 65537 does not. runs_threshold is
    // checked only for the covered form, so the default 0 passes with the automatic form but is
    // refused with the covered one. options must not be null.
    if (options->max_part_length < 1 || options->max_part_length > DELTA_MAX_PART_LENGTH ||
        options->threads < 0 || (options->index_bytes != 0 && options->index_bytes != 8) ||
        options->runs < DELTA_RUNS_AUTO || options->runs > DELTA_RUNS_NEVER ||
        options->ahead_chunk < 0 || options->ahead_chunk > 65536 ||
        options->runs_form < DELTA_RUNS_FORM_AUTO || options->runs_form > DELTA_RUNS_FORM_FULL ||
        (options->runs_form == DELTA_RUNS_FORM_COVERED &&
         (options->runs_threshold < 1 || options->runs_threshold > 65536))) {
        return -1;
    }
    switch (options->path) {
    case DELTA_PATH_DEFAULT:
        return quorva::create_fast(old, old_size, new_data, new_size, sink, *options);
    // Only the part length reaches this path; threads, run settings and control have no effect on
    // it, so a control set here is never polled.
    case DELTA_PATH_REFERENCE:
        return quorva::create_reference(old, old_size, new_data, new_size, sink,
                                        options->max_part_length);
    // path is a plain int32_t, so values outside the enum can arrive here.
    default:
        return -1;
    }
}

extern "C" int32_t delta_create(const uint8_t *old, int64_t old_size, const uint8_t *new_data,
                                int64_t new_size, DeltaSink *sink) {
    const DeltaCreateOptions options = delta_create_defaults();
    return delta_create_with(old, old_size, new_data, new_size, sink, &options);
}

extern "C" int32_t delta_create_controlled(const uint8_t *old, int64_t old_size,
                                           const uint8_t *new_data, int64_t new_size,
                                           DeltaSink *sink, DeltaControl *control) {
    DeltaCreateOptions options = delta_create_defaults();
    // With no control, threads stays 0 and the call is the same as delta_create.
    if (control != nullptr) {
        // This must come before the clamp, which would turn a negative count into the core count
        // and hide it from the check in delta_create_with.
        if (control->max_threads < 0) {
            return -1;
        }
        const int32_t cores = quorva::usable_cores();
        // With 8 usable cores, a max_threads of 4 gives 4, while 0 or 12 gives 8.
        options.threads =
            control->max_threads > 0 && control->max_threads < cores ? control->max_threads : cores;
        options.control = control;
    }
    return delta_create_with(old, old_size, new_data, new_size, sink, &options);
}

extern "C" int32_t delta_create_reference(const uint8_t *old, int64_t old_size,
                                          const uint8_t *new_data, int64_t new_size,
                                          DeltaSink *sink) {
    return delta_create_limited(old, old_size, new_data, new_size, sink, DELTA_MAX_PART_LENGTH);
}

extern "C" int32_t delta_create_limited(const uint8_t *old, int64_t old_size,
                                        const uint8_t *new_data, int64_t new_size, DeltaSink *sink,
                                        int64_t max_part_length) {
    DeltaCreateOptions options = delta_create_defaults();
    options.path = DELTA_PATH_REFERENCE;
    // Passed on unchecked: delta_create_with refuses a value out of range, such as 0, with -1.
    options.max_part_length = max_part_length;
    return delta_create_with(old, old_size, new_data, new_size, sink, &options);
}
