/* The patch body's compressor as quorva_diff uses it: on the diff file's stdio
 * handle, its memory from the request, on worker threads where that pays. */
#ifndef QUORVA_DIFF_BODY_H
#define QUORVA_DIFF_BODY_H

#include <stdint.h>
#include <stdio.h>

#include "body_compressor.h"
#include "host_quiet.h"

/* Opens a compressor that writes to output, on the threads of share
 * (body_compressor_share): share.first of them while the engine writes the body,
 * share.most once it has returned; inline when share.first is 1. Its memory
 * (body_compressor_memory_size(share.most)) is taken from the request before the
 * workers start and counts against the memory limit.
 * Returns null with libbz2's error code in *bz_error when libbz2 refuses, or null
 * with the host's out-of-memory error pending (host_out_of_memory) when the memory
 * limit refuses the memory. */
BodyCompressor *diff_body_open(BodyOutput output, const BodyCompressorShare &share, int *bz_error);

/* The diff file as the compressed body's output: its stdio handle, which for a
 * stream behind another wrapper calls into the host and may run script code. */
typedef struct DiffOutput {
	FILE *handle;
	/* Every write and flush is a call guarded by this: the host's fatal error fails
	 * it, and no other is made after. Shared with the call, which re-raises the
	 * error once the engine and the compressor have stopped. */
	HostGuard *guard;
} DiffOutput;

/* An output to file, which must outlive it: writes with fwrite, and flushes the
 * handle, checking its error indicator, at the end. Once the request's time limit
 * has passed (host_timed_out) it takes nothing more: the write fails, and with it
 * the body, before the host's hard limit would end the process in mid-call. */
BodyOutput diff_body_file_output(DiffOutput *file);

/* body_compressor_close, then gives back the compressor's memory. */
int diff_body_close(BodyCompressor *compressor, bool abandon);

#endif /* QUORVA_DIFF_BODY_H */
