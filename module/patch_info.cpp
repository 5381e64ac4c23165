/* quorva_patch_info: what a patch file says of itself, read from its header and its
 * trailer without applying anything. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_quorva.h"

extern "C" {
#include "zend_exceptions.h"
#include "ext/hash/php_hash.h"
}

#include <string.h>

#include "content_hash.h"
#include "delta.h"
#include "exception_classes.h"
#include "host_files.h"

namespace {

/* The bytes a trailer can occupy, kept from the end of what has been read. */
constexpr size_t kKept = PATCH_TRAILER_MAX_SIZE;
constexpr size_t kChunk = 64 * 1024;

struct FileRead {
	uint8_t header[PATCH_HEADER_SIZE];
	size_t header_count;          // header bytes read: fewer than 24 only at the end
	uint8_t kept[kKept + kChunk]; // the last bytes read behind the header, oldest first
	size_t kept_count;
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

/* Reads the header, then the rest of the stream to its end, keeping its last kKept
 * bytes, in a quiet section. Returns false when reading failed or the host warned. */
bool read_file(php_stream *stream, FileRead *file)
{
	bool failed = false;
	const HostQuietOutcome quiet = host_quietly([&] {
		const ssize_t header = read_fully(stream, file->header, PATCH_HEADER_SIZE);
		failed = header < 0;
		file->header_count = header < 0 ? 0 : static_cast<size_t>(header);
		while (!failed && file->header_count == PATCH_HEADER_SIZE) {
			const ssize_t got = read_fully(stream, file->kept + file->kept_count, kChunk);
			if (got <= 0) {
				failed = got < 0;
				break;
			}
			file->kept_count += static_cast<size_t>(got);
			if (file->kept_count > kKept) {
				memmove(file->kept, file->kept + (file->kept_count - kKept), kKept);
				file->kept_count = kKept;
			}
		}
	});
	if (quiet == HOST_QUIET_BAILED) {
		host_resume_bailout();
	}
	return quiet == HOST_QUIET_CLEAN && !failed;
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
	// The whole file is read, since a stream behind another wrapper may not seek; the
	// body is passed over, not decompressed.
	auto *file = static_cast<FileRead *>(emalloc(sizeof(FileRead)));
	file->header_count = 0;
	file->kept_count = 0;
	const bool read = read_file(stream, file);
	php_stream_close(stream);
	const char *failure = nullptr;
	int64_t new_size = 0;
	PatchTrailer trailer;
	int32_t found = PATCH_TRAILER_NONE;
	if (!read) {
		failure = "Failed to read data from the diff file";
	} else if (file->header_count < PATCH_HEADER_SIZE) {
		failure = "The diff file is corrupted (missing header information)";
	} else {
		const int32_t header = patch_header_read(file->header, &new_size);
		if (header == PATCH_HEADER_BAD_MAGIC) {
			failure = "The diff file is corrupted (invalid header information)";
		} else if (header == PATCH_HEADER_BAD_SIZE) {
			failure = "The diff file is corrupted (invalid length information)";
		} else {
			int64_t start = 0;
			found = patch_trailer_find_at_end(file->kept, static_cast<int64_t>(file->kept_count), &start, &trailer);
			if (found == PATCH_TRAILER_DAMAGED || (found == PATCH_TRAILER_VALID && trailer.new_size != new_size)) {
				failure = "The diff file is corrupted (invalid trailer information)";
			}
		}
	}
	efree(file);
	if (failure) {
		quorva_throw_fixed(failure);
		RETURN_THROWS();
	}
	array_init(return_value);
	add_assoc_long(return_value, "new_size", static_cast<zend_long>(new_size));
	if (found == PATCH_TRAILER_VALID) {
		add_assoc_long(return_value, "old_size", static_cast<zend_long>(trailer.old_size));
		add_assoc_string(return_value, "hash_algorithm", CONTENT_HASH_NAME);
		add_hash(return_value, "old_hash", trailer.old_hash);
		add_hash(return_value, "new_hash", trailer.new_hash);
	}
}
