/* The fixed messages of the header's and the trailer's verdicts, one list for the
 * file form, the string form and quorva_patch_info. */
#ifndef QUORVA_PATCH_VERDICTS_H
#define QUORVA_PATCH_VERDICTS_H

#include <stdint.h>

#include "patch_trailer.h"

/* The two forms of the apply, whose messages name a diff file or diff data. */
typedef enum PatchForm { PATCH_FORM_FILE, PATCH_FORM_STRING } PatchForm;

/* A header shorter than PATCH_HEADER_SIZE, beside patch_header_read's results. */
#define PATCH_HEADER_MISSING (-100)

/* Throws the fixed message of a header that is not PATCH_HEADER_VALID. */
void throw_header_verdict(int32_t verdict, PatchForm form);

/* Throws the fixed message of a trailer verdict that refuses the patch and returns
 * false; returns true, throwing nothing, for one that lets it stand. A patch with
 * nothing to check refuses where the caller requires a trailer. old_file and
 * diff_file name the files in the file form's messages. */
bool throw_trailer_verdict(
	TrailerVerdict verdict, PatchForm form, bool require_trailer, const char *old_file, const char *diff_file);

#endif /* QUORVA_PATCH_VERDICTS_H */
