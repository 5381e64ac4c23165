/* quorva_diff_string: the patch that turns one string into another, as a string. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_quorva.h"

#include "diff_options.h"
#include "growing_string.h"
#include "host_files.h"
#include "patch_writer.h"

namespace {

/* The patch as it is written: a BodyOutput that appends to a growing string. */
struct PatchString {
	GrowingString growing;
	size_t length;
	HostGuard *guard; // the string grows in guarded calls, which may meet the memory limit
};

int append_to_string(void *opaque, const uint8_t *bytes, size_t length)
{
	auto *patch = static_cast<PatchString *>(opaque);
	// Past the time limit the body stops, before the host's hard limit would end
	// the process in mid-call.
	if (length > SIZE_MAX - patch->length || host_poll()) {
		return -1;
	}
	host_watch_add_done(static_cast<int64_t>(length));
	uint8_t *data = nullptr;
	host_guarded(
		patch->guard, [&] { data = growing_string_reserve(&patch->growing, patch->length + length, SIZE_MAX); });
	if (!data) {
		return -1; // the host refused the memory and has its error pending
	}
	memcpy(data + patch->length, bytes, length);
	patch->length += length;
	return 0;
}

int nothing_to_flush(void *)
{
	return 0;
}

} // namespace

PHP_FUNCTION(quorva_diff_string)
{
	zend_string *old_data;
	zend_string *new_data;
	HashTable *options = nullptr;

	ZEND_PARSE_PARAMETERS_START(2, 3)
		Z_PARAM_STR(old_data)
		Z_PARAM_STR(new_data)
		Z_PARAM_OPTIONAL
		Z_PARAM_ARRAY_HT(options)
	ZEND_PARSE_PARAMETERS_END();

	DiffOptions read;
	if (options && !diff_options_read(options, 3, &read)) {
		RETURN_THROWS();
	}
	HostWatch watch;
	if (!host_watch_begin(&watch, read.progress, 3)) {
		RETURN_THROWS();
	}
	host_watch_progress("diff", 0, -1);
	static const PatchWriteMessages messages = {
		"Failed to create diff data",
		"Failed to prepare to compress diff data (bz2err=%d)",
		"Failed to complete compressing diff data (bz2err=%d)",
	};
	HostGuard guard = {false};
	PatchString patch = {{nullptr, 0}, 0, &guard};
	const BodyOutput output = {&patch, append_to_string, nothing_to_flush};
	if (!patch_write(output, &guard, host_contents_bytes(old_data), host_contents_size(old_data),
			host_contents_bytes(new_data), host_contents_size(new_data), read, messages)) {
		growing_string_release(&patch.growing);
		// Either an exception is thrown, or the host ends the request with its own
		// error, once the workers have stopped: a fatal error caught on the way, the
		// time limit, or the memory error it has pending.
		if (guard.bailed) {
			host_resume_bailout();
		}
		const bool stopped = host_timed_out();
		host_watch_end(&watch);
		if (stopped && !host_out_of_memory()) {
			host_end_stopped();
		}
		return;
	}
	host_watch_end(&watch);
	RETURN_STR(growing_string_finish(&patch.growing, patch.length));
}
