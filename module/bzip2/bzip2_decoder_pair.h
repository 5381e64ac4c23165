/* One bzip2 stream in memory decoded twice, by libbz2 and by the block decoder, for
 * the differential test and the fuzz target that hold the two to the same verdict.
 * Header-only and free of any test framework, so both include it. */
#ifndef QUORVA_BZIP2_DECODER_PAIR_H
#define QUORVA_BZIP2_DECODER_PAIR_H

#include <bzlib.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "bzip2_block_decoder.h"

namespace bzip2_decoder_pair {

using Bytes = std::vector<uint8_t>;

enum Verdict { kAccepted, kRefused, kLibbz2s };

struct Decoded {
	Verdict verdict;
	Bytes bytes; // when accepted
};

// The first stream of input through libbz2: accepted once it reports the stream's
// end, which it does only with every checksum right.
inline Decoded libbz2_decode(const Bytes &input)
{
	Decoded result{kRefused, {}};
	bz_stream stream;
	memset(&stream, 0, sizeof stream);
	if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
		return result;
	}
	char nothing = 0;
	stream.next_in = input.empty() ? &nothing : const_cast<char *>(reinterpret_cast<const char *>(input.data()));
	stream.avail_in = static_cast<unsigned>(input.size());
	Bytes out(1 << 16);
	size_t used = 0;
	for (;;) {
		if (used == out.size()) {
			out.resize(out.size() * 2);
		}
		stream.next_out = reinterpret_cast<char *>(out.data() + used);
		stream.avail_out = static_cast<unsigned>(out.size() - used);
		const int code = BZ2_bzDecompress(&stream);
		used = out.size() - stream.avail_out;
		if (code == BZ_STREAM_END) {
			out.resize(used);
			result = {kAccepted, out};
			break;
		}
		// Out of input with room to spare: the stream stops short.
		if (code != BZ_OK || (stream.avail_in == 0 && stream.avail_out > 0)) {
			break;
		}
	}
	BZ2_bzDecompressEnd(&stream);
	return result;
}

inline uint64_t bits_at(const Bytes &input, uint64_t bit, int count)
{
	uint64_t v = 0;
	for (int i = 0; i < count; ++i, ++bit) {
		const uint64_t byte = bit / 8 < input.size() ? input[bit / 8] : 0;
		v = v << 1 | ((byte >> (7 - bit % 8)) & 1);
	}
	return v;
}

/* The first stream of input through the block decoder, each block written in pieces
 * of piece bytes. kLibbz2s when some block is left to libbz2. */
inline Decoded fast_decode(const Bytes &input, Bzip2BlockDecoder *decoder, size_t piece = 1 << 16)
{
	Decoded result{kRefused, {}};
	if (input.size() < 4 || input[0] != 'B' || input[1] != 'Z' || input[2] != 'h' || input[3] < '1' || input[3] > '9') {
		return result;
	}
	const int level = input[3] - '0';
	const uint64_t total = uint64_t(input.size()) * 8;
	uint64_t bit = 32;
	uint32_t stream_checksum = 0;
	Bytes out;
	for (;;) {
		if (bit + 48 > total) {
			return result;
		}
		const uint64_t magic = bits_at(input, bit, 48);
		if (magic == 0x177245385090ull) {
			if (bit + 80 > total || bits_at(input, bit + 48, 32) != stream_checksum) {
				return result;
			}
			return {kAccepted, out};
		}
		if (magic != 0x314159265359ull) {
			return result;
		}
		uint64_t end = 0;
		const int code = bzip2_block_decode(decoder, input.data(), input.size(), bit, level, &end);
		if (code == BZIP2_BLOCK_FALLBACK) {
			return {kLibbz2s, {}};
		}
		if (code != BZIP2_BLOCK_OK) {
			return result;
		}
		int written_code;
		do {
			const size_t at = out.size();
			out.resize(at + piece);
			size_t written = 0;
			written_code = bzip2_block_write(decoder, out.data() + at, piece, &written);
			out.resize(at + written);
		} while (written_code == BZIP2_BLOCK_MORE);
		if (written_code != BZIP2_BLOCK_OK) {
			return result;
		}
		const uint32_t c = bzip2_block_stored_checksum(decoder);
		stream_checksum = ((stream_checksum << 1) | (stream_checksum >> 31)) ^ c;
		bit = end;
	}
}

} // namespace bzip2_decoder_pair

#endif /* QUORVA_BZIP2_DECODER_PAIR_H */
