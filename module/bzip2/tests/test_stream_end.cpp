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

} // namespace
