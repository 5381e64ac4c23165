/* quorva_diff: writes a patch file that turns an old file into a new file. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_quorva.h"

extern "C" {
#include "zend_exceptions.h"
}

#include <bzlib.h>
#include <stdio.h>

#include "diff_body.h"
#include "diff_options.h"
#include "exception_classes.h"
#include "host_files.h"
#include "new_file_writer.h"
#include "patch_writer.h"

namespace {

/* What a quorva_diff call holds, from reading its inputs to the diff file's commit:
 * each step fills its part, and release_call gives back whatever is held at any
 * exit. One plain record and no destructor, since the host's fatal errors leave by
 * a long jump that skips destructors. */
struct DiffCall {
	const char *old_file;
	const char *new_file;
	const char *diff_file;
	zend_string *old_contents;
	zend_string *new_contents;
	unsigned int new_mode; // the new file's mode; 0 where its wrapper cannot tell
	DiffOptions options;
	HostWatch *watch; // the call's, ended early where the time limit ends the request
	OutputFile diff;
	bool diff_open; // diff holds a file that is neither committed nor abandoned
};

/* Gives back everything the call holds; a diff file still open is abandoned, left as
 * it was. A second call does nothing more. */
void release_call(DiffCall *call)
{
	if (call->diff_open) {
		output_abandon(&call->diff);
		call->diff_open = false;
	}
	host_release_contents(call->new_contents);
	call->new_contents = nullptr;
	host_release_contents(call->old_contents);
	call->old_contents = nullptr;
}

/* Goes on with the host's fatal error once the diff file, which the host does not
 * know of, is given up; the inputs are the request's memory, which it reclaims. */
ZEND_NORETURN void leave_by_bailout(DiffCall *call)
{
	if (call->diff_open) {
		output_abandon(&call->diff, true);
	}
	host_resume_bailout();
}

/* Reads both inputs whole; throws and returns false when either fails. They are
 * read and closed before the diff file is opened, so either may be the diff file
 * itself. An input that the memory limit refuses ends the request with the host's
 * own error, which is pending then: nothing is thrown and the diff file is left
 * alone. */
bool read_inputs(DiffCall *call)
{
	if (!host_read_whole(call->old_file, &call->old_contents)) {
		if (!host_out_of_memory()) {
			quorva_throw("Failed to open the old file \"%s\"", call->old_file);
		}
		return false;
	}
	if (!host_read_whole(call->new_file, &call->new_contents, &call->new_mode)) {
		if (!host_out_of_memory()) {
			quorva_throw("Failed to open the new file \"%s\"", call->new_file);
		}
		return false;
	}
	// Reading passed the memory limit and the host ends the request with its own
	// error: the diff file is left alone.
	return !host_out_of_memory();
}

/* Opens the diff file for writing; throws and returns false when that fails. The
 * patch carries the new file's bytes, so a diff file that did not exist gets no
 * permission bit the new file lacks, and only its owner's where the new file's
 * wrapper cannot tell its mode (compress.zlib:// over a private file). A local diff
 * file is written beside its name and replaces it only when complete: a failure
 * leaves it as it was, even when it is one of the inputs. */
bool open_diff_file(DiffCall *call)
{
	const OutputMode mode = {false, 0, call->new_mode != 0 ? (call->new_mode & 0777) : 0600};
	// The host warns about a URL whose wrapper it does not know before it takes the
	// URL for a local path; in a quiet section that warning refuses the diff file,
	// as it does the inputs, instead of being printed.
	bool opened = false;
	const HostQuietOutcome outcome = host_quietly([&] { opened = output_open(&call->diff, call->diff_file, mode); });
	call->diff_open = opened;
	if (outcome == HOST_QUIET_BAILED) {
		leave_by_bailout(call);
	}
	if (opened && outcome == HOST_QUIET_WARNED) {
		output_abandon(&call->diff);
		call->diff_open = false;
	}
	// The header, the body and the trailer are written to one stdio handle, each
	// right behind the one before.
	if (!call->diff_open || !output_stdio(&call->diff)) {
		quorva_throw("Cannot open the diff file \"%s\" in write mode", call->diff_file);
		return false;
	}
	return true;
}

