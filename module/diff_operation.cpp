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
#include "exception_classes.h"
#include "host_files.h"
#include "new_file_writer.h"
#include "patch_writer.h"

PHP_FUNCTION(quorva_diff)
{
	char *old_file;
	size_t old_file_len;
	char *new_file;
	size_t new_file_len;
	char *diff_file;
	size_t diff_file_len;

	ZEND_PARSE_PARAMETERS_START(3, 3)
		Z_PARAM_PATH(old_file, old_file_len)
		Z_PARAM_PATH(new_file, new_file_len)
		Z_PARAM_PATH(diff_file, diff_file_len)
	ZEND_PARSE_PARAMETERS_END();

	// Both inputs are read whole and closed before the diff file is opened, so either
	// may be the diff file itself.
	// An input that the memory limit refuses ends the request with the host's own
	// error, which is pending then: nothing is thrown and the diff file is left alone.
	zend_string *old_contents;
	if (!host_read_whole(old_file, &old_contents)) {
		if (!host_out_of_memory()) {
			quorva_throw("Failed to open the old file \"%s\"", old_file);
		}
		return;
	}
	zend_string *new_contents;
	unsigned int new_mode = 0;
	if (!host_read_whole(new_file, &new_contents, &new_mode)) {
		if (!host_out_of_memory()) {
			quorva_throw("Failed to open the new file \"%s\"", new_file);
		}
		host_release_contents(old_contents);
		return;
	}
	// Reading passed the memory limit and the host ends the request with its own
	// error: the diff file is left alone.
	if (host_out_of_memory()) {
		host_release_contents(new_contents);
		host_release_contents(old_contents);
		return;
	}

	// The patch carries the new file's bytes, so a diff file that did not exist gets
	// no permission bit the new file lacks, and only its owner's where the new
	// file's wrapper cannot tell its mode (compress.zlib:// over a private file). A
	// local diff file is written beside its name and replaces it only when complete:
	// a failure leaves it as it was, even when it is one of the inputs.
	const OutputMode mode = {false, 0, new_mode != 0 ? (new_mode & 0777) : 0600};
	OutputFile diff;
	// The host warns about a URL whose wrapper it does not know before it takes the
	// URL for a local path; in a quiet section that warning refuses the diff file,
	// as it does the inputs, instead of being printed.
	bool opened = false;
	const HostQuietOutcome open_outcome = host_quietly([&] { opened = output_open(&diff, diff_file, mode); });
	if (open_outcome == HOST_QUIET_BAILED) {
		host_release_contents(new_contents);
		host_release_contents(old_contents);
		host_resume_bailout();
	}
	if (opened && open_outcome == HOST_QUIET_WARNED) {
		output_abandon(&diff);
		opened = false;
	}
	if (!opened) {
		quorva_throw("Cannot open the diff file \"%s\" in write mode", diff_file);
		host_release_contents(new_contents);
		host_release_contents(old_contents);
		return;
	}
	// The header, the body and the trailer are written to one stdio handle, each
	// right behind the one before.
	FILE *diff_handle = output_stdio(&diff);
	if (!diff_handle) {
		quorva_throw("Cannot open the diff file \"%s\" in write mode", diff_file);
		output_abandon(&diff);
		host_release_contents(new_contents);
		host_release_contents(old_contents);
		return;
	}
	// A fatal error while the patch is written (the memory limit, or a stream
	// wrapper's script) leaves the diff file as it was, and the host goes on with it
	// only once the engine's and the compressor's workers have stopped; so does the
	// time limit, which would otherwise end the process in mid-call.
	// A diff file behind another wrapper is written through the host's streams, in a
	// quiet section: what they would warn about fails the patch instead.
	HostGuard guard = {false};
	DiffOutput file = {diff_handle, &guard};
	bool written = false;
	NewFileResult committed = NEW_FILE_NOT_WRITTEN;
	const HostQuietOutcome outcome = host_quietly(
		[&] {
			static const PatchWriteMessages messages = {
				"Failed to write header to the diff file",
				"Failed to prepare to write data to the diff file (bz2err=%d)",
				"Failed to complete writing data to the diff file (bz2err=%d)",
			};
			written = patch_write(diff_body_file_output(&file), &guard, host_contents_bytes(old_contents),
				host_contents_size(old_contents), host_contents_bytes(new_contents), host_contents_size(new_contents),
				DiffOptions(), messages);
			if (written) {
				committed = output_commit(&diff);
			}
		},
		&guard);
	if (outcome == HOST_QUIET_BAILED || (!written && host_timed_out())) {
		if (!written) {
			output_abandon(&diff, true);
		}
		host_release_contents(new_contents);
		host_release_contents(old_contents);
		if (outcome == HOST_QUIET_BAILED) {
			host_resume_bailout();
		}
		host_end_timed_out();
	}
	if (outcome == HOST_QUIET_WARNED && written && !EG(exception) && committed == NEW_FILE_WRITTEN) {
		committed = NEW_FILE_NOT_WRITTEN;
	}
	if (!written) {
		output_abandon(&diff);
	} else {
		switch (committed) {
			case NEW_FILE_NOT_CREATED:
				quorva_throw("Cannot open the diff file \"%s\" in write mode", diff_file);
				break;
			case NEW_FILE_NOT_WRITTEN:
				quorva_throw("Failed to complete writing data to the diff file (bz2err=%d)", BZ_IO_ERROR);
				break;
			case NEW_FILE_WRITTEN:
				break;
		}
	}
	host_release_contents(new_contents);
	host_release_contents(old_contents);
}
