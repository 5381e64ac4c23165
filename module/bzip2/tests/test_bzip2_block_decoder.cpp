// The block decoder against libbz2 on the same streams: the same bytes, or a refusal
// from both, or the block left to libbz2. Never a verdict of its own.
#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bzip2_block_decoder.h"
#include "bzip2_decoder_pair.h"
#include "bzip2_test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bzip2_decoder_pair::Decoded;
using bzip2_decoder_pair::fast_decode;
using bzip2_decoder_pair::kAccepted;
using bzip2_decoder_pair::kLibbz2s;
using bzip2_decoder_pair::kRefused;
using bzip2_decoder_pair::libbz2_decode;
using bzip2_test_data::libbz2_stream;
using bzip2_test_data::noise;

class Bzip2BlockDecoderTest : public ::testing::Test {
  protected:
	void SetUp() override
	{
		ASSERT_TRUE(bzip2_block_decoder_init(&decoder));
	}
	void TearDown() override
	{
		bzip2_block_decoder_free(&decoder);
	}

	// The two verdicts on stream agree; returns the block decoder's.
	bzip2_decoder_pair::Verdict agree(const Bytes &stream, size_t piece = 1 << 16)
	{
		const Decoded fast = fast_decode(stream, &decoder, piece);
		if (fast.verdict == kLibbz2s) {
			return kLibbz2s;
		}
		const Decoded reference = libbz2_decode(stream);
		EXPECT_EQ(fast.verdict, reference.verdict);
		if (fast.verdict == kAccepted && reference.verdict == kAccepted) {
			EXPECT_TRUE(fast.bytes == reference.bytes)
				<< "lengths " << fast.bytes.size() << " and " << reference.bytes.size();
		}
		return fast.verdict;
	}

	Bzip2BlockDecoder decoder;
};

// Bytes shaped like a patch body: records of three numbers, differences that are
// mostly zero with a changed byte here and there, and stretches of new bytes.
Bytes body_like(size_t size, uint32_t seed)
{
	Bytes out;
	Bytes fresh = noise(size / 8 + 64, seed);
	size_t fresh_at = 0;
	while (out.size() < size) {
		seed = seed * 1664525u + 1013904223u;
		const size_t diff = 200 + (seed >> 20) % 20000;
		const size_t extra = (seed >> 8) % 300;
		for (int i = 0; i < 24; ++i) {
			out.push_back(static_cast<uint8_t>(i % 8 == 0 ? seed >> i : 0));
		}
		for (size_t i = 0; i < diff; ++i) {
			out.push_back(i % 97 == 13 ? static_cast<uint8_t>(i) : 0);
		}
		for (size_t i = 0; i < extra; ++i) {
			out.push_back(fresh[fresh_at++ % fresh.size()]);
		}
	}
	out.resize(size);
	return out;
}

Bytes repeated(const std::string &period, size_t size)
{
	Bytes out(size);
	for (size_t i = 0; i < size; ++i) {
		out[i] = static_cast<uint8_t>(period[i % period.size()]);
	}
	return out;
}

// Blocks of every kind the format holds, at every block size: the decoder must give
// libbz2's bytes, through pieces of any size.
TEST_F(Bzip2BlockDecoderTest, DecodesWhatLibbz2Encodes)
{
	Bytes runs;
	for (int i = 0; i < 2000; ++i) {
		runs.insert(runs.end(), static_cast<size_t>(i % 260 + 1), static_cast<uint8_t>(i * 7));
	}
	Bytes every_byte(256 * 40);
	for (size_t i = 0; i < every_byte.size(); ++i) {
		every_byte[i] = static_cast<uint8_t>(i);
	}
	const struct {
		const char *name;
		Bytes data;
	} cases[] = {
		{"empty", {}},
		{"one byte", {42}},
		{"four equal bytes", {9, 9, 9, 9}},
		{"five equal bytes", {9, 9, 9, 9, 9}},
		{"patch body", body_like(2500000, 3)},
		{"noise over several blocks", noise(1900000, 5)},
		{"period 1", Bytes(3000000, 0)},
		{"period 3", repeated("abc", 1000000)},
		{"period 251", repeated(std::string(reinterpret_cast<const char *>(noise(251, 9).data()), 251), 1500000)},
		{"runs of every length", runs},
		{"every byte value", every_byte},
	};
	for (const auto &c : cases) {
		for (int level = 1; level <= 9; ++level) {
			SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
			EXPECT_EQ(agree(libbz2_stream(c.data, level)), kAccepted);
		}
	}
	for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
		SCOPED_TRACE("pieces of " + std::to_string(piece));
		EXPECT_EQ(agree(libbz2_stream(runs, 1), piece), kAccepted);
		EXPECT_EQ(agree(libbz2_stream(body_like(300000, 4), 2), piece), kAccepted);
	}
}

