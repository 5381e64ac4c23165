/* quorva_patch_string: the new data rebuilt from the old data and a patch, strings
 * both. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_quorva.h"

extern "C" {
#include "zend_exceptions.h"
}

#include "bzip2_memory_source.h"
#include "delta.h"
#include "diff_options.h"
#include "exception_classes.h"
#include "growing_string.h"
#include "host_files.h"
#include "patch_body.h"
#include "patch_trailer.h"
#include "patch_verdicts.h"

namespace {

/* The new data while the body is replayed, straight into the string returned: taken
 * whole at once or grown as the body delivers its bytes, as patch_new_data_whole and
 * growing_capacity decide for every form. */
struct NewString {
	DeltaOutput output;
	GrowingString growing;
	int64_t size; // the header's new size
};

uint8_t *reserve_new_string(DeltaOutput *output, int64_t size)
{
	auto *data = static_cast<NewString *>(output->opaque);
	// Asked for at least once per step of new data: past the time limit the apply
	// stops here, before the host's hard limit would end the process in mid-call.
	if (host_poll()) {
		return nullptr;
	}
	host_watch_progress("patch", size, data->size);
#if SIZE_MAX < UINT64_MAX
	if (static_cast<uint64_t>(data->size) > SIZE_MAX) {
		return nullptr;
	}
#endif
	return growing_string_reserve(&data->growing, static_cast<size_t>(size), static_cast<size_t>(data->size));
}

/* Once the request's time limit has passed, the workers stop and the reading fails,
 * before the host's hard limit would end the process in mid-call. */
int32_t timed_out(void *)
{
	return host_poll() ? 1 : 0;
}

/* Starts workers on the body's blocks where they pay, as quorva_patch does for a
 * plain file, with their memory from the request: block workers where two fit, or
 * else the reading thread's own decoding of the blocks where its memory fits, or else
 * one worker decompressing ahead of the reads where workers are wanted. The memory
 * taken, or null when none of them starts and the reads decompress. The old data is
 * a string already, counted in the request's memory, so only the new data's room is
 * kept free beside them. */
void *start_workers(Bzip2Memory *body, int64_t compressed, int64_t new_size, int32_t wanted)
{
	const int workers = bzip2_body_workers_for(compressed, new_size, wanted);
	int threads = patch_body_threads_that_fit(workers, 0, new_size);
	if (threads < 2) {
		threads = patch_body_reading_thread_fits(0, new_size) ? 0 : -1;
	}
	if (threads >= 0) {
		void *memory = emalloc(bzip2_parallel_memory_size(threads));
		host_prefer_large_pages(memory, bzip2_parallel_memory_size(threads));
		if (bzip2_memory_start_workers(body, threads, memory, Bzip2Stop{nullptr, timed_out})) {
			return memory;
		}
		efree(memory);
	}
	if (workers == 0) {
		return nullptr;
	}
	void *memory = emalloc(bzip2_read_ahead_memory_size());
	if (bzip2_memory_start_read_ahead(body, memory)) {
		return memory;
	}
	efree(memory);
	return nullptr;
}

/* Stops the workers and gives back libbz2's state and the workers' memory. */
void close_body(Bzip2Memory *body, void *memory)
{
	bzip2_memory_close(body);
	if (memory) {
		efree(memory);
	}
}

/* Replays the body and checks the trailer; throws and returns false when either
 * fails, or returns false silently when the host refused memory. A host without
 * deferred memory errors may leave by its long jump; libbz2's memory, which is not
 * the host's to reclaim, is given back first. */
bool rebuild(const zend_string *old_data, const zend_string *patch, NewString *data, const uint8_t *checked,
	int64_t checked_count, const DiffOptions &options)
{
	Bzip2Memory body;
	const int opened = bzip2_memory_open(&body, reinterpret_cast<const uint8_t *>(ZSTR_VAL(patch)) + PATCH_HEADER_SIZE,
		ZSTR_LEN(patch) - PATCH_HEADER_SIZE);
	if (opened != BZ_OK) {
		quorva_throw("Failed to prepare to read diff data (bz2err=%d)", opened);
		return false;
	}
	int32_t applied = -1;
	void *memory = nullptr;
	HostGuard guard = {false};
	host_guarded(&guard, [&] {
		memory = start_workers(
			&body, static_cast<int64_t>(ZSTR_LEN(patch) - PATCH_HEADER_SIZE), data->size, options.threads);
		applied = bzip2_memory_apply(
			host_contents_bytes(old_data), host_contents_size(old_data), data->size, &data->output, &body);
	});
	if (guard.bailed) {
		// The workers' memory is the request's, which the host reclaims.
		bzip2_memory_close(&body);
		host_resume_bailout();
	}
	if (applied != 0) {
		close_body(&body, memory);
		if (!host_out_of_memory() && !host_timed_out()) {
			quorva_throw("Failed to apply diff data");
		}
		return false;
	}
	size_t tail_count = 0;
	const uint8_t *tail = bzip2_memory_rest(&body, &tail_count);
	// The tail lies in the patch itself, which outlives the reader.
	close_body(&body, memory);
	static const uint8_t no_bytes[1] = {0};
	const uint8_t *new_bytes =
		data->growing.string ? reinterpret_cast<uint8_t *>(ZSTR_VAL(data->growing.string)) : no_bytes;
	const size_t last = tail_count < PATCH_TRAILER_MAX_SIZE ? tail_count : PATCH_TRAILER_MAX_SIZE;
	const TrailerVerdict verdict = trailer_check(tail + (tail_count - last), static_cast<int64_t>(tail_count),
		host_contents_bytes(old_data), host_contents_size(old_data), new_bytes, data->size, checked, checked_count);
	return throw_trailer_verdict(verdict, PATCH_FORM_STRING, options.require_trailer, nullptr, nullptr);
}

