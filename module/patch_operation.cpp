/* quorva_patch: rebuilds a new file from an old file and a patch file. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_quorva.h"

extern "C" {
#include "zend_exceptions.h"
}

#include <bzlib.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "bzip2_source.h"
#include "delta.h"
#include "diff_options.h"
#include "exception_classes.h"
#include "growing_string.h"
#include "host_files.h"
#include "new_file_stream.h"
#include "new_file_writer.h"
#include "patch_body.h"
#include "patch_trailer.h"
#include "patch_verdicts.h"

namespace {

/* The new data while the body is replayed: taken whole at once or grown as the body
 * delivers its bytes, as patch_new_data_whole and growing_capacity decide for every
 * form. */
struct NewData {
	DeltaOutput output;
	uint8_t *bytes;  // null until the first byte is placed
	size_t capacity; // bytes allocated at bytes
	int64_t size;    // the header's new size
};

/* DeltaOutput reserve over a NewData in output->opaque. */
uint8_t *reserve_new_data(DeltaOutput *output, int64_t size)
{
	auto *data = static_cast<NewData *>(output->opaque);
	// Asked for at least once per step of new data: once the request's time limit
	// has passed, the apply stops here, before the host's hard limit would end the
	// process in mid-call.
	if (host_poll()) {
		return nullptr;
	}
	host_watch_progress("patch", size, data->size);
	const auto wanted = static_cast<uint64_t>(size);
	if (wanted <= data->capacity) {
		return data->bytes;
	}
	const uint64_t capacity = growing_capacity(data->capacity, wanted, static_cast<uint64_t>(data->size));
#if SIZE_MAX < UINT64_MAX
	if (capacity > SIZE_MAX) {
		return nullptr;
	}
#endif
	auto *bytes = static_cast<uint8_t *>(host_realloc_fallible(data->bytes, static_cast<size_t>(capacity)));
	if (!bytes) {
		return nullptr;
	}
	data->bytes = bytes;
	data->capacity = static_cast<size_t>(capacity);
	return bytes;
}

/* Prepares data for a body of the given new size. Returns false when the host
 * refuses the whole buffer (see host_alloc_fallible). The sum size + 1 is taken
 * unsigned, where it cannot wrap for any size up to INT64_MAX; a size the host
 * cannot address is asked for as the largest request, which the host refuses
 * like any other that passes the memory limit. */
bool prepare_new_data(NewData *data, int64_t size)
{
	*data = NewData{{data, reserve_new_data}, nullptr, 0, size};
	if (!patch_new_data_whole(size)) {
		return true;
	}
	const uint64_t bytes = static_cast<uint64_t>(size) + 1;
#if SIZE_MAX < UINT64_MAX
	if (bytes > SIZE_MAX) {
		return host_alloc_fallible(SIZE_MAX) != nullptr;
	}
#endif
	data->bytes = static_cast<uint8_t *>(host_alloc_fallible(static_cast<size_t>(bytes)));
	data->capacity = data->bytes ? static_cast<size_t>(bytes) : 0;
	if (data->bytes) {
		host_prefer_large_pages(data->bytes, data->capacity);
	}
	return data->bytes != nullptr;
}

void release_new_data(NewData *data)
{
	if (data->bytes) {
		efree(data->bytes);
	}
}

/* The last bytes of the diff file, read before the body where its handle can seek,
 * so that a trailer that ends the file is known before any record is applied. */
struct PatchEnd {
	uint8_t bytes[PATCH_END_WINDOW];
	size_t count;         // bytes read from the end; 0 where the handle cannot seek
	int64_t start;        // where the trailer found among them begins
	PatchTrailer trailer; // with valid: an intact version 1 trailer for the header's size
	bool valid;           // that trailer stands right behind an end marker of the stream
};

/* What a quorva_patch call holds, from the diff file's opening to the new file's
 * commit: each step fills its part, and release_call gives back whatever is held
 * at any exit. It is one plain record and no destructor, since the host's fatal
 * errors leave by a long jump that skips destructors. */
