/* Reading a patch body from memory; see bzip2_memory_source.h. */
#include "bzip2_memory_source.h"

int bzip2_memory_open(Bzip2Memory *body, const uint8_t *bytes, size_t size)
{
	return bzip2_body_open(&body->body, bzip2_memory_input(&body->input, bytes, size));
}

bool bzip2_memory_start_workers(Bzip2Memory *body, int threads, void *memory, Bzip2Stop stop)
{
	return bzip2_parallel_body_start(&body->body, threads, memory, stop);
}

bool bzip2_memory_start_read_ahead(Bzip2Memory *body, void *memory)
{
	return bzip2_read_ahead_start(&body->body, memory);
}

int32_t bzip2_memory_apply(
	const uint8_t *old, int64_t old_size, int64_t new_size, DeltaOutput *output, Bzip2Memory *body, DeltaWindow *window)
{
	return window ? bzip2_body_apply_windowed(old, old_size, new_size, window, &body->body)
				  : bzip2_body_apply(old, old_size, new_size, output, &body->body);
}

const uint8_t *bzip2_memory_rest(Bzip2Memory *body, size_t *count)
{
	// The input has given the memory up to given; the reading took the last unused
	// of those bytes past the stream's end.
	void *unused = nullptr;
	int unused_count = 0;
	const size_t behind = bzip2_body_unused(&body->body, &unused, &unused_count) == BZ_OK && unused_count >= 0 &&
								  static_cast<size_t>(unused_count) <= body->input.given
							  ? static_cast<size_t>(unused_count)
							  : 0;
	const uint8_t *rest = body->input.bytes + body->input.given - behind;
	*count = static_cast<size_t>(body->input.bytes + body->input.size - rest);
	return rest;
}

void bzip2_memory_close(Bzip2Memory *body)
{
	bzip2_body_close(&body->body);
}