/* Writes the patch and commits the diff file; throws when either fails. A fatal
 * error meanwhile (the memory limit, or a stream wrapper's script) leaves the diff
 * file as it was, and the host goes on with it only once the engine's and the
 * compressor's workers have stopped; so does the time limit, which would otherwise
 * end the process in mid-call. A diff file behind another wrapper is written
 * through the host's streams, in a quiet section: what they would warn about fails
 * the patch instead. */
void write_and_commit(DiffCall *call)
{
	HostGuard guard = {false};
	DiffOutput file = {output_stdio(&call->diff), &guard};
	bool written = false;
	NewFileResult committed = NEW_FILE_NOT_WRITTEN;
	const HostQuietOutcome outcome = host_quietly(
		[&] {
			static const PatchWriteMessages messages = {
				"Failed to write header to the diff file",
				"Failed to prepare to write data to the diff file (bz2err=%d)",
				"Failed to complete writing data to the diff file (bz2err=%d)",
			};
			written = patch_write(diff_body_file_output(&file), &guard, host_contents_bytes(call->old_contents),
				host_contents_size(call->old_contents), host_contents_bytes(call->new_contents),
				host_contents_size(call->new_contents), call->options, messages);
			if (written) {
				call->diff_open = false; // committing releases it either way
				committed = output_commit(&call->diff);
			}
		},
		&guard);
	if (outcome == HOST_QUIET_BAILED) {
		leave_by_bailout(call);
	}
	if (!written && host_timed_out()) {
		// The request is ending: the diff file is given up as on a fatal error.
		if (call->diff_open) {
			output_abandon(&call->diff, true);
			call->diff_open = false;
		}
		release_call(call);
		host_watch_end(call->watch);
		host_end_stopped();
		return;
	}
	if (outcome == HOST_QUIET_WARNED && written && !EG(exception) && committed == NEW_FILE_WRITTEN) {
		committed = NEW_FILE_NOT_WRITTEN;
	}
	if (!written) {
		return; // patch_write threw; release_call abandons the diff file
	}
	switch (committed) {
		case NEW_FILE_NOT_CREATED:
			quorva_throw("Cannot open the diff file \"%s\" in write mode", call->diff_file);
			break;
		case NEW_FILE_NOT_WRITTEN:
			quorva_throw("Failed to complete writing data to the diff file (bz2err=%d)", BZ_IO_ERROR);
			break;
		case NEW_FILE_WRITTEN:
			break;
	}
}

} // namespace

PHP_FUNCTION(quorva_diff)
{
	DiffCall call = {};
	char *old_file;
	size_t old_file_len;
	char *new_file;
	size_t new_file_len;
	char *diff_file;
	size_t diff_file_len;
	HashTable *options = nullptr;

	ZEND_PARSE_PARAMETERS_START(3, 4)
		Z_PARAM_PATH(old_file, old_file_len)
		Z_PARAM_PATH(new_file, new_file_len)
		Z_PARAM_PATH(diff_file, diff_file_len)
		Z_PARAM_OPTIONAL
		Z_PARAM_ARRAY_HT(options)
	ZEND_PARSE_PARAMETERS_END();

	// Argument errors come before any file is touched.
	if (options && !diff_options_read(options, 4, &call.options)) {
		RETURN_THROWS();
	}
	HostWatch watch;
	if (!host_watch_begin(&watch, call.options.progress, 4)) {
		RETURN_THROWS();
	}
	call.watch = &watch;
	host_watch_progress("diff", 0, -1);
	call.old_file = old_file;
	call.new_file = new_file;
	call.diff_file = diff_file;
	if (read_inputs(&call) && open_diff_file(&call)) {
		write_and_commit(&call);
	}
	release_call(&call);
	host_watch_end(&watch);
}
