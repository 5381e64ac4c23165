// The pieces that put a bzip2 stream together from blocks compressed apart: a block
// compressed alone is the block libbz2 writes in its stream, however little room
// its stream is given at first, and bits joined at any offset come out as written.
#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstdlib>
#include <vector>

#include "bzip2_blocks.h"
#include "bzip2_test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace bzip2_blocks;
using bzip2_test_data::libbz2_stream;
using bzip2_test_data::noise;

// One block's input through the cutter and compress_block, with the stream's first
// room as given; the stream, or empty on failure.
Bytes compressed_alone(const Bytes &data, size_t capacity)
{
	Bytes block(kStreamBytes);
	BlockCutter cutter;
	cutter_init(&cutter, block.data(), 9);
	EXPECT_EQ(cutter_take(&cutter, data.data(), data.size()), data.size());
	cutter_finish(&cutter);
	Bytes scratch(4096);
	uint8_t *stream = nullptr;
	size_t length = 0;
	EXPECT_EQ(
		compress_block(block.data(), cutter.count, capacity, scratch.data(), scratch.size(), &stream, &length), BZ_OK);
	Bytes out(stream, stream + length);
	if (stream != block.data()) {
		std::free(stream);
	}
	return out;
}

TEST(Bzip2Blocks, ABlockCompressedAloneIsLibbz2sStreamOfIt)
{
	Bytes runs;
	for (int i = 0; i < 3000; ++i) {
		runs.insert(runs.end(), static_cast<size_t>(i % 300), static_cast<uint8_t>(i));
	}
	const struct {
		const char *name;
		Bytes data;
	} cases[] = {
		{"one byte", {7}},
		{"noise", noise(200000, 1)},
		{"runs of every length up to 299", runs},
	};
	for (const auto &c : cases) {
		const Bytes expected = libbz2_stream(c.data);
		for (size_t capacity : {kStreamBytes, size_t{64}, expected.size() - 1, expected.size()}) {
			SCOPED_TRACE(std::string(c.name) + ", room " + std::to_string(capacity));
			const Bytes stream = compressed_alone(c.data, capacity);
			EXPECT_TRUE(stream == expected) << stream.size() << " bytes, expected " << expected.size();
			uint64_t bits = 0;
			uint32_t checksum = 0;
			EXPECT_TRUE(locate_block(stream.data(), stream.size(), &bits, &checksum));
			// The block's checksum follows its magic; the end magic follows the block.
			EXPECT_EQ(checksum, static_cast<uint32_t>(read_bits(stream.data(), 80, 32)));
			EXPECT_EQ(read_bits(stream.data(), 8 * kHeaderBytes + bits, 48), kEndMagic);
		}
	}
}

int collect(void *opaque, const uint8_t *bytes, size_t length)
{
	auto *out = static_cast<Bytes *>(opaque);
	out->insert(out->end(), bytes, bytes + length);
	return 0;
}

TEST(Bzip2Blocks, JoinedBitsComeOutAsWrittenAtEveryOffset)
{
	const Bytes source = noise(300, 2);
	for (int lead = 0; lead < 8; ++lead) {
		for (uint64_t count : {uint64_t{0}, uint64_t{1}, uint64_t{7}, uint64_t{8}, uint64_t{9}, uint64_t{2001}}) {
			SCOPED_TRACE(std::to_string(lead) + " bits before, " + std::to_string(count) + " joined");
			Bytes out;
			uint8_t buffer[16];
			BitJoiner joiner;
			joiner_init(&joiner, BodyOutput{&out, collect, nullptr}, buffer, sizeof buffer);
			joiner_put(&joiner, 0x5a, lead);
			joiner_put_bits(&joiner, source.data(), count);
			joiner_put(&joiner, 1, 1);
			joiner_flush(&joiner);
			ASSERT_EQ(out.size(), (uint64_t(lead) + count + 1 + 7) / 8);
			EXPECT_EQ(read_bits(out.data(), 0, lead), uint64_t{0x5a} & ((1u << lead) - 1));
			for (uint64_t bit = 0; bit < count; ++bit) {
				ASSERT_EQ(read_bits(out.data(), uint64_t(lead) + bit, 1), read_bits(source.data(), bit, 1));
			}
			EXPECT_EQ(read_bits(out.data(), uint64_t(lead) + count, 1), 1u);
		}
	}
}

} // namespace