struct PatchCall {
	const char *old_file;
	const char *new_file;
	const char *diff_file;
	php_stream *diff_stream; // null once closed
	FILE *diff_handle;       // the stdio handle of diff_stream, owned by it
	int64_t new_size;        // the header's
	PatchEnd *end;           // the diff file's last bytes; null until read
	zend_stat_t old_status;
	PatchBody body; // closed until opened
	zend_string *old_contents;
	NewData new_data; // valid once new_ready, unless streamed
	bool new_ready;
	DiffOptions options;
	NewFileStream stream; // with streamed: the new file written as the data come
	bool streamed;
	uint8_t new_hash[PATCH_HASH_SIZE]; // with streamed: the hash of what was written
};

/* Gives back everything the call holds, in the order the steps took it; what is
 * released is marked so, and a second call does nothing more. */
void release_call(PatchCall *call)
{
	patch_body_close(&call->body);
	if (call->diff_stream) {
		php_stream_close(call->diff_stream);
		call->diff_stream = nullptr;
	}
	if (call->new_ready) {
		if (call->streamed) {
			new_file_stream_abandon(&call->stream);
		} else {
			release_new_data(&call->new_data);
		}
		call->new_ready = false;
	}
	host_release_contents(call->old_contents);
	call->old_contents = nullptr;
	if (call->end) {
		efree(call->end);
		call->end = nullptr;
	}
}

/* Gives back what the host does not reclaim (libbz2's reader and its workers, a new
 * new file being written as the data come), then goes on with the host's fatal error: the host
 * closes the streams and frees the request's memory itself. */
ZEND_NORETURN void leave_by_bailout(PatchCall *call)
{
	patch_body_close(&call->body);
	if (call->new_ready && call->streamed) {
		new_file_stream_abandon(&call->stream, true);
	}
	if (call->end) {
		efree(call->end);
	}
	host_resume_bailout();
}

/* Replays the records into the new data and checks the end of the stream; throws
 * and returns -1 when either fails, but stays silent when the host refused memory
 * and ends the request with its own error. A stream wrapper behind the patch file
 * may run script code while the body is read, and so end the request with a fatal
 * error: the reader's memory comes from the process heap, which the host does not
 * reclaim, so it is given back here before the host's bailout goes on. */
int32_t apply_body(PatchCall *call, const uint8_t *old, int64_t old_size, NewData *data, PatchBody *body)
{
	int32_t outcome = -1;
	// A diff file behind another wrapper is read through the host's streams, which
	// must stay quiet there too; a warning of theirs fails the body.
	const HostQuietOutcome quiet = host_quietly([&] {
		outcome = call->streamed
					  ? bzip2_body_apply_windowed(old, old_size, call->new_size, &call->stream.window, &body->body)
					  : bzip2_body_apply(old, old_size, data->size, &data->output, &body->body);
	});
	if (quiet == HOST_QUIET_BAILED) {
		leave_by_bailout(call);
	}
	if (quiet == HOST_QUIET_WARNED) {
		outcome = -1;
	}
	if (outcome == 0 && call->streamed && !new_file_stream_finish(&call->stream, call->new_hash)) {
		outcome = -1;
	}
	if (outcome != 0 && !host_out_of_memory() && !host_timed_out()) {
		if (call->streamed && call->stream.write_failed) {
			quorva_throw("Failed to write to the new file \"%s\"", call->new_file);
		} else {
			quorva_throw("Failed to apply diff data");
		}
	}
	return outcome;
}

/* Reads the header from the diff file's handle in a quiet section: the bytes read,
 * or -1 when the host warned meanwhile (a stream behind another wrapper failing). */
int read_header(FILE *handle, uint8_t header[PATCH_HEADER_SIZE])
{
	size_t count = 0;
	const HostQuietOutcome quiet = host_quietly([&] { count = fread(header, 1, PATCH_HEADER_SIZE, handle); });
	if (quiet == HOST_QUIET_BAILED) {
		host_resume_bailout();
	}
	return quiet == HOST_QUIET_CLEAN ? static_cast<int>(count) : -1;
}

/* Reads what follows the end of the bzip2 stream, which the body has reached, to
 * the end of the diff file: the bytes libbz2 read past it, then the handle's next
 * ones, into tail. Returns false when reading them failed, the host warned
 * meanwhile or the time limit passed. */
