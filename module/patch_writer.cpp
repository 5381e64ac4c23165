/* Writing a whole patch; see patch_writer.h. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_quorva.h"

extern "C" {
#include "zend_exceptions.h"
}

#include <bzlib.h>

#include "delta.h"
#include "diff_body.h"
#include "exception_classes.h"
#include "host_files.h"
#include "patch_trailer.h"
#include "patch_writer.h"

namespace {

/* The guard of the call whose engine runs on this thread: the sink's alloc gets no
 * record of its own to find it through. */
thread_local HostGuard *engine_guard = nullptr;

/* DeltaSink alloc: the engine's working memory comes from the request's memory and
 * counts against its limit. A host that cannot defer its memory error ends the
 * request at the limit by a long jump, which must not cross the engine while its
 * sort's or search's workers wait for their next round: the allocation is a
 * guarded call, and the engine sees a refused block and unwinds first. */
void *host_alloc(uint64_t size)
{
	const size_t bytes =
#if SIZE_MAX < UINT64_MAX
		size > SIZE_MAX ? SIZE_MAX :
#endif
						static_cast<size_t>(size);
	void *block = nullptr;
	host_guarded(engine_guard, [&] { block = host_alloc_fallible(bytes); });
	return block;
}

void host_release(void *block)
{
	efree(block);
}

/* DeltaControl should_stop: the engine stops once the request's time limit has
 * passed, so that the call ends before the host's hard limit ends the process. */
int32_t stop_when_timed_out(DeltaControl *)
{
	return host_poll() ? 1 : 0;
}

/* True when the request is ending with an error of the host's (a fatal error that
 * a guarded call caught, the memory limit, the time limit), which the caller raises
 * or leaves to the host: the module adds no exception of its own. */
bool request_ending(const HostGuard *guard)
{
	return guard->bailed || host_out_of_memory() || host_timed_out();
}

/* Has the engine write the body through the compressor and closes it, throwing
 * when either fails; returns true when both succeed. When the request is ending
 * (request_ending), the stream is dropped unfinished and nothing is thrown.
 *
 * Script code may run while the body is written (a stream wrapper or a filter
 * behind the diff file) and end the request with a fatal error, and so may the
 * engine's allocations on a host that cannot defer its memory error. Each of those
 * calls is guarded: the error fails the write, the engine stops and joins its
 * workers, the compressor joins its own, and the caller re-raises the error only
 * then, so that no worker outlives the call or runs over memory that the host
 * takes back. The workers themselves never call into the host. */
bool write_body(BodyCompressor *compressor, HostGuard *guard, const uint8_t *old, int64_t old_size,
	const uint8_t *new_data, int64_t new_size, int32_t engine_threads, const char *complete_message)
{
	int32_t created = -1;
	engine_guard = guard;
	host_guarded(guard, [&] {
		DeltaSink sink = {compressor, host_alloc, host_release, body_compressor_sink_write};
		DeltaControl control = {nullptr, engine_threads, stop_when_timed_out};
		created = delta_create_controlled(old, old_size, new_data, new_size, &sink, &control);
		if (created == 0) {
			// What the worker still holds of the body is compressed and written now,
			// so that a write error in it fails the body, as it does inline.
			created = body_compressor_end_body(compressor);
		}
	});
	engine_guard = nullptr;
	// An ending request leaves the diff file as it was, also when the engine went on
	// without a block that the memory limit refused.
	if (request_ending(guard)) {
		diff_body_close(compressor, true);
		return false;
	}
	if (created != 0) {
		quorva_throw("Failed to create diff data");
		diff_body_close(compressor, false);
		return false;
	}
	const int error = diff_body_close(compressor, false);
	if (error != BZ_OK) {
		if (!request_ending(guard)) {
			quorva_throw(complete_message, error);
		}
		return false;
	}
	return true;
}

} // namespace

bool patch_write(BodyOutput output, HostGuard *guard, const uint8_t *old, int64_t old_size, const uint8_t *new_data,
	int64_t new_size, const DiffOptions &options, const PatchWriteMessages &messages)
{
	// The hashes are taken first, so that a host without them fails the call before
	// anything is written.
	uint8_t trailer[PATCH_TRAILER_SIZE];
	if (options.trailer && !trailer_make(old, old_size, new_data, new_size, trailer)) {
		quorva_throw("Failed to create diff data");
		return false;
	}
	uint8_t header[PATCH_HEADER_SIZE];
	patch_header_write(new_size, header);
	if (output.write(output.opaque, header, PATCH_HEADER_SIZE) != 0) {
		if (request_ending(guard)) {
			return false;
		}
		quorva_throw_fixed(messages.header);
		return false;
	}
	// The call's threads, its own included, are the cap at every moment: the
	// compressor's workers that run beside the walk come out of the engine's share,
	// and the rest start only once the engine has joined its own.
	const int cap = body_compressor_cap(options.threads);
	const BodyCompressorShare share = body_compressor_share(new_size, cap);
	int bz_error = BZ_OK;
	BodyCompressor *compressor = diff_body_open(output, share, &bz_error);
	if (!compressor) {
		if (!host_out_of_memory()) {
			quorva_throw(messages.prepare, bz_error);
		}
		return false;
	}
	const int32_t engine_threads = cap - (body_compressor_threads(compressor) - 1);
	if (!write_body(compressor, guard, old, old_size, new_data, new_size, engine_threads, messages.complete)) {
		return false;
	}
	// The trailer follows the end of the bzip2 stream and ends the patch.
	if (options.trailer &&
		(output.write(output.opaque, trailer, PATCH_TRAILER_SIZE) != 0 || output.flush(output.opaque) != 0)) {
		if (!request_ending(guard)) {
			quorva_throw(messages.complete, BZ_IO_ERROR);
		}
		return false;
	}
	return true;
}
