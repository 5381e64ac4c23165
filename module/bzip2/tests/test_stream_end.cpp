// Where a bzip2 stream ends, found without decompressing it, against the streams
// libbz2 writes: every block size, several blocks, fed in pieces of every shape.
#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstdint>
#include <vector>

#include "delta.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes compressed(const Bytes &data, int level)
{
	unsigned length = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
	Bytes out(length);
	char nothing = 0;
	char *source = data.empty() ? &nothing : const_cast<char *>(reinterpret_cast<const char *>(data.data()));
	EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &length, source,
				  static_cast<unsigned>(data.size()), level, 0, 0),
		BZ_OK);
	out.resize(length);
	return out;
}

Bytes noise(size_t n, uint32_t seed)
{
	Bytes b(n);
	for (auto &byte : b) {
		seed = seed * 1664525u + 1013904223u;
		byte = static_cast<uint8_t>(seed >> 24);
	}
	return b;
}

int64_t end_of(const Bytes &bytes, size_t piece)
{
	PatchStreamEnd finder;
	patch_stream_end_start(&finder);
	for (size_t at = 0; at < bytes.size(); at += piece) {
		const size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
		patch_stream_end_feed(&finder, bytes.data() + at, static_cast<int64_t>(n));
	}
	return patch_stream_end_at(&finder);
}

TEST(StreamEnd, FoundWhereLibbz2EndsTheStream)
{
	Bytes text;
	for (int i = 0; i < 20000; ++i) {
		text.push_back(static_cast<uint8_t>("the old data, "[i % 14]));
	}
	const Bytes tail = {'Q', 'U', 'O', 'R', 'V', 'A', 'T', 'R', 0, 1, 2};
	struct Case {
		const char *name;
		Bytes data;
		int level;
	};
	const Case cases[] = {
		{"no data", {}, 9},
		{"one byte", {'x'}, 9},
		{"text", text, 9},
		{"noise in several blocks", noise(350000, 7), 1},
		{"noise in one block", noise(120000, 8), 9},
	};
	for (const Case &c : cases) {
		const Bytes stream = compressed(c.data, c.level);
		Bytes followed = stream;
		followed.insert(followed.end(), tail.begin(), tail.end());
		Bytes twice = stream;
		twice.insert(twice.end(), stream.begin(), stream.end());
		for (size_t piece : {size_t{1}, size_t{7}, size_t{65536}}) {
			EXPECT_EQ(end_of(stream, piece), int64_t(stream.size())) << c.name << ", pieces of " << piece;
			EXPECT_EQ(end_of(followed, piece), int64_t(stream.size())) << c.name << " and a tail";
			EXPECT_EQ(end_of(twice, piece), int64_t(stream.size())) << c.name << " and a second stream";
		}
		// Cut anywhere in its end marker or its CRC, the stream has no end.
		for (size_t cut = 1; cut <= 10; ++cut) {
			const Bytes short_stream(stream.begin(), stream.end() - static_cast<std::ptrdiff_t>(cut));
			EXPECT_EQ(end_of(short_stream, 65536), -1) << c.name << " cut by " << cut;
		}
	}
}

// The finder's rule one bit at a time, as plainly as it can be written: the model
// that the finder's byte-wise search must agree with.
int64_t modelled_end(const Bytes &bytes)
{
	const uint64_t mask = (uint64_t{1} << 48) - 1;
	uint64_t bits = 0;
	int64_t count = 0;
	int64_t crc_due = -1;
	bool of_end = false;
	uint32_t combined = 0;
	int64_t stand_in = -1;
	for (uint8_t byte : bytes) {
		for (int shift = 7; shift >= 0; --shift) {
			bits = bits << 1 | ((byte >> shift) & 1u);
			++count;
			if (crc_due >= 0) {
				if (count == crc_due) {
					crc_due = -1;
					const auto crc = static_cast<uint32_t>(bits);
					if (!of_end) {
						combined = (combined << 1 | combined >> 31) ^ crc;
					} else {
						if (stand_in < 0) {
							stand_in = (count + 7) / 8;
						}
						if (crc == combined) {
							return (count + 7) / 8;
						}
					}
				}
				continue;
			}
			const uint64_t window = bits & mask;
			if (count >= 48 && (window == 0x177245385090 || window == 0x314159265359)) {
				crc_due = count + 32;
				of_end = window == 0x177245385090;
			}
		}
	}
	return stand_in;
}

TEST(StreamEnd, AgreesWithTheBitwiseRuleOnPlantedMarkers)
{
	uint32_t seed = 11;
	auto next = [&seed] {
		seed = seed * 1664525u + 1013904223u;
		return seed >> 8;
	};
	// Writes the 48 bits of marker, then 32 bits of crc, from bit at on.
	auto plant = [](Bytes *bytes, uint64_t value, int width, size_t at) {
		for (int i = 0; i < width; ++i) {
			const size_t bit = at + static_cast<size_t>(i);
			if (bit / 8 >= bytes->size()) {
				return;
			}
			const auto mask = static_cast<uint8_t>(0x80u >> (bit % 8));
			uint8_t &target = (*bytes)[bit / 8];
			target = static_cast<uint8_t>(((value >> (width - 1 - i)) & 1u) ? target | mask : target & ~mask);
		}
	};
	for (int round = 0; round < 5000; ++round) {
		Bytes bytes = noise(next() % 200 + 1, next());
		for (unsigned planted = next() % 6; planted > 0; --planted) {
			const size_t at = next() % (bytes.size() * 8);
			plant(&bytes, next() % 2 ? 0x177245385090 : 0x314159265359, 48, at);
			// A CRC of zero, which an end marker with no block before it matches.
			if (next() % 2) {
				plant(&bytes, 0, 32, at + 48);
			}
		}
		const int64_t expected = modelled_end(bytes);
		for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}}) {
			ASSERT_EQ(end_of(bytes, piece), expected) << "round " << round << ", pieces of " << piece;
		}
	}
}

} // namespace
