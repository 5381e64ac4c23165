/* Data for the tests of the module's bzip2 parts: bytes that bzip2 cannot shrink
 * much, and the stream libbz2 itself makes of some bytes, to compare with. */
#ifndef QUORVA_BZIP2_TEST_DATA_H
#define QUORVA_BZIP2_TEST_DATA_H

#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstdint>
#include <vector>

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

} // namespace bzip2_test_data

#endif /* QUORVA_BZIP2_TEST_DATA_H */
