/* Single bzip2 blocks through libbz2; see bzip2_blocks.h. */
#include "bzip2_blocks.h"

#include <bzlib.h>
#include <stdlib.h>
#include <string.h>

namespace bzip2_blocks {

// Gathers the bytes that the bits touch, drops those behind them by the shift and those before
// them by the mask. For bit 13 and count 6, total is 11: two bytes from byte 1 on, shifted right
// by 5. As value holds eight bytes, bit % 8 + count must not exceed 64.
uint64_t read_bits(const uint8_t *bytes, uint64_t bit, int count)
{
	const uint8_t *p = bytes + bit / 8;
	const int total = int(bit % 8) + count;
	const int n = (total + 7) / 8;
	uint64_t value = 0;
	for (int i = 0; i < n; ++i) {
		value = value << 8 | p[i];
	}
	value >>= n * 8 - total;
	return count == 64 ? value : value & ((uint64_t{1} << count) - 1);
}

// ---- joining ------------------------------------------------------------------------

namespace {

void write_out(BitJoiner *j)
{
	// A failure sticks: later bytes are dropped, yet used still returns to 0, so the joiner's
	// loops go on without a check of their own and failed tells the outcome.
	if (j->used > 0 && !j->failed && j->output.write(j->output.opaque, j->buffer, j->used) != 0) {
		j->failed = true;
	}
	j->used = 0;
}

} // namespace

void joiner_init(BitJoiner *joiner, BodyOutput output, uint8_t *buffer, size_t capacity)
{
	*joiner = BitJoiner{output, buffer, capacity, 0, 0, 0, false};
}

// Takes 0 to 32 bits, the lowest of value. Fewer than 8 bits are pending between calls, so bits
// holds at most 39. With 101 pending, the seven bits 1100110 give the byte 10111001 and leave 10.
void joiner_put(BitJoiner *j, uint32_t value, int count)
{
	uint64_t bits = uint64_t{j->pending} << count | (count == 32 ? value : value & ((1u << count) - 1));
	int have = j->pending_bits + count;
	while (have >= 8) {
		have -= 8;
		j->buffer[j->used++] = static_cast<uint8_t>(bits >> have);
		// Emptying a full buffer at once keeps used below capacity between calls, so the next byte
		// has room; capacity must be at least 1.
		if (j->used == j->capacity) {
			write_out(j);
		}
	}
	j->pending = static_cast<uint32_t>(bits & ((uint64_t{1} << have) - 1));
	j->pending_bits = have;
}

void joiner_put_bits(BitJoiner *j, const uint8_t *bytes, uint64_t count)
{
	size_t whole = static_cast<size_t>(count / 8);
	// Whole bytes leave the number of pending bits as it was, so one shift serves the entire loop.
	// With 101 pending, the byte 11110000 goes out as 10111110 and carries 000.
	const int shift = j->pending_bits;
	uint32_t carry = j->pending;
	while (whole > 0) {
		const size_t n = whole < j->capacity - j->used ? whole : j->capacity - j->used;
		uint8_t *to = j->buffer + j->used;
		if (shift == 0) {
			memcpy(to, bytes, n);
		} else {
			for (size_t i = 0; i < n; ++i) {
				const uint32_t b = bytes[i];
				to[i] = static_cast<uint8_t>(carry << (8 - shift) | b >> shift);
				carry = b & ((1u << shift) - 1);
			}
		}
		bytes += n;
		whole -= n;
		j->used += n;
		if (j->used == j->capacity) {
			write_out(j);
		}
	}
	// The carry must be back in pending before joiner_put adds the last bits behind it.
	j->pending = carry;
	const int rest = static_cast<int>(count % 8);
	if (rest > 0) {
		joiner_put(j, uint32_t{*bytes} >> (8 - rest), rest);
	}
}

// Up to seven pending bits stay behind for the next put; only joiner_flush pads them.
void joiner_write_whole_bytes(BitJoiner *joiner)
{
	write_out(joiner);
}

void joiner_flush(BitJoiner *j)
{
	if (j->pending_bits > 0) {
		joiner_put(j, 0, 8 - j->pending_bits);
	}
	write_out(j);
}

// ---- cutting ------------------------------------------------------------------------

namespace {

// Needs a length of 1 to 255 and writes at most five bytes: a run of 4 ends in the count 0, a run
// of 255 in 251.
size_t add_run(uint8_t *block, size_t count, uint32_t byte, uint32_t length)
{
	const auto b = static_cast<uint8_t>(byte);
	block[count++] = b;
	if (length >= 2) {
		block[count++] = b;
	}
	if (length >= 3) {
		block[count++] = b;
	}
	if (length >= 4) {
		block[count++] = b;
		block[count++] = static_cast<uint8_t>(length - 4);
	}
	return count;
}

} // namespace

void cutter_init(BlockCutter *cutter, uint8_t *block, int level)
{
	*cutter = BlockCutter{block, 0, block_limit(level), 256, 0};
}

// Returns how many bytes it took, fewer than length once the block is full. The limit is tested
// before a run of up to five bytes is written, so count may end four past it and block needs that
// room. The open run stays in the cutter, not yet in block.
size_t cutter_take(BlockCutter *c, const uint8_t *bytes, size_t length)
{
	uint8_t *block = c->block;
	size_t count = c->count;
	uint32_t run_byte = c->run_byte;
	uint32_t run_length = c->run_length;
	size_t i = 0;
	// libbz2's own order: a lone byte goes straight in; a run is written once a
	// different byte or its 255th ends it.
	while (i < length && count < c->limit) {
		const uint32_t byte = bytes[i++];
		if (byte != run_byte && run_length == 1) {
			block[count++] = static_cast<uint8_t>(run_byte);
			run_byte = byte;
		} else if (byte != run_byte || run_length == 255) {
			// 256 equals no byte and marks that no run is open. Of 300 equal bytes, the 256th
			// writes out a run of 255 and opens another, which ends at 45.
			if (run_byte < 256) {
				count = add_run(block, count, run_byte, run_length);
			}
			run_byte = byte;
			run_length = 1;
		} else {
			++run_length;
		}
	}
	c->count = count;
	c->run_byte = run_byte;
	c->run_length = run_length;
	return i;
}

// The open run is kept on purpose: its bytes were already taken from the input and belong to the
// new block.
void cutter_next_block(BlockCutter *cutter, uint8_t *block)
{
	cutter->block = block;
	cutter->count = 0;
}

void cutter_finish(BlockCutter *c)
{
	if (c->run_byte < 256) {
		c->count = add_run(c->block, c->count, c->run_byte, c->run_length);
	}
	// With no run open, a second call adds nothing.
	c->run_byte = 256;
	c->run_length = 0;
}

// ---- one-block streams ----------------------------------------------------------------

namespace {

// Runs libbz2 over the input until it has taken all of it; no output is due before
// the finish, since the block cannot fill. False on libbz2's failure.
bool feed(bz_stream *stream, uint8_t *bytes, size_t length, int *error)
{
	stream->next_in = reinterpret_cast<char *>(bytes);
	stream->avail_in = static_cast<unsigned>(length);
	while (stream->avail_in > 0) {
		const unsigned before = stream->avail_in;
		const int result = BZ2_bzCompress(stream, BZ_RUN);
		// A call that succeeds without taking input would otherwise repeat forever.
		if (result != BZ_RUN_OK || stream->avail_in == before) {
			*error = result != BZ_RUN_OK ? result : BZ_SEQUENCE_ERROR;
			return false;
		}
	}
	return true;
}

} // namespace

// On success *out is either block itself or a larger buffer from malloc, which the caller must
// then free. The contents of block are overwritten along the way.
int compress_block(
	uint8_t *block, size_t count, size_t capacity, uint8_t *scratch, size_t scratch_size, uint8_t **out, size_t *length)
{
	*out = nullptr;
	bz_stream stream;
	memset(&stream, 0, sizeof stream);
	int error = BZ2_bzCompressInit(&stream, 9, 0, 0);
	if (error != BZ_OK) {
		return error;
	}
	error = BZ_OK;
	// The block's bytes back as they came in: four equal bytes are followed by the
	// count of those that follow them.
	size_t used = 0;
	uint32_t previous = 256;
	int same = 0;
	bool ok = true;
	for (size_t i = 0; ok && i < count;) {
		// One step adds at most a byte and 255 copies, so scratch must hold at least 256 bytes.
		if (scratch_size - used < 256) {
			ok = feed(&stream, scratch, used, &error);
			used = 0;
		}
		const uint8_t byte = block[i++];
		scratch[used++] = byte;
		if (byte != previous) {
			previous = byte;
			same = 1;
		} else if (++same == 4) {
			const size_t more = i < count ? block[i++] : 0;
			memset(scratch + used, byte, more);
			used += more;
			// The byte after a count starts a new run even if it is equal: 7 7 7 7 2 7 stands for
			// seven sevens, the last a run of one.
			previous = 256;
			same = 0;
		}
	}
	ok = ok && feed(&stream, scratch, used, &error);
	// libbz2 holds the whole block now, so its stream may take the block's place.
	uint8_t *to = block;
	size_t room = capacity;
	stream.next_out = reinterpret_cast<char *>(to);
	stream.avail_out = static_cast<unsigned>(room);
	while (ok) {
		const int result = BZ2_bzCompress(&stream, BZ_FINISH);
		if (result == BZ_STREAM_END) {
			break;
		}
		if (result != BZ_FINISH_OK) {
			error = result;
			ok = false;
		} else if (stream.avail_out == 0 && to == block) {
			// The stream outgrew block: what is written moves over and libbz2 continues behind it.
			// This happens once; filling the larger buffer too is an error.
			auto *larger = static_cast<uint8_t *>(malloc(kLargestStreamBytes));
			if (!larger) {
				error = BZ_MEM_ERROR;
				ok = false;
				break;
			}
			memcpy(larger, block, capacity);
			to = larger;
			room = kLargestStreamBytes;
			stream.next_out = reinterpret_cast<char *>(to + capacity);
			stream.avail_out = static_cast<unsigned>(room - capacity);
		} else if (stream.avail_out == 0) {
			error = BZ_OUTBUFF_FULL;
			ok = false;
		}
	}
	*length = room - stream.avail_out;
	BZ2_bzCompressEnd(&stream);
	if (!ok) {
		if (to != block) {
			free(to);
		}
		return error;
	}
	*out = to;
	return BZ_OK;
}

bool locate_block(const uint8_t *stream, size_t length, uint64_t *bits, uint32_t *checksum)
{
	const uint64_t header_bits = 8 * uint64_t{kHeaderBytes};
	// Room for the header, the block's magic and checksum, and the 10 bytes of end magic and
	// stream checksum; it also keeps end - 80 from wrapping below zero.
	if (length < kHeaderBytes + 6 + 4 + 10) {
		return false;
	}
	if (read_bits(stream, header_bits, 48) != kBlockMagic) {
		return false;
	}
	const auto crc = static_cast<uint32_t>(read_bits(stream, header_bits + 48, 32));
	// The end magic, the stream's checksum (the block's alone) and up to seven zero
	// bits: the magic has no shorter period, so only one padding fits.
	for (int padding = 0; padding < 8; ++padding) {
		// For 100 bytes and a padding of 3, end is 797: the end magic is sought at bit 717 and the
		// checksum at 765, and the block's bits run from the header up to 717.
		const uint64_t end = 8 * uint64_t{length} - uint64_t(padding);
		if (read_bits(stream, end - 80, 48) == kEndMagic && read_bits(stream, end - 32, 32) == crc &&
			(padding == 0 || read_bits(stream, end, padding) == 0)) {
			*bits = end - 80 - header_bits;
			*checksum = crc;
			return true;
		}
	}
	return false;
}

} // namespace bzip2_blocks
