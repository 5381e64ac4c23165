/* A whole patch, as quorva_diff() and quorva_diff_string() write it: the header, the
 * bzip2 body the engine makes, and the trailer. */
#ifndef QUORVA_PATCH_WRITER_H
#define QUORVA_PATCH_WRITER_H

#include <stdint.h>

#include "body_compressor.h"
#include "diff_options.h"
#include "host_quiet.h"

/* The fixed messages of the failures patch_write throws; each names its output. */
struct PatchWriteMessages {
	const char *header;   // the header could not be written (no argument)
	const char *prepare;  // the compressor did not open (%d: libbz2's code)
	const char *complete; // the stream or the trailer could not be completed (%d)
};

/* Writes the patch from old to new_data to output, through a compressor that may
 * work on a worker thread (only when options.threads is not 1). Returns true when
 * all of it was written. Otherwise it returns false after throwing
 * QuorvaException, or without throwing when the request is ending: the host
 * refused memory and has its out-of-memory error pending (host_out_of_memory),
 * the time limit has passed (host_timed_out), or a guarded call caught the host's
 * fatal error (guard->bailed), which the caller re-raises once it has given back
 * what it holds. The output's callbacks are called on this thread only, and must
 * return normally: one that calls into the host does so as a call guarded by
 * guard. The engine's allocations are guarded calls too. */
bool patch_write(BodyOutput output, HostGuard *guard, const uint8_t *old, int64_t old_size, const uint8_t *new_data,
	int64_t new_size, const DiffOptions &options, const PatchWriteMessages &messages);

#endif /* QUORVA_PATCH_WRITER_H */