bool read_tail(PatchCall *call, TailKeeper *tail)
{
	void *unused = nullptr;
	int unused_count = 0;
	const int error = bzip2_body_unused(&call->body.body, &unused, &unused_count);
	if (error != BZ_OK || unused_count < 0) {
		return false;
	}
	tail_keeper_add(tail, static_cast<const uint8_t *>(unused), static_cast<size_t>(unused_count));
	bool failed = false;
	const HostQuietOutcome quiet = host_quietly([&] {
		// A tail of any length is read, watching the time limit, since a trailer found
		// at its end counts only as the whole of it.
		while (!host_timed_out()) {
			const size_t got = fread(tail_keeper_room(tail), 1, TAIL_KEEPER_CHUNK, call->diff_handle);
			tail_keeper_took(tail, got);
			if (got < TAIL_KEEPER_CHUNK) {
				break;
			}
		}
		failed = ferror(call->diff_handle) != 0 || host_timed_out();
	});
	if (quiet == HOST_QUIET_BAILED) {
		leave_by_bailout(call);
	}
	return quiet == HOST_QUIET_CLEAN && !failed;
}

#ifdef PHP_WIN32
#define quorva_fseek _fseeki64
#define quorva_ftell _ftelli64
#else
#define quorva_fseek fseeko
#define quorva_ftell ftello
#endif

/* Reads the end of the diff file into end and looks for a trailer there, then puts
 * the handle back right behind the header, in a quiet section. A handle that cannot
 * seek leaves end empty: its trailer is then only checked behind the stream.
 * Returns false when the handle could not be put back. */
bool read_end(FILE *handle, int64_t new_size, PatchEnd *end)
{
	end->count = 0;
	end->valid = false;
	bool back = true;
	const HostQuietOutcome quiet = host_quietly([&] {
		if (quorva_fseek(handle, 0, SEEK_END) != 0) {
			clearerr(handle);
			return;
		}
		const int64_t size = quorva_ftell(handle);
		const int64_t wanted =
			size - PATCH_HEADER_SIZE < PATCH_END_WINDOW ? size - PATCH_HEADER_SIZE : PATCH_END_WINDOW;
		if (wanted > 0 && quorva_fseek(handle, -wanted, SEEK_END) == 0) {
			end->count = fread(end->bytes, 1, static_cast<size_t>(wanted), handle);
		}
		clearerr(handle);
		back = quorva_fseek(handle, PATCH_HEADER_SIZE, SEEK_SET) == 0;
	});
	if (quiet == HOST_QUIET_BAILED) {
		host_resume_bailout();
	}
	if (quiet == HOST_QUIET_WARNED) {
		end->count = 0; // what was read may be incomplete; the check behind the stream stays
	}
	end->valid = end->count > 0 && patch_trailer_before_body(end->bytes, static_cast<int64_t>(end->count), new_size,
									   &end->trailer, &end->start) == PATCH_TAIL_VALID;
	return back;
}

/* Checks the trailer, if the patch has one, against the old data and the data
 * rebuilt from it; throws and returns false when they do not agree with it. */
bool check_trailer(PatchCall *call)
{
	const zend_string *old_contents = call->old_contents;
	const NewData *data = &call->new_data;
	const PatchEnd *end = call->end;
	auto *tail = static_cast<TailKeeper *>(emalloc(sizeof(TailKeeper)));
	tail_keeper_start(tail);
	if (!read_tail(call, tail)) {
		efree(tail);
		if (!host_timed_out()) {
			quorva_throw("Failed to read data from the diff file");
		}
		return false;
	}
	static const uint8_t no_bytes[1] = {0};
	// The old data was compared already with a trailer found at the end; when that is
	// the very trailer behind the stream, it is not hashed again.
	const uint8_t *checked = end->valid ? end->bytes + end->start : nullptr;
	const int64_t checked_count = end->valid ? static_cast<int64_t>(end->count) - end->start : 0;
	const uint8_t *new_bytes = !call->streamed && data->bytes ? data->bytes : no_bytes;
	const TrailerVerdict verdict = trailer_check(tail_keeper_last(tail, tail->count), tail->count,
		host_contents_bytes(old_contents), host_contents_size(old_contents), new_bytes, call->new_size, checked,
		checked_count, call->streamed ? call->new_hash : nullptr);
	efree(tail);
	return throw_trailer_verdict(
		verdict, PATCH_FORM_FILE, call->options.require_trailer, call->old_file, call->diff_file);
}

/* write_new_file in a quiet section: a new file behind another wrapper is written
 * through the host's streams, and what they would warn about fails the write. */
