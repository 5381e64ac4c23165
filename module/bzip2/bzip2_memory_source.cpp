/* Reading a patch body from memory through libbz2; see bzip2_memory_source.h. */
#include "bzip2_memory_source.h"

#include <string.h>

namespace {

// libbz2 counts its input in unsigned int; longer memory is handed over in pieces.
constexpr size_t kInputPiece = size_t{1} << 30;

void refill(Bzip2Memory *body)
{
	if (body->stream.avail_in == 0) {
		const auto *next = reinterpret_cast<const uint8_t *>(body->stream.next_in);
		const size_t left = static_cast<size_t>(body->end - next);
		body->stream.avail_in = static_cast<unsigned int>(left < kInputPiece ? left : kInputPiece);
	}
}

// Decompresses exactly length bytes to destination, or fewer when the stream ends or
// fails first; the count delivered.
size_t decompress(Bzip2Memory *body, uint8_t *destination, size_t length, bool *failed)
{
	body->stream.next_out = reinterpret_cast<char *>(destination);
	body->stream.avail_out = static_cast<unsigned int>(length);
	while (body->stream.avail_out > 0 && !body->ended) {
		refill(body);
		const unsigned int in_before = body->stream.avail_in;
		const unsigned int out_before = body->stream.avail_out;
		const int result = BZ2_bzDecompress(&body->stream);
		if (result == BZ_STREAM_END) {
			body->ended = true;
		} else if (result != BZ_OK || (body->stream.avail_in == in_before && body->stream.avail_out == out_before)) {
			// A damaged stream, or one that stops short of its end: no input is left
			// and libbz2 makes no progress.
			*failed = true;
			break;
		}
	}
	return length - body->stream.avail_out;
}

// BZ2_bzRead's contract over the workers' reading.
int read_parallel(Bzip2Memory *body, uint8_t *destination, int length, int *error)
{
	if (body->parallel_ended) {
		*error = BZ_STREAM_END;
		return 0;
	}
	const int count = bzip2_parallel_read(body->parallel, destination, length, error);
	if (*error == BZ_STREAM_END) {
		body->parallel_ended = true;
	}
	return count;
}

int32_t read_body(DeltaSource *source, uint8_t *destination, int32_t length)
{
	if (length == 0) {
		return 0;
	}
	auto *body = static_cast<Bzip2Memory *>(source->opaque);
	if (body->parallel) {
		// After the stream's end nothing more comes, as without workers.
		const bool was_ended = body->parallel_ended;
		int error = BZ_OK;
		const int count = read_parallel(body, destination, length, &error);
		return !was_ended && count == length && (error == BZ_OK || error == BZ_STREAM_END) ? 0 : -1;
	}
	bool failed = false;
	const size_t count = decompress(body, destination, static_cast<size_t>(length), &failed);
	return !failed && count == static_cast<size_t>(length) ? 0 : -1;
}

// The workers' input: the memory itself, and this decompressor as the sequential
// reading, untouched until the reading falls back to it.
size_t input_read(void *opaque, uint8_t *destination, size_t length)
{
	auto *body = static_cast<Bzip2Memory *>(opaque);
	const size_t left = static_cast<size_t>(body->end - body->start) - body->given;
	const size_t count = length < left ? length : left;
	memcpy(destination, body->start + body->given, count);
	body->given += count;
	return count;
}

bool input_restart(void *)
{
	return true;
}

int input_read_sequential(void *opaque, uint8_t *destination, int length, int *error)
{
	auto *body = static_cast<Bzip2Memory *>(opaque);
	bool failed = false;
	const size_t count = decompress(body, destination, static_cast<size_t>(length), &failed);
	*error = failed ? BZ_DATA_ERROR : body->ended ? BZ_STREAM_END : BZ_OK;
	return failed ? 0 : static_cast<int>(count);
}

int input_unused_sequential(void *opaque, void **unused, int *count)
{
	size_t left = 0;
	*unused = const_cast<uint8_t *>(bzip2_memory_rest(static_cast<Bzip2Memory *>(opaque), &left));
	*count = left < INT32_MAX ? static_cast<int>(left) : INT32_MAX;
	return BZ_OK;
}

} // namespace

int bzip2_memory_open(Bzip2Memory *body, const uint8_t *bytes, size_t size)
{
	memset(body, 0, sizeof *body);
	// Decompressed in the library's normal, faster mode, as the stdio reading is.
	const int result = BZ2_bzDecompressInit(&body->stream, 0, 0);
	if (result != BZ_OK) {
		return result;
	}
	body->stream.next_in = const_cast<char *>(reinterpret_cast<const char *>(bytes));
	body->stream.avail_in = 0;
	body->start = bytes;
	body->end = bytes + size;
	body->ended = false;
	body->parallel = nullptr;
	body->given = 0;
	body->parallel_ended = false;
	return BZ_OK;
}

bool bzip2_memory_start_workers(Bzip2Memory *body, int threads, void *memory, Bzip2Stop stop)
{
	const Bzip2ParallelInput input = {body, input_read, input_restart, input_read_sequential, input_unused_sequential};
	body->parallel = bzip2_parallel_start_input(input, threads, memory, stop);
	return body->parallel != nullptr;
}

int32_t bzip2_memory_apply(
	const uint8_t *old, int64_t old_size, int64_t new_size, DeltaOutput *output, Bzip2Memory *body)
{
	DeltaSource source = {body, read_body};
	if (delta_apply_growing(old, old_size, new_size, output, &source) != 0) {
		return -1;
	}
	// One byte more than the records needed: the stream must end instead.
	uint8_t surplus;
	if (body->parallel) {
		int error = BZ_OK;
		const int count = read_parallel(body, &surplus, 1, &error);
		return count == 0 && body->parallel_ended ? 0 : -1;
	}
	bool failed = false;
	const size_t count = decompress(body, &surplus, 1, &failed);
	return !failed && count == 0 && body->ended ? 0 : -1;
}

const uint8_t *bzip2_memory_rest(const Bzip2Memory *body, size_t *count)
{
	if (body->parallel && !bzip2_parallel_fell_back(body->parallel)) {
		// The workers' reading has taken given bytes, of which the last unused ones
		// lie behind the stream.
		void *unused = nullptr;
		int unused_count = 0;
		const size_t behind = bzip2_parallel_unused(body->parallel, &unused, &unused_count) == BZ_OK &&
									  unused_count >= 0 && static_cast<size_t>(unused_count) <= body->given
								  ? static_cast<size_t>(unused_count)
								  : 0;
		const uint8_t *rest = body->start + body->given - behind;
		*count = static_cast<size_t>(body->end - rest);
		return rest;
	}
	const auto *next = reinterpret_cast<const uint8_t *>(body->stream.next_in);
	*count = static_cast<size_t>(body->end - next);
	return next;
}

void bzip2_memory_close(Bzip2Memory *body)
{
	if (body->parallel) {
		bzip2_parallel_stop(body->parallel);
		body->parallel = nullptr;
	}
	BZ2_bzDecompressEnd(&body->stream);
}
