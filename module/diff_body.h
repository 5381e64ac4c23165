/* The patch body's compressor as quorva_diff uses it: on the diff file's stdio
 * handle, its memory from the request, on worker threads where that pays. */
#ifndef QUORVA_DIFF_BODY_H
#define QUORVA_DIFF_BODY_H

#include <stdint.h>
#include <stdio.h>

#include "body_compressor.h"

/* Opens a compressor that writes to output. It works on worker threads when
 * threads (0: one per usable core) is not 1, the process may use more than one core
 * and the body of new_size bytes or more spans more than one bzip2 block, so that
 * there is compression to overlap with the walk and blocks to share; inline
 * otherwise. It uses at most threads threads, the writing one included, and more
 * only for longer bodies. Its memory (body_compressor_memory_size) is taken from the
 * request before the workers start and counts against the memory limit.
 * Returns null with libbz2's error code in *bz_error when libbz2 refuses, or null
 * with the host's out-of-memory error pending (host_out_of_memory) when the memory
 * limit refuses the memory. */
BodyCompressor *diff_body_open(BodyOutput output, int64_t new_size, int threads, int *bz_error);

/* An output to a stdio handle: writes with fwrite, and flushes it, checking its
 * error indicator, at the end. */
BodyOutput diff_body_file_output(FILE *handle);

/* body_compressor_close, then gives back the compressor's memory. */
int diff_body_close(BodyCompressor *compressor, bool abandon);

#endif /* QUORVA_DIFF_BODY_H */