NewFileResult write_quietly(const char *path, const uint8_t *data, size_t size, unsigned int mode)
{
	NewFileResult result = NEW_FILE_NOT_WRITTEN;
	const HostQuietOutcome quiet = host_quietly([&] { result = write_new_file(path, data, size, mode); });
	if (quiet == HOST_QUIET_BAILED) {
		host_resume_bailout();
	}
	if (quiet == HOST_QUIET_WARNED && result == NEW_FILE_WRITTEN) {
		return NEW_FILE_NOT_WRITTEN;
	}
	return result;
}

/* Opens the new file to be written as the body is replayed, where it is replaced
 * whole and the new data are large enough to gain from it; the call then holds
 * only a window of them, whatever their size. Anything else leaves the data to be
 * built in memory. */
bool open_stream(PatchCall *call, HostGuard *guard)
{
	if (call->new_size < NEW_FILE_STREAM_FROM) {
		return false;
	}
	bool bailed = false;
	const bool opened = new_file_stream_open(&call->stream, call->new_file, call->old_status.st_mode, &bailed);
	if (bailed) {
		// Raised again by the guarded section around this call, once the workers
		// reading ahead have stopped.
		guard->bailed = true;
	}
	return opened;
}

/* Opens the diff file and reads its header; throws and returns false when either
 * fails. The header is read from the stdio handle and not through the stream, so
 * that the bzip2 reader attached to the same handle starts right behind it. */
bool open_diff_file(PatchCall *call)
{
	call->diff_stream = host_open_quiet(call->diff_file, "rb");
	if (!call->diff_stream) {
		quorva_throw("Cannot open diff file \"%s\" in read mode", call->diff_file);
		return false;
	}
	if (php_stream_cast(call->diff_stream, PHP_STREAM_AS_STDIO, reinterpret_cast<void **>(&call->diff_handle), 0) !=
		SUCCESS) {
		quorva_throw("Cannot open diff file \"%s\" in read mode", call->diff_file);
		return false;
	}
	uint8_t header[PATCH_HEADER_SIZE];
	const int header_read = read_header(call->diff_handle, header);
	if (header_read != PATCH_HEADER_SIZE) {
		if (header_read >= 0 && feof(call->diff_handle)) {
			throw_header_verdict(PATCH_HEADER_MISSING, PATCH_FORM_FILE);
		} else {
			quorva_throw("Failed to read data from the diff file");
		}
		return false;
	}
	const int32_t header_result = patch_header_read(header, &call->new_size);
	if (header_result != PATCH_HEADER_VALID) {
		throw_header_verdict(header_result, PATCH_FORM_FILE);
		return false;
	}
	host_watch_progress("patch", 0, call->new_size);
	return true;
}

/* Reads the diff file's end and the old file, checks the old file against a
 * trailer found at the end, and takes the new data's buffer; throws and returns
 * false when any of it fails, but stays silent when the host refused memory and
 * ends the request with its own error. */
bool read_old(PatchCall *call)
{
	// A trailer at the end of the file is read now, so that the old file is checked
	// before the body is decompressed.
	call->end = static_cast<PatchEnd *>(emalloc(sizeof(PatchEnd)));
	if (!read_end(call->diff_handle, call->new_size, call->end)) {
		quorva_throw("Failed to read data from the diff file");
		return false;
	}
	if (!host_stat_local(call->old_file, &call->old_status)) {
		quorva_throw("Failed to stat the old file \"%s\"", call->old_file);
		return false;
	}
	// The reader is attached before the old file is read, so that a worker can
	// decompress the body meanwhile; a reader that is not created is reported only
	// after the old file has been read, as the old file's own failures come first.
	int bz_error = BZ_OK;
	patch_body_open(&call->body, call->diff_handle, &bz_error);
	bool old_read = false;
	bool old_agrees = false;
	// A fatal error while the old file is read (its wrapper's script, the memory
	// limit) is raised again only once the worker reading ahead has stopped.
	HostGuard guard = {false};
	host_guarded(&guard, [&] {
		patch_body_start_workers(&call->body, call->diff_stream, call->diff_handle,
			static_cast<int64_t>(call->old_status.st_size), call->new_size, call->options.threads);
		old_read = host_read_whole(call->old_file, &call->old_contents);
		// The size comes from the patch file, so it may be anything: the host's own
		// memory-limit error answers a size it will not give, as it would for a script.
		old_agrees = !old_read || !call->end->valid ||
					 trailer_old_agrees(&call->end->trailer, host_contents_bytes(call->old_contents),
						 host_contents_size(call->old_contents));
		if (old_read && old_agrees) {
			call->streamed = open_stream(call, &guard);
			call->new_ready = call->streamed || prepare_new_data(&call->new_data, call->new_size);
		}
	});
	if (guard.bailed) {
		leave_by_bailout(call);
	}
	if (!old_read) {
		// The memory limit refused the old file's contents: the host's error ends
		// the request.
		if (!host_out_of_memory()) {
			quorva_throw("Failed to open the old file \"%s\"", call->old_file);
		}
		return false;
	}
	if (!old_agrees) {
		throw_trailer_verdict(TRAILER_OLD_DIFFERS, PATCH_FORM_FILE, false, call->old_file, call->diff_file);
		return false;
	}
	if (!call->new_ready) {
		return false; // the host's memory error ends the request
	}
	if (!call->body.opened) {
		quorva_throw("Failed to read data from the diff file (bz2err=%d)", bz_error);
		return false;
	}
	return true;
}

