/* Writing an output file in place through the host's stream layer, as for a file
 * behind any wrapper but the plain-files one (ftp://, compress.zlib://,
 * php://filter, a script's own wrapper): such a file cannot be replaced whole. */
#ifndef QUORVA_STREAM_OUTPUT_H
#define QUORVA_STREAM_OUTPUT_H

#include "host_files.h"

#include <stdint.h>
#include <stdio.h>

struct StreamOutput {
	php_stream *stream;
	FILE *handle; // the stdio handle given out by stream_output_stdio, if any
};

/* Opens path for writing through its wrapper, quietly (host_open_quiet). False
 * when it does not open; nothing then needs releasing. */
bool stream_output_open(StreamOutput *out, const char *path);

/* The stream's stdio handle, owned by the stream; null when it has none. */
FILE *stream_output_stdio(StreamOutput *out);

bool stream_output_write(StreamOutput *out, const uint8_t *data, size_t size);

/* Closes the stream, which is checked: some wrappers report a failed write only
 * there. NEW_FILE_WRITTEN or NEW_FILE_NOT_WRITTEN. */
NewFileResult stream_output_commit(StreamOutput *out);

/* Closes the stream as it stands. While the host unwinds a fatal error (bailing
 * set) the stream is left to the host, which closes it, since closing one may run
 * script code. */
void stream_output_abandon(StreamOutput *out, bool bailing);

#endif /* QUORVA_STREAM_OUTPUT_H */
