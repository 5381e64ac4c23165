/* The memory estimates and the functions that give them; see memory_estimate.h. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "memory_estimate.h"

#include "php_quorva.h"

#include "body_compressor.h"
#include "bzip2_parallel_reader.h"
#include "bzip2_source.h"
#include "delta.h"
#include "diff_options.h"
#include "new_file_stream.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Room for what every call holds beside its data and blocks: the host's own
// structures for the call, the stream buffers, the output's records, the
// allocator's rounding of the large blocks.
constexpr uint64_t kCallSlack = 4 * kMiB;

// The most a patch of new_size bytes of new data takes: bzip2 grows data that does
// not compress by under 1 %, the records' control words add a few bytes in each
// block, and the header and the trailer are fixed.
uint64_t patch_size_most(int64_t new_size)
{
	const uint64_t size = static_cast<uint64_t>(new_size);
	return size + size / 64 + 64 * 1024;
}

} // namespace

uint64_t diff_memory_estimate(int64_t old_size, int64_t new_size, int32_t threads)
{
	// The file form holds copies of both inputs; the string form holds none but grows
	// the returned patch by doubling, so that while a block moves the old and the new
	// one are both held: at most three times its size.
	const uint64_t inputs = static_cast<uint64_t>(old_size) + static_cast<uint64_t>(new_size);
	const uint64_t patch = 3 * patch_size_most(new_size);
	const uint64_t held = inputs > patch ? inputs : patch;
	const uint64_t compressor = body_compressor_memory_size(body_compressor_threads_for(new_size, threads));
	return held + delta_create_memory_most(old_size, new_size) + compressor + kCallSlack;
}

uint64_t patch_memory_estimate(int64_t old_size, int64_t new_size)
{
	// Without room for workers the reading thread decodes the blocks itself, with the
	// block decoder's memory where that fits, and reads ahead with less otherwise. The
	// file form streams a large new file through a buffer of its own; the string form
	// holds the new data whole.
	return static_cast<uint64_t>(old_size) + static_cast<uint64_t>(new_size) + bzip2_parallel_memory_size(0) +
		   new_file_stream_buffer_size() + kCallSlack;
}

namespace {

// The result as a PHP int, which holds any estimate a 64-bit size can give short of
// its last bits.
zend_long as_long(uint64_t bytes)
{
	return bytes > static_cast<uint64_t>(ZEND_LONG_MAX) ? ZEND_LONG_MAX : static_cast<zend_long>(bytes);
}

bool sizes_valid(zend_long old_size, zend_long new_size)
{
	if (old_size < 0) {
		zend_argument_value_error(1, "must be greater than or equal to 0");
		return false;
	}
	if (new_size < 0) {
		zend_argument_value_error(2, "must be greater than or equal to 0");
		return false;
	}
	return true;
}

} // namespace

PHP_FUNCTION(quorva_diff_memory)
{
	zend_long old_size;
	zend_long new_size;
	HashTable *options = nullptr;

	ZEND_PARSE_PARAMETERS_START(2, 3)
		Z_PARAM_LONG(old_size)
		Z_PARAM_LONG(new_size)
		Z_PARAM_OPTIONAL
		Z_PARAM_ARRAY_HT(options)
	ZEND_PARSE_PARAMETERS_END();

	if (!sizes_valid(old_size, new_size)) {
		RETURN_THROWS();
	}
	DiffOptions read;
	if (options && !diff_options_read(options, 3, &read)) {
		RETURN_THROWS();
	}
	RETURN_LONG(as_long(diff_memory_estimate(old_size, new_size, read.threads)));
}

PHP_FUNCTION(quorva_patch_memory)
{
	zend_long old_size;
	zend_long new_size;

	ZEND_PARSE_PARAMETERS_START(2, 2)
		Z_PARAM_LONG(old_size)
		Z_PARAM_LONG(new_size)
	ZEND_PARSE_PARAMETERS_END();

	if (!sizes_valid(old_size, new_size)) {
		RETURN_THROWS();
	}
	RETURN_LONG(as_long(patch_memory_estimate(old_size, new_size)));
}
