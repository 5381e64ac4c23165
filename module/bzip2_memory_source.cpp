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

int32_t read_body(DeltaSource *source, uint8_t *destination, int32_t length)
{
	if (length == 0) {
		return 0;
	}
	auto *body = static_cast<Bzip2Memory *>(source->opaque);
	bool failed = false;
	const size_t count = decompress(body, destination, static_cast<size_t>(length), &failed);
	return !failed && count == static_cast<size_t>(length) ? 0 : -1;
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
	body->end = bytes + size;
	body->ended = false;
	return BZ_OK;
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
	bool failed = false;
	const size_t count = decompress(body, &surplus, 1, &failed);
	return !failed && count == 0 && body->ended ? 0 : -1;
}

const uint8_t *bzip2_memory_rest(const Bzip2Memory *body, size_t *count)
{
	const auto *next = reinterpret_cast<const uint8_t *>(body->stream.next_in);
	*count = static_cast<size_t>(body->end - next);
	return next;
}

void bzip2_memory_close(Bzip2Memory *body)
{
	BZ2_bzDecompressEnd(&body->stream);
}
