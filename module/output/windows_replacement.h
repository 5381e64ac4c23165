/* Replacing a file on Windows so that a failure or a crash never leaves it torn:
 * the data go to a new file beside the name, created exclusively, flushed to disk
 * and moved over the name only when complete. Where the name cannot be replaced
 * (a link, a file with several names, one that is not a plain disk file, a move
 * the system refuses), the file is written in place, and only when it is the file
 * that was checked. Works on wide absolute paths; free of PHP, so that it builds
 * and is tested alone. */
#ifndef QUORVA_WINDOWS_REPLACEMENT_H
#define QUORVA_WINDOWS_REPLACEMENT_H

#include "output_platform.h"

#if QUORVA_OUTPUT_WINDOWS
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

/* The identity of a file, as the system gives it for an open handle. */
struct WindowsFileIdentity {
	unsigned long volume;
	unsigned long index_high;
	unsigned long index_low;
};

struct WindowsReplacement {
	void *file;                   // the handle written: the new file, or the name's own in place
	FILE *handle;                 // the stdio handle given out, if any
	wchar_t *target;              // the name, as given (owned)
	wchar_t *temporary;           // the new file beside it; null when written in place
	bool existed;                 // the name held a file when it was checked
	WindowsFileIdentity identity; // with existed: the file checked (a link's target)
	unsigned long attributes;     // with existed: its attributes
	bool read_only;               // give the complete file the read-only attribute
	bool give_read_only;          // read_only decides the attribute (else an existing file keeps its own)
};

enum WindowsCommit {
	WINDOWS_WRITTEN,     // the name holds the data
	WINDOWS_NOT_CREATED, // the name could not be replaced and would not open in place
	WINDOWS_NOT_WRITTEN  // the data did not all reach the file; a replaced name is as it was
};

/* Draws a random number for the temporary name's attempt-th try; context is the
 * one given to windows_replacement_open. */
typedef unsigned long long (*WindowsSalt)(const void *context, int attempt);

/* Opens target (a wide absolute path) for writing. With give_read_only, the
 * complete file gets the read-only attribute exactly when read_only is set;
 * without, an existing file keeps its attributes and a new one gets none. False
 * when the file cannot be created or opened (an existing file the system would not
 * let this process write, among them); nothing then needs releasing. */
bool windows_replacement_open(WindowsReplacement *out, const wchar_t *target, bool give_read_only, bool read_only,
	WindowsSalt salt, const void *salt_context);

/* A stdio handle on the file, owned by out; null when none can be made. */
FILE *windows_replacement_stdio(WindowsReplacement *out);

bool windows_replacement_write(WindowsReplacement *out, const uint8_t *data, size_t size);

/* Completes the file and puts it in the name's place. Releases everything. */
WindowsCommit windows_replacement_commit(WindowsReplacement *out);

/* Removes the new file beside the name and leaves the name as it was, or closes a
 * file written in place as it stands. Releases everything. */
void windows_replacement_abandon(WindowsReplacement *out);
#endif

#endif /* QUORVA_WINDOWS_REPLACEMENT_H */