// The command-line tool's streams, where it is installed, at every level.
TEST_F(Bzip2BlockDecoderTest, DecodesTheBzip2CommandsStreams)
{
	const Bytes data = body_like(1200000, 11);
	const std::string input = ::testing::TempDir() + "bzip2_block_decoder_command_input";
	FILE *f = fopen(input.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
	fclose(f);
	for (int level = 1; level <= 9; ++level) {
		SCOPED_TRACE("level " + std::to_string(level));
		const std::string command = "bzip2 -c -" + std::to_string(level) + " < " + input + " 2>/dev/null";
		FILE *pipe = popen(command.c_str(), "r");
		ASSERT_NE(pipe, nullptr);
		Bytes stream;
		uint8_t buffer[65536];
		size_t got;
		while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
			stream.insert(stream.end(), buffer, buffer + got);
		}
		if (pclose(pipe) != 0 || stream.empty()) {
			remove(input.c_str());
			GTEST_SKIP() << "no bzip2 command";
		}
		EXPECT_EQ(agree(stream), kAccepted);
		EXPECT_TRUE(fast_decode(stream, &decoder).bytes == data);
	}
	remove(input.c_str());
}

// Every single-bit flip and every cut of small streams: libbz2's verdict each time.
TEST_F(Bzip2BlockDecoderTest, AgreesOnEveryFlipAndCut)
{
	const Bytes samples[] = {
		libbz2_stream(repeated("abracadabra", 300), 1),
		libbz2_stream(body_like(3000, 7), 1),
		libbz2_stream(Bytes(5000, 1), 1),
	};
	for (const Bytes &sample : samples) {
		for (size_t bit = 0; bit < sample.size() * 8; ++bit) {
			Bytes flipped = sample;
			flipped[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
			SCOPED_TRACE("flip of bit " + std::to_string(bit));
			agree(flipped);
		}
		for (size_t cut = 0; cut < sample.size(); ++cut) {
			SCOPED_TRACE("cut at " + std::to_string(cut));
			EXPECT_EQ(agree(Bytes(sample.begin(), sample.begin() + static_cast<long>(cut))), kRefused);
		}
	}
}

// Blocks that only a hostile writer makes: each must be refused where libbz2
// refuses, or left to libbz2.
TEST_F(Bzip2BlockDecoderTest, AgreesOnCraftedBlocks)
{
	const Bytes sample = libbz2_stream(repeated("hello, world ", 200), 1);
	// The block's header follows the stream's 4 bytes: magic (48 bits), checksum (32),
	// randomised (1), origin (24).
	const auto set_bits = [](Bytes s, uint64_t bit, int count, uint64_t value) {
		for (int i = count - 1; i >= 0; --i, ++bit) {
			const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
			s[bit / 8] = static_cast<uint8_t>((value >> i) & 1 ? s[bit / 8] | mask : s[bit / 8] & ~mask);
		}
		return s;
	};
	const uint64_t origin_bit = 32 + 48 + 32 + 1;
	const struct {
		const char *name;
		Bytes stream;
	} cases[] = {
		{"randomised", set_bits(sample, 32 + 48 + 32, 1, 1)},
		{"origin at the block's end", set_bits(sample, origin_bit, 24, 2600)},
		{"origin beyond any block", set_bits(sample, origin_bit, 24, 0xffffff)},
		{"no byte in use", set_bits(sample, origin_bit + 24, 16, 0)},
		{"a wrong block checksum", set_bits(sample, 32 + 48, 32, 12345)},
		{"a wrong stream checksum", set_bits(sample, (sample.size() - 4) * 8, 32, 0)},
		{"a block size digit too small", set_bits(sample, 24, 8, '0')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_NE(agree(c.stream), kAccepted);
	}
}

} // namespace
