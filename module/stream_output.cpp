/* Output files written in place through the host's streams. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "stream_output.h"

extern "C" {
#include "php_streams.h"
}

bool stream_output_open(StreamOutput *out, const char *path)
{
	out->handle = nullptr;
	out->stream = host_open_quiet(path, "wb");
	return out->stream != nullptr;
}

// The handle stays the stream's own, so it is not closed separately. A failed cast gives null
// without a warning and is tried again on the next call.
FILE *stream_output_stdio(StreamOutput *out)
{
	if (!out->handle) {
		FILE *handle = nullptr;
		if (php_stream_cast(out->stream, PHP_STREAM_AS_STDIO, reinterpret_cast<void **>(&handle), 0) == SUCCESS) {
			out->handle = handle;
		}
	}
	return out->handle;
}

bool stream_output_write(StreamOutput *out, const uint8_t *data, size_t size)
{
	if (size == 0) {
		return true;
	}
	const ssize_t written = php_stream_write(out->stream, reinterpret_cast<const char *>(data), size);
	// A short write counts as failure: 4096 of 8192 bytes taken gives false, and the rest is not
	// retried.
	return written >= 0 && static_cast<size_t>(written) == size;
}

NewFileResult stream_output_commit(StreamOutput *out)
{
	php_stream *stream = out->stream;
	out->stream = nullptr;
	out->handle = nullptr;
	// Closing flushes what is still buffered, so its result decides whether the file counts as
	// written.
	return php_stream_close(stream) == 0 ? NEW_FILE_WRITTEN : NEW_FILE_NOT_WRITTEN;
}

void stream_output_abandon(StreamOutput *out, bool bailing)
{
	// While bailing, the stream is left for the host's own request cleanup.
	if (!bailing) {
		php_stream_close(out->stream);
	}
	out->stream = nullptr;
	out->handle = nullptr;
}
