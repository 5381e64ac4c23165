/* Data for the tests of the module's bzip2 parts: bytes that bzip2 cannot shrink
 * much, the stream libbz2 itself makes of some bytes, to compare with, and a
 * stream cut into blocks of any length. */
#ifndef QUORVA_BZIP2_TEST_DATA_H
#define QUORVA_BZIP2_TEST_DATA_H

#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstdint>
#include <vector>

#include "bzip2_blocks.h"

namespace bzip2_test_data {

using Bytes = std::vector<uint8_t>;

/* n bytes of noise, the same for the same seed. */
inline Bytes noise(size_t n, uint32_t seed)
{
	Bytes b(n);
	for (auto &byte : b) {
		seed = seed * 1664525u + 1013904223u;
		byte = static_cast<uint8_t>(seed >> 24);
	}
	return b;
}

/* One libbz2 stream of data, in one call, at the given block size. */
inline Bytes libbz2_stream(const Bytes &data, int level = 9)
{
	unsigned length = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
	Bytes out(length);
	char nothing = 0; // libbz2 wants a pointer even for no bytes
	char *source = data.empty() ? &nothing : const_cast<char *>(reinterpret_cast<const char *>(data.data()));
	EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &length, source,
				  static_cast<unsigned>(data.size()), level, 0, 0),
		BZ_OK);
	out.resize(length);
	return out;
}

inline int append_bytes(void *opaque, const uint8_t *bytes, size_t length)
{
	auto *out = static_cast<Bytes *>(opaque);
	out->insert(out->end(), bytes, bytes + length);
	return 0;
}

/* One stream at size 9 whose blocks are each piece compressed alone by libbz2, in
 * order, as no writer cuts them but a stream may hold them. */
inline Bytes stream_of_blocks(const std::vector<Bytes> &pieces)
{
	using namespace bzip2_blocks;
	Bytes out;
	uint8_t buffer[4096];
	BitJoiner joiner;
	joiner_init(&joiner, BodyOutput{&out, append_bytes, nullptr}, buffer, sizeof buffer);
	const uint8_t header[kHeaderBytes] = {'B', 'Z', 'h', '9'};
	joiner_put_bits(&joiner, header, 8 * kHeaderBytes);
	uint32_t checksum = 0;
	for (const Bytes &piece : pieces) {
		const Bytes one = libbz2_stream(piece, 9);
		uint64_t bits = 0;
		uint32_t block_checksum = 0;
		EXPECT_TRUE(locate_block(one.data(), one.size(), &bits, &block_checksum));
		joiner_put_bits(&joiner, one.data() + kHeaderBytes, bits);
		checksum = fold_checksum(checksum, block_checksum);
	}
	joiner_put(&joiner, static_cast<uint32_t>(kEndMagic >> 24), 24);
	joiner_put(&joiner, static_cast<uint32_t>(kEndMagic & 0xffffff), 24);
	joiner_put(&joiner, checksum, 32);
	joiner_flush(&joiner);
	return out;
}

} // namespace bzip2_test_data

#endif /* QUORVA_BZIP2_TEST_DATA_H */
