/* A bzip2 block decoder of our own, faster than libbz2's, for reading patch bodies.
 * libbz2 stays the reference: the decoder takes a block exactly where libbz2 takes
 * it and refuses exactly where libbz2 refuses, and in the few corners where libbz2's
 * verdict depends on its own memory (code tables that claim more codes than their
 * lengths allow) or on a deprecated mode (randomised blocks) it says so, and the
 * caller hands that block to libbz2. Free of any PHP include.
 *
 * A block is decoded in two steps: bzip2_block_decode reads its bits (Huffman codes,
 * move-to-front and the zero runs, then the inverse block sort into a byte buffer),
 * and bzip2_block_write then hands out the bytes after the last run-length step, as
 * much as the caller has room for at a time, checking the block's checksum at its
 * end. Whatever the input, nothing is read outside the given bytes nor written
 * outside the decoder's buffers and the caller's room. */
#ifndef QUORVA_BZIP2_BLOCK_DECODER_H
#define QUORVA_BZIP2_BLOCK_DECODER_H

#include <stddef.h>
#include <stdint.h>

// What bzip2_block_decode and bzip2_block_write found.
enum Bzip2BlockResult {
	BZIP2_BLOCK_OK = 0,       // decoded (decode), or all of the block written and its checksum right (write)
	BZIP2_BLOCK_MORE = 1,     // write only: the room is full, more bytes follow
	BZIP2_BLOCK_REFUSED = 2,  // the block is corrupt: libbz2 refuses it too
	BZIP2_BLOCK_FALLBACK = 3, // decode only: libbz2 is to decode this block
};

struct Bzip2BlockDecoder {
	// Buffers for the largest block, from bzip2_block_decoder_init.
	void *links;        // the memory of forward and backward
	uint32_t *forward;  // the inverse sort's links, walked from the block's start
	uint32_t *backward; // the same links reversed, walked from its end
	uint8_t *bytes;     // the block before the last run-length step
	void *tables;       // the block's code tables and selectors while it is read

	// The block being written.
	uint32_t length;   // bytes at bytes
	uint32_t at;       // the next of them to look at
	uint32_t run_left; // copies of run_byte still to write
	uint8_t run_byte;
	uint32_t stored_checksum;
	uint32_t checksum; // over what was written so far, not yet inverted
	bool refused;      // the run-length step met a run without its count
};

// Memory that one decoder takes for its buffers, whatever the block size: two links
// and a byte for each byte of the largest block, and the code tables.
constexpr size_t kBzip2BlockDecoderBytes = 900000 * 9 + 64 * 1024;

// Takes the buffers from malloc; false when they cannot be had, and then nothing is
// held. bzip2_block_decoder_free gives them back.
bool bzip2_block_decoder_init(Bzip2BlockDecoder *decoder);
void bzip2_block_decoder_free(Bzip2BlockDecoder *decoder);

// Lays the buffers out in memory of kBzip2BlockDecoderBytes bytes, aligned as malloc
// aligns, which stays the caller's and valid while the decoder is used.
void bzip2_block_decoder_place(Bzip2BlockDecoder *decoder, void *memory);

/* Reads the block whose 48-bit magic starts at bit offset bit of bytes (length
 * bytes, of which nothing outside is read), in a stream whose header gives the
 * block size digit level (1 to 9). On BZIP2_BLOCK_OK *end_bit is the bit just behind
 * the block's last symbol, and the block is ready for bzip2_block_write. A block
 * whose bits run past the end of bytes is refused, as libbz2 refuses a stream that
 * stops there. */
int bzip2_block_decode(
	Bzip2BlockDecoder *decoder, const uint8_t *bytes, size_t length, uint64_t bit, int level, uint64_t *end_bit);

/* Writes up to room bytes of the decoded block into destination and sets *written.
 * Returns BZIP2_BLOCK_MORE while bytes are left, BZIP2_BLOCK_OK once all are out and
 * the block's checksum is the stored one, BZIP2_BLOCK_REFUSED otherwise. */
int bzip2_block_write(Bzip2BlockDecoder *decoder, uint8_t *destination, size_t room, size_t *written);

// The checksum stored in the block last decoded, to fold into the stream's.
inline uint32_t bzip2_block_stored_checksum(const Bzip2BlockDecoder *decoder)
{
	return decoder->stored_checksum;
}

// bzip2's checksum of length bytes continued from checksum (start at 0xffffffff,
// invert at the end).
uint32_t bzip2_checksum_update(uint32_t checksum, const uint8_t *bytes, size_t length);

#endif /* QUORVA_BZIP2_BLOCK_DECODER_H */