/* Replays the body into the new data and checks them whole against the sizes and
 * hashes the patch carries, before anything is written; then closes the diff file.
 * Throws and returns false when either fails, silently where the host refused
 * memory or the time limit has passed. */
bool apply(PatchCall *call)
{
	int32_t applied = apply_body(call, host_contents_bytes(call->old_contents), host_contents_size(call->old_contents),
		&call->new_data, &call->body);
	if (applied == 0 && !host_out_of_memory() && !check_trailer(call)) {
		applied = -1;
	}
	patch_body_close(&call->body);
	php_stream_close(call->diff_stream);
	call->diff_stream = nullptr;
	// Nothing touches the new file while the host has a memory error pending (the
	// old file's reading may have passed the limit) or the time limit has passed:
	// the request is ending.
	return applied == 0 && !host_out_of_memory() && !host_timed_out();
}

/* Writes the new file, or completes the one written as the data came; throws when
 * that fails. */
void commit(PatchCall *call)
{
	static const uint8_t no_bytes[1] = {0};
	NewData *data = &call->new_data;
	NewFileResult written;
	if (call->streamed) {
		written = new_file_stream_commit(&call->stream);
	} else {
		const uint8_t *new_bytes = data->bytes ? data->bytes : no_bytes;
		written =
			write_quietly(call->new_file, new_bytes, static_cast<size_t>(call->new_size), call->old_status.st_mode);
	}
	switch (written) {
		case NEW_FILE_NOT_CREATED:
			quorva_throw("Failed to create the new file \"%s\"", call->new_file);
			break;
		case NEW_FILE_NOT_WRITTEN:
			quorva_throw("Failed to write to the new file \"%s\"", call->new_file);
			break;
		case NEW_FILE_WRITTEN:
			break;
	}
}

} // namespace

PHP_FUNCTION(quorva_patch)
{
	PatchCall call = {};
	size_t old_file_len;
	size_t new_file_len;
	size_t diff_file_len;
	char *old_file;
	char *new_file;
	char *diff_file;
	HashTable *options = nullptr;

	ZEND_PARSE_PARAMETERS_START(3, 4)
		Z_PARAM_PATH(old_file, old_file_len)
		Z_PARAM_PATH(new_file, new_file_len)
		Z_PARAM_PATH(diff_file, diff_file_len)
		Z_PARAM_OPTIONAL
		Z_PARAM_ARRAY_HT(options)
	ZEND_PARSE_PARAMETERS_END();

	// Argument errors come before any file is touched.
	if (options && !diff_options_read(options, 4, &call.options, kPatchOptionKeys)) {
		RETURN_THROWS();
	}
	HostWatch watch;
	if (!host_watch_begin(&watch, call.options.progress, 4)) {
		RETURN_THROWS();
	}

	call.old_file = old_file;
	call.new_file = new_file;
	call.diff_file = diff_file;
	if (open_diff_file(&call) && read_old(&call) && apply(&call)) {
		commit(&call);
	}
	release_call(&call);
	const bool stopped = host_timed_out();
	host_watch_end(&watch);
	if (stopped && !host_out_of_memory()) {
		host_end_stopped();
	}
}
