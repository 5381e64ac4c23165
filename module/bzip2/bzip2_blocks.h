/* Single bzip2 blocks, so that a stream's blocks are compressed and decompressed on
 * several threads while libbz2 does all the coding: each block is handled by libbz2
 * as a stream of its own, one block long, and the pieces here cut a block out of
 * such a stream, wrap a block into one, and join blocks into a single stream at
 * bit level. Free of any PHP include.
 *
 * A bzip2 stream is "BZh" and the block size digit, then the blocks, each starting
 * with a 48-bit block magic and its 32-bit checksum at any bit offset, then a 48-bit
 * end magic, the stream's 32-bit checksum (each block's folded in with a one-bit
 * rotation) and zero bits up to a whole byte. */
#ifndef QUORVA_BZIP2_BLOCKS_H
#define QUORVA_BZIP2_BLOCKS_H

#include <stddef.h>
#include <stdint.h>

#include "body_compressor.h"

namespace bzip2_blocks {

constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;
constexpr int kHeaderBytes = 4;

// ---- bits ---------------------------------------------------------------------------

// The count (at most 57) bits of bytes that start at bit offset bit, most significant
// first, as a number. Reads the bytes from bit / 8 to (bit + count - 1) / 8 only.
uint64_t read_bits(const uint8_t *bytes, uint64_t bit, int count);

// The stream's checksum with one more block's folded in.
inline uint32_t fold_checksum(uint32_t stream, uint32_t block)
{
	return ((stream << 1) | (stream >> 31)) ^ block;
}

/* Writes bits into a buffer of its own and hands it to an output whenever it is full,
 * so that a stream is put together from pieces at any bit offset. */
struct BitJoiner {
	BodyOutput output;
	uint8_t *buffer;
	size_t capacity;  // bytes at buffer, at least 16
	size_t used;      // whole bytes in buffer
	uint32_t pending; // bits not yet in a whole byte, in the low pending_bits
	int pending_bits;
	bool failed; // the output refused a write
};

void joiner_init(BitJoiner *joiner, BodyOutput output, uint8_t *buffer, size_t capacity);

// Appends the low count (at most 32) bits of value.
void joiner_put(BitJoiner *joiner, uint32_t value, int count);

// Appends the first count bits of bytes.
void joiner_put_bits(BitJoiner *joiner, const uint8_t *bytes, uint64_t count);

// Pads with zero bits to a whole byte and writes everything to the output.
void joiner_flush(BitJoiner *joiner);

// Hands the whole bytes written so far to the output, keeping the partial byte.
void joiner_write_whole_bytes(BitJoiner *joiner);

// ---- compression --------------------------------------------------------------------

/* Where libbz2 closes a block, for one block size: it adds each input byte to the
 * block through its first run-length step (runs of 4 to 255 equal bytes become four
 * bytes and a count), and the block is full once it holds limit bytes; the run still
 * open then is carried over into the next block. A block compressed alone from the
 * bytes that went into it is then the very block of the whole stream. */
struct BlockCutter {
	uint8_t *block; // the block being filled, at least limit + 19 bytes
	size_t count;   // its bytes
	size_t limit;
	uint32_t run_byte;   // the open run's byte, 256 when there is none
	uint32_t run_length; // its length
};

// The limit of libbz2's blocks at the given size digit (1 to 9).
constexpr size_t block_limit(int level)
{
	return size_t(100000) * size_t(level) - 19;
}

// Bytes of a block buffer, with the room libbz2 leaves for a run added to a full block.
constexpr size_t kBlockBytes = block_limit(9) + 19 + 8;

// Room for a one-block stream of a full block at size 9 that holds what libbz2 writes
// for any block seen in practice: about 8 bits for each byte and its tables. A
// block's stream may in principle be longer (every symbol's code is at most 17 bits
// long), and then goes on in a buffer of the largest size, from the process heap.
constexpr size_t kStreamBytes = kBlockBytes + 64 * 1024;
constexpr size_t kLargestStreamBytes = (kBlockBytes + 1) * 17 / 8 + 24 * 1024;

void cutter_init(BlockCutter *cutter, uint8_t *block, int level);

// Adds bytes until all are taken or the block is full; returns how many were taken.
size_t cutter_take(BlockCutter *cutter, const uint8_t *bytes, size_t length);

inline bool cutter_full(const BlockCutter *cutter)
{
	return cutter->count >= cutter->limit;
}

// Starts a new block in block; the open run stays open.
void cutter_next_block(BlockCutter *cutter, uint8_t *block);

// Closes the open run into the block, at the end of the input.
void cutter_finish(BlockCutter *cutter);

/* Compresses the block's bytes (as a cutter left them) with libbz2 into a one-block
 * stream at size 9, work factor 0, using scratch (scratch_size bytes, at least 256)
 * to give libbz2 the block's input back. The stream is written over the block
 * itself, whose buffer holds capacity bytes, once libbz2 has taken all of the input;
 * a longer stream moves to a buffer of kLargestStreamBytes from malloc, which the
 * caller frees. Returns BZ_OK with the stream in *stream (block's buffer or the new
 * one) and its length in *length, or libbz2's error code (BZ_MEM_ERROR when malloc
 * fails) with *stream null. */
int compress_block(uint8_t *block, size_t count, size_t capacity, uint8_t *scratch, size_t scratch_size,
	uint8_t **stream, size_t *length);

/* The block inside a one-block stream that libbz2 wrote: its bits start at byte
 * kHeaderBytes; *bits receives how many there are, *checksum the block's checksum.
 * False when the stream does not end as one block's stream ends. */
bool locate_block(const uint8_t *stream, size_t length, uint64_t *bits, uint32_t *checksum);

} // namespace bzip2_blocks

#endif /* QUORVA_BZIP2_BLOCKS_H */
