/* The exception classes by cause and the messages of each; see exception_classes.h. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "exception_classes.h"

extern "C" {
#include "zend_exceptions.h"
}

#include <stdarg.h>
#include <string.h>

namespace {

enum FailureCause { CAUSE_DAMAGED_PATCH, CAUSE_MISMATCH, CAUSE_FILE };

struct MessageCause {
	const char *format;
	FailureCause cause;
};

/* Every fixed message that has a cause of its own. The rest (a compressor or a
 * decompressor that cannot start, the engine failing) stay plain QuorvaExceptions:
 * they say nothing about the patch or the files. */
const MessageCause kMessageCauses[] = {
	// The patch is damaged: cut short, a byte changed, or not a patch at all.
	{"Failed to apply diff data", CAUSE_DAMAGED_PATCH},
	{"The diff file is corrupted (missing header information)", CAUSE_DAMAGED_PATCH},
	{"The diff file is corrupted (invalid header information)", CAUSE_DAMAGED_PATCH},
	{"The diff file is corrupted (invalid length information)", CAUSE_DAMAGED_PATCH},
	{"The diff file is corrupted (invalid trailer information)", CAUSE_DAMAGED_PATCH},
	{"The diff file is corrupted (missing end of the compressed data)", CAUSE_DAMAGED_PATCH},
	{"The diff data is corrupted (missing header information)", CAUSE_DAMAGED_PATCH},
	{"The diff data is corrupted (invalid header information)", CAUSE_DAMAGED_PATCH},
	{"The diff data is corrupted (invalid length information)", CAUSE_DAMAGED_PATCH},
	{"The diff data is corrupted (invalid trailer information)", CAUSE_DAMAGED_PATCH},
	// No trailer where the caller requires one: written without, or cut right at the
	// end of its bzip2 stream.
	{"The diff file \"%s\" has no trailer to check the files against", CAUSE_DAMAGED_PATCH},
	{"The diff data has no trailer to check the data against", CAUSE_DAMAGED_PATCH},
	// An intact patch made from other data, or for another result.
	{"The old file \"%s\" does not match the diff file", CAUSE_MISMATCH},
	{"The patched data does not match the diff file \"%s\"", CAUSE_MISMATCH},
	{"The old data does not match the diff data", CAUSE_MISMATCH},
	{"The patched data does not match the diff data", CAUSE_MISMATCH},
	// Opening, reading or writing a file failed.
	{"Failed to open the old file \"%s\"", CAUSE_FILE},
	{"Failed to open the new file \"%s\"", CAUSE_FILE},
	{"Failed to stat the old file \"%s\"", CAUSE_FILE},
	{"Cannot open the diff file \"%s\" in write mode", CAUSE_FILE},
	{"Cannot open diff file \"%s\" in read mode", CAUSE_FILE},
	{"Failed to read data from the diff file", CAUSE_FILE},
	{"Failed to read data from the diff file (bz2err=%d)", CAUSE_FILE},
	{"Failed to write header to the diff file", CAUSE_FILE},
	{"Failed to complete writing data to the diff file (bz2err=%d)", CAUSE_FILE},
	{"Failed to create the new file \"%s\"", CAUSE_FILE},
	{"Failed to write to the new file \"%s\"", CAUSE_FILE},
};

} // namespace

zend_class_entry *exception_class_of(const char *format)
{
	for (const MessageCause &entry : kMessageCauses) {
		if (strcmp(entry.format, format) == 0) {
			switch (entry.cause) {
				case CAUSE_DAMAGED_PATCH:
					return quorva_damaged_patch_exception_ce;
				case CAUSE_MISMATCH:
					return quorva_mismatch_exception_ce;
				case CAUSE_FILE:
					return quorva_file_exception_ce;
			}
		}
	}
	return quorva_exception_ce;
}

void quorva_throw(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	zend_string *message = zend_vstrpprintf(0, format, args);
	va_end(args);
	zend_throw_exception(exception_class_of(format), ZSTR_VAL(message), 0);
	zend_string_release(message);
}

void quorva_throw_fixed(const char *message)
{
	zend_throw_exception(exception_class_of(message), message, 0);
}
