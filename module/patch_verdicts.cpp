/* The fixed messages of the verdicts; see patch_verdicts.h. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "patch_verdicts.h"

#include "exception_classes.h"

// Verdict codes become exceptions here, worded for files or for strings according to the form. The
// header function throws whatever code it gets, so it is called only after a header was refused.
// The trailer function also decides whether the patch stands, and its result can be returned
// directly as the success of the apply, as rebuild does.
void throw_header_verdict(int32_t verdict, PatchForm form)
{
	const bool file = form == PATCH_FORM_FILE;
	switch (verdict) {
		case PATCH_HEADER_MISSING:
			quorva_throw(file ? "The diff file is corrupted (missing header information)"
							  : "The diff data is corrupted (missing header information)");
			break;
		case PATCH_HEADER_BAD_MAGIC:
			quorva_throw(file ? "The diff file is corrupted (invalid header information)"
							  : "The diff data is corrupted (invalid header information)");
			break;
		// PATCH_HEADER_VALID would land here too and be reported as a bad length, so callers test
		// for it first.
		default:
			quorva_throw(file ? "The diff file is corrupted (invalid length information)"
							  : "The diff data is corrupted (invalid length information)");
			break;
	}
}

bool throw_trailer_verdict(
	TrailerVerdict verdict, PatchForm form, bool require_trailer, const char *old_file, const char *diff_file)
{
	// The file names are read only in the file form; string callers pass null for both.
	const bool file = form == PATCH_FORM_FILE;
	switch (verdict) {
		case TRAILER_AGREES:
			return true;
		case TRAILER_ABSENT:
			// Without require_trailer, a patch that has no trailer is accepted with neither data
			// checked.
			if (!require_trailer) {
				return true;
			}
			if (file) {
				quorva_throw("The diff file \"%s\" has no trailer to check the files against", diff_file);
			} else {
				quorva_throw("The diff data has no trailer to check the data against");
			}
			return false;
		case TRAILER_DAMAGED:
			quorva_throw(file ? "The diff file is corrupted (invalid trailer information)"
							  : "The diff data is corrupted (invalid trailer information)");
			return false;
		case TRAILER_OLD_DIFFERS:
			if (file) {
				quorva_throw("The old file \"%s\" does not match the diff file", old_file);
			} else {
				quorva_throw("The old data does not match the diff data");
			}
			return false;
		case TRAILER_NEW_DIFFERS:
			if (file) {
				quorva_throw("The patched data does not match the diff file \"%s\"", diff_file);
			} else {
				quorva_throw("The patched data does not match the diff data");
			}
			return false;
	}
	return false;
}
