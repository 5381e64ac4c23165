/* The new data written out as the body delivers them; see new_file_stream.h. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_quorva.h"

#include <string.h>

#include "host_files.h"
#include "host_quiet.h"
#include "new_file_stream.h"

namespace {

/* The buffer holds four pieces of the replay's largest, so that each write out is
 * 3 to 4 MiB: few system calls, and little memory beside the old data. */
constexpr size_t kStreamBuffer = 4 * static_cast<size_t>(DELTA_OUTPUT_STEP);

/* Writes the buffer's bytes to the file and adds them to the hash. */
bool write_out(NewFileStream *stream)
{
	if (stream->filled == 0) {
		return true;
	}
	content_hash_update(&stream->hasher, stream->buffer, static_cast<int64_t>(stream->filled));
	const bool written = output_write(&stream->file, stream->buffer, stream->filled);
	stream->filled = 0;
	return written;
}

/* DeltaWindow place over a NewFileStream in window->opaque. The pieces come in
 * order, so the bytes in the buffer are final whenever the next is placed. */
uint8_t *place_piece(DeltaWindow *window, int64_t start, int64_t size)
{
	auto *stream = static_cast<NewFileStream *>(window->opaque);
	// Asked for at least once per step of new data: once the request's time limit
	// has passed, the apply stops here, before the host's hard limit would end the
	// process in mid-call; signal handlers and the progress callback run here too.
	if (host_poll()) {
		return nullptr;
	}
	host_watch_set_done(start + size);
	const auto wanted = static_cast<size_t>(size);
	if (stream->capacity - stream->filled < wanted && !write_out(stream)) {
		stream->write_failed = true;
		return nullptr;
	}
	uint8_t *room = stream->buffer + stream->filled;
	stream->filled += wanted;
	return room;
}

} // namespace

bool new_file_stream_open(NewFileStream *stream, const char *path, unsigned int old_mode, bool *bailed)
{
	*stream = NewFileStream{};
	stream->window = DeltaWindow{stream, place_piece};
	*bailed = false;
	if (!content_hash_begin(&stream->hasher)) {
		return false;
	}
	bool opened = false;
	const HostQuietOutcome quiet =
		host_quietly([&] { opened = output_open_replacement(&stream->file, path, old_mode); });
	if (opened && quiet != HOST_QUIET_CLEAN) {
		output_abandon(&stream->file, quiet == HOST_QUIET_BAILED);
		opened = false;
	}
	if (!opened) {
		*bailed = quiet == HOST_QUIET_BAILED;
		if (!*bailed) {
			content_hash_drop(&stream->hasher);
		}
		return false;
	}
	stream->buffer = static_cast<uint8_t *>(emalloc(kStreamBuffer));
	stream->capacity = kStreamBuffer;
	stream->open = true;
	return true;
}

size_t new_file_stream_buffer_size(void)
{
	return kStreamBuffer;
}

bool new_file_stream_finish(NewFileStream *stream, uint8_t hash[PATCH_HASH_SIZE])
{
	if (stream->write_failed || !write_out(stream)) {
		stream->write_failed = true;
		return false;
	}
	content_hash_end(&stream->hasher, hash);
	return true;
}

NewFileResult new_file_stream_commit(NewFileStream *stream)
{
	stream->open = false;
	content_hash_drop(&stream->hasher);
	efree(stream->buffer);
	stream->buffer = nullptr;
	NewFileResult result = NEW_FILE_NOT_WRITTEN;
	const HostQuietOutcome quiet = host_quietly([&] { result = output_commit(&stream->file); });
	if (quiet == HOST_QUIET_BAILED) {
		host_resume_bailout();
	}
	return quiet == HOST_QUIET_WARNED && result == NEW_FILE_WRITTEN ? NEW_FILE_NOT_WRITTEN : result;
}

void new_file_stream_abandon(NewFileStream *stream, bool bailing)
{
	if (!stream->open) {
		return;
	}
	stream->open = false;
	// A local replacement is removed without a call into the host.
	output_abandon(&stream->file, bailing);
	if (!bailing) {
		content_hash_drop(&stream->hasher);
		efree(stream->buffer);
	}
	stream->buffer = nullptr;
}