/* The call once its arguments are read: RETURN_* set its result. */
void patch_string_call(INTERNAL_FUNCTION_PARAMETERS, zend_string *old_data, zend_string *patch, const DiffOptions &read)
{
	if (ZSTR_LEN(patch) < PATCH_HEADER_SIZE) {
		throw_header_verdict(PATCH_HEADER_MISSING, PATCH_FORM_STRING);
		RETURN_THROWS();
	}
	int64_t new_size = 0;
	const int32_t header = patch_header_read(reinterpret_cast<const uint8_t *>(ZSTR_VAL(patch)), &new_size);
	if (header != PATCH_HEADER_VALID) {
		throw_header_verdict(header, PATCH_FORM_STRING);
		RETURN_THROWS();
	}

	// A trailer at the end, behind an end marker of the stream, is checked against the
	// old data before anything else is done; once the records are replayed, the tail
	// decides (patch_tail_classify).
	const auto *bytes = reinterpret_cast<const uint8_t *>(ZSTR_VAL(patch));
	const size_t body_size = ZSTR_LEN(patch) - PATCH_HEADER_SIZE;
	const size_t look = body_size < PATCH_END_WINDOW ? body_size : PATCH_END_WINDOW;
	const uint8_t *last = bytes + ZSTR_LEN(patch) - look;
	int64_t start = 0;
	PatchTrailer trailer;
	const uint8_t *checked = nullptr;
	if (patch_trailer_before_body(last, static_cast<int64_t>(look), new_size, &trailer, &start) == PATCH_TAIL_VALID) {
		if (!trailer_old_agrees(&trailer, host_contents_bytes(old_data), host_contents_size(old_data))) {
			throw_trailer_verdict(TRAILER_OLD_DIFFERS, PATCH_FORM_STRING, false, nullptr, nullptr);
			RETURN_THROWS();
		}
		checked = last + start;
	}

	NewString data = {{nullptr, reserve_new_string}, {nullptr, 0}, new_size};
	data.output.opaque = &data;
	if (patch_new_data_whole(new_size)) {
		if (!reserve_new_string(&data.output, new_size)) {
			return; // the host's memory error ends the request
		}
		host_prefer_large_pages(data.growing.string, data.growing.capacity);
	}
	if (!rebuild(old_data, patch, &data, checked, checked ? static_cast<int64_t>(look) - start : 0, read)) {
		growing_string_release(&data.growing);
		return;
	}
	RETURN_STR(growing_string_finish(&data.growing, static_cast<size_t>(new_size)));
}

} // namespace

PHP_FUNCTION(quorva_patch_string)
{
	zend_string *old_data;
	zend_string *patch;
	HashTable *options = nullptr;

	ZEND_PARSE_PARAMETERS_START(2, 3)
		Z_PARAM_STR(old_data)
		Z_PARAM_STR(patch)
		Z_PARAM_OPTIONAL
		Z_PARAM_ARRAY_HT(options)
	ZEND_PARSE_PARAMETERS_END();

	DiffOptions read;
	if (options && !diff_options_read(options, 3, &read, kPatchOptionKeys)) {
		RETURN_THROWS();
	}
	HostWatch watch;
	if (!host_watch_begin(&watch, read.progress, 3)) {
		RETURN_THROWS();
	}
	patch_string_call(INTERNAL_FUNCTION_PARAM_PASSTHRU, old_data, patch, read);
	const bool stopped = host_timed_out();
	host_watch_end(&watch);
	if (stopped && !host_out_of_memory()) {
		host_end_stopped();
	}
}
