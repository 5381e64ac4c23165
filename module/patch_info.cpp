/* quorva_patch_info: what a patch file says of itself, read from its header and its
 * trailer without applying anything. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_quorva.h"

extern "C" {
#include "ext/hash/php_hash.h"
#include "zend_exceptions.h"
}

#include <string.h>

#include "content_hash.h"
#include "delta.h"
#include "exception_classes.h"
#include "host_files.h"
#include "host_quiet.h"
#include "patch_trailer.h"
#include "patch_verdicts.h"

namespace {

/* What quorva_patch_info reads of the diff file: the header, then the body and what
 * follows it passed over once, to find where the stream ends and to keep the last
 * bytes, in which a trailer lies. */
struct FileRead {
	uint8_t header[PATCH_HEADER_SIZE];
	size_t header_count; // fewer than 24 only at the end
	PatchStreamEnd stream_end;
	TailKeeper last; // the last bytes behind the header, and their count
};

/* Reads into destination up to length bytes, fewer only at the end; -1 on failure. */
ssize_t read_fully(php_stream *stream, uint8_t *destination, size_t length)
{
	size_t done = 0;
	while (done < length) {
		const ssize_t got = php_stream_read(stream, reinterpret_cast<char *>(destination + done), length - done);
		if (got < 0) {
			return -1;
		}
		if (got == 0) {
			break; // php_stream_read gives 0 only at the end
		}
		done += static_cast<size_t>(got);
	}
	return static_cast<ssize_t>(done);
}

/* Runs read() in a quiet section; false when it failed or the host warned. */
template <typename Read> bool read_quietly(Read &&read)
{
	bool failed = false;
	const HostQuietOutcome quiet = host_quietly([&] { failed = !read(); });
	if (quiet == HOST_QUIET_BAILED) {
		host_resume_bailout();
	}
	return quiet == HOST_QUIET_CLEAN && !failed;
}

/* Reads the header; false when reading failed. */
bool read_header(php_stream *stream, FileRead *file)
{
	return read_quietly([&] {
		const ssize_t got = read_fully(stream, file->header, PATCH_HEADER_SIZE);
		file->header_count = got < 0 ? 0 : static_cast<size_t>(got);
		return got >= 0;
	});
}

/* Reads the rest of the stream to its end, or until the time limit has passed,
 * which a stream without end (a device, a pipe) meets; false when reading failed. */
bool read_rest(php_stream *stream, FileRead *file)
{
	return read_quietly([&] {
		while (!host_timed_out()) {
			uint8_t *room = tail_keeper_room(&file->last);
			const ssize_t got = read_fully(stream, room, TAIL_KEEPER_CHUNK);
			if (got <= 0) {
				return got == 0;
			}
			patch_stream_end_feed(&file->stream_end, room, got);
			tail_keeper_took(&file->last, static_cast<size_t>(got));
		}
		return true;
	});
}

void add_hash(zval *array, const char *key, const uint8_t hash[PATCH_HASH_SIZE])
{
	char hex[2 * PATCH_HASH_SIZE + 1];
	php_hash_bin2hex(hex, hash, PATCH_HASH_SIZE);
	hex[2 * PATCH_HASH_SIZE] = '\0';
	add_assoc_stringl(array, key, hex, 2 * PATCH_HASH_SIZE);
}

} // namespace

PHP_FUNCTION(quorva_patch_info)
{
	char *diff_file;
	size_t diff_file_len;

	ZEND_PARSE_PARAMETERS_START(1, 1)
		Z_PARAM_PATH(diff_file, diff_file_len)
	ZEND_PARSE_PARAMETERS_END();

	php_stream *stream = host_open_quiet(diff_file, "rb");
	if (!stream) {
		quorva_throw("Cannot open diff file \"%s\" in read mode", diff_file);
		RETURN_THROWS();
	}
	// The header is checked first; then the whole file is read, since a stream behind
	// another wrapper may not seek. The body is passed over, not decompressed.
	auto *file = static_cast<FileRead *>(emalloc(sizeof(FileRead)));
	file->header_count = 0;
	patch_stream_end_start(&file->stream_end);
	tail_keeper_start(&file->last);
	const char *failure = nullptr;
	int32_t header = PATCH_HEADER_VALID;
	int64_t new_size = 0;
	PatchTrailer trailer;
	int32_t found = PATCH_TAIL_NONE;
	if (!read_header(stream, file)) {
		failure = "Failed to read data from the diff file";
	} else if (file->header_count < PATCH_HEADER_SIZE) {
		header = PATCH_HEADER_MISSING;
	} else if ((header = patch_header_read(file->header, &new_size)) != PATCH_HEADER_VALID) {
		// Refused before anything behind the header is read: a stream without end,
		// such as a device or a pipe, ends the call at once.
	} else if (!read_rest(stream, file)) {
		failure = "Failed to read data from the diff file";
	} else if (!host_timed_out()) {
		// The tail is what follows the stream's end as found here, which is where the
		// apply finds it for every stream a writer makes; what the tail then holds is
		// judged by the apply's own rule.
		const int64_t stream_end = patch_stream_end_at(&file->stream_end);
		if (stream_end < 0) {
			failure = "The diff file is corrupted (missing end of the compressed data)";
		} else {
			const int64_t tail_count = file->last.count - stream_end;
			found = patch_tail_classify(tail_keeper_last(&file->last, tail_count), tail_count, new_size, &trailer);
			if (found == PATCH_TAIL_DAMAGED) {
				failure = "The diff file is corrupted (invalid trailer information)";
			}
		}
	}
	php_stream_close(stream);
	efree(file);
	if (host_timed_out() && !host_out_of_memory()) {
		host_end_stopped();
	}
	if (header != PATCH_HEADER_VALID) {
		throw_header_verdict(header, PATCH_FORM_FILE);
		RETURN_THROWS();
	}
	if (failure) {
		quorva_throw_fixed(failure);
		RETURN_THROWS();
	}
	array_init(return_value);
	add_assoc_long(return_value, "new_size", static_cast<zend_long>(new_size));
	if (found == PATCH_TAIL_VALID) {
		add_assoc_long(return_value, "old_size", static_cast<zend_long>(trailer.old_size));
		add_assoc_string(return_value, "hash_algorithm", CONTENT_HASH_NAME);
		add_hash(return_value, "old_hash", trailer.old_hash);
		add_hash(return_value, "new_hash", trailer.new_hash);
	}
}
