// The patch body's reading, decompressing during each read, on a worker thread
// ahead of the reads and in blocks on several workers, over real bzip2 streams in
// real stdio handles: all accept the same bodies and rebuild the same bytes, and
// all refuse a body that is cut short, damaged, longer or shorter than the new
// size; reading in blocks falls back to the sequential reading only on doubt.
#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bzip2_memory_source.h"
#include "bzip2_source.h"
#include "bzip2_test_data.h"
#include "delta.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bzip2_test_data::libbz2_stream;

void append_value(Bytes *out, int64_t value)
{
	uint8_t bytes[8];
	encode_int64(value, bytes);
	out->insert(out->end(), bytes, bytes + 8);
}

// One record per part: diff bytes of 1 over the old data, then the extra bytes.
Bytes records(const std::vector<std::pair<Bytes, Bytes>> &parts)
{
	Bytes body;
	for (const auto &[diff, extra] : parts) {
		append_value(&body, static_cast<int64_t>(diff.size()));
		append_value(&body, static_cast<int64_t>(extra.size()));
		append_value(&body, 0);
		body.insert(body.end(), diff.begin(), diff.end());
		body.insert(body.end(), extra.begin(), extra.end());
	}
	return body;
}

// Bytes that bzip2 cannot shrink much, the same for the same seed.
Bytes noise(size_t length, uint32_t seed)
{
	Bytes out(length);
	for (uint8_t &byte : out) {
		seed = seed * 1103515245u + 12345u;
		byte = static_cast<uint8_t>(seed >> 23);
	}
	return out;
}

uint8_t *grow(DeltaOutput *output, int64_t size)
{
	auto *bytes = static_cast<Bytes *>(output->opaque);
	bytes->resize(static_cast<size_t>(size));
	return bytes->data();
}

struct Outcome {
	int32_t result;
	Bytes bytes;
	Bytes after; // on success, the first bytes behind the stream
};

// How the body is read: during each read, ahead on a worker, or in blocks on workers.
enum Mode { kInline, kAhead, kParallel };

// Applies stream (the body behind the header) to old as quorva_patch reads it; with
// kParallel, on threads threads, and *fell_back tells whether the reading in blocks
// gave way to the sequential one.
Outcome apply(
	const Bytes &stream, const Bytes &old, int64_t new_size, Mode mode, int threads = 4, bool *fell_back = nullptr)
{
	FILE *file = std::tmpfile();
	// The body starts behind a header, as in a patch file.
	Bytes with_header(16, 'h');
	with_header.insert(with_header.end(), stream.begin(), stream.end());
	EXPECT_EQ(std::fwrite(with_header.data(), 1, with_header.size(), file), with_header.size());
	std::fseek(file, 16, SEEK_SET);
	Bzip2FileInput input;
	Bzip2Body body;
	EXPECT_EQ(bzip2_body_open(&body, bzip2_file_input(&input, file)), BZ_OK);
	std::vector<uint8_t> memory(mode == kAhead      ? bzip2_read_ahead_memory_size()
								: mode == kParallel ? bzip2_parallel_memory_size(threads)
													: 0);
	if (mode == kAhead) {
		EXPECT_TRUE(bzip2_read_ahead_start(&body, memory.data()));
	} else if (mode == kParallel) {
		EXPECT_TRUE(bzip2_parallel_body_start(&body, threads, memory.data(), Bzip2Stop{nullptr, nullptr}));
	}
	Outcome outcome;
	DeltaOutput output = {&outcome.bytes, grow};
	outcome.result = bzip2_body_apply(old.data(), static_cast<int64_t>(old.size()), new_size, &output, &body);
	if (fell_back != nullptr) {
		*fell_back = bzip2_body_fell_back(&body);
	}
	if (outcome.result == 0) {
		// What follows the stream, as the trailer's check reads it.
		void *unused = nullptr;
		int count = 0;
		EXPECT_EQ(bzip2_body_unused(&body, &unused, &count), BZ_OK);
		outcome.after.assign(static_cast<uint8_t *>(unused), static_cast<uint8_t *>(unused) + count);
		// Readers may have read different lengths past it; the bytes must agree.
		Bytes more(64);
		more.resize(std::fread(more.data(), 1, more.size(), file));
		outcome.after.insert(outcome.after.end(), more.begin(), more.end());
		outcome.after.resize(outcome.after.size() < 64 ? outcome.after.size() : 64);
	}
	bzip2_body_close(&body);
	std::fclose(file);
	return outcome;
}

constexpr int kReadAhead = -2;

// Applies stream to old as quorva_patch_string reads it, from memory: decompressed
// during the reads by libbz2, with threads >= 0 in blocks on that many workers (0:
// on the reading thread), and then *fell_back tells whether the reading fell back to
// decompressing in order, or with threads kReadAhead ahead of the reads on one worker.
Outcome apply_from_memory(
	const Bytes &stream, const Bytes &old, int64_t new_size, int threads = -1, bool *fell_back = nullptr)
{
	Bzip2Memory body;
	EXPECT_EQ(bzip2_memory_open(&body, stream.data(), stream.size()), BZ_OK);
	std::vector<uint8_t> memory(threads >= 0            ? bzip2_parallel_memory_size(threads)
								: threads == kReadAhead ? bzip2_read_ahead_memory_size()
														: 0);
	if (threads >= 0) {
		EXPECT_TRUE(bzip2_memory_start_workers(&body, threads, memory.data(), Bzip2Stop{nullptr, nullptr}));
	} else if (threads == kReadAhead) {
		EXPECT_TRUE(bzip2_memory_start_read_ahead(&body, memory.data()));
	}
	Outcome outcome;
	DeltaOutput output = {&outcome.bytes, grow};
	outcome.result = bzip2_memory_apply(old.data(), static_cast<int64_t>(old.size()), new_size, &output, &body);
	if (fell_back != nullptr) {
		*fell_back = bzip2_body_fell_back(&body.body);
	}
	if (outcome.result == 0) {
		size_t count = 0;
		const uint8_t *rest = bzip2_memory_rest(&body, &count);
		outcome.after.assign(rest, rest + (count < 64 ? count : 64));
	}
	bzip2_memory_close(&body);
	return outcome;
}

TEST(Bzip2Body, ReadingAheadAndInBlocksAcceptAndRefuseWhatReadingInlineDoes)
{
	const Bytes old = noise(3 << 19, 1);
	const Bytes long_extra = noise(3 << 19, 2);
	Bytes diff(1 << 20, 1);
	// Several bzip2 blocks and many slots: a long diff part, a long extra part,
	// and a short record at the end.
	const Bytes body = records({{diff, long_extra}, {Bytes(5, 2), Bytes{'e', 'n', 'd'}}});
	const int64_t new_size = static_cast<int64_t>(diff.size() + long_extra.size() + 8);
	Bytes expected(old.begin(), old.begin() + static_cast<long>(diff.size()));
	for (uint8_t &byte : expected) {
		++byte;
	}
	expected.insert(expected.end(), long_extra.begin(), long_extra.end());
	for (size_t i = 0; i < 5; ++i) {
		expected.push_back(static_cast<uint8_t>(old[diff.size() + i] + 2));
	}
	expected.insert(expected.end(), {'e', 'n', 'd'});

	const Bytes stream = libbz2_stream(body);
	Bytes damaged = stream;
	damaged[damaged.size() - 3] ^= 0x10; // the stream's own checksum
	Bytes damaged_block = stream;
	damaged_block[stream.size() / 2] ^= 0x01;
	Bytes trailing = stream;
	trailing.insert(trailing.end(), {'n', 'o', 't', ' ', 'b', 'z', '2'});

	struct Case {
		const char *name;
		Bytes stream;
		int64_t new_size;
		int32_t result;
	};
	const Case cases[] = {
		{"Intact", stream, new_size, 0},
		{"BytesAfterTheStream", trailing, new_size, 0},
		{"CutShort", Bytes(stream.begin(), stream.end() - 100), new_size, -1},
		{"CutInTheFirstBlock", Bytes(stream.begin(), stream.begin() + 1000), new_size, -1},
		{"DamagedStreamChecksum", damaged, new_size, -1},
		{"DamagedBlock", damaged_block, new_size, -1},
		{"SizeOneShort", stream, new_size - 1, -1},
		{"SizeAtARecordBoundary", stream, new_size - 8, -1},
		{"SizeOneOver", stream, new_size + 1, -1},
		{"SizeZero", stream, 0, -1},
		{"EmptyStreamForSizeZero", libbz2_stream(Bytes()), 0, 0},
		{"NotBzip2", Bytes(64, 'x'), new_size, -1},
	};
	for (const Case &c : cases) {
		const Outcome inline_outcome = apply(c.stream, old, c.new_size, kInline);
		const Outcome ahead_outcome = apply(c.stream, old, c.new_size, kAhead);
		const Outcome parallel_outcome = apply(c.stream, old, c.new_size, kParallel);
		const Outcome own_outcome = apply(c.stream, old, c.new_size, kParallel, 0);
		const Outcome memory_outcome = apply_from_memory(c.stream, old, c.new_size);
		const Outcome memory_blocks_outcome = apply_from_memory(c.stream, old, c.new_size, 4);
		const Outcome memory_ahead_outcome = apply_from_memory(c.stream, old, c.new_size, kReadAhead);
		EXPECT_EQ(inline_outcome.result, c.result) << c.name;
		EXPECT_EQ(ahead_outcome.result, c.result) << c.name;
		EXPECT_EQ(parallel_outcome.result, c.result) << c.name;
		EXPECT_EQ(own_outcome.result, c.result) << c.name << " on the reading thread";
		EXPECT_EQ(memory_outcome.result, c.result) << c.name;
		EXPECT_EQ(memory_blocks_outcome.result, c.result) << c.name;
		EXPECT_EQ(memory_ahead_outcome.result, c.result) << c.name;
		if (c.result == 0) {
			EXPECT_EQ(inline_outcome.bytes, c.new_size == 0 ? Bytes() : expected) << c.name;
			EXPECT_EQ(ahead_outcome.bytes, inline_outcome.bytes) << c.name;
			EXPECT_EQ(parallel_outcome.bytes, inline_outcome.bytes) << c.name;
			EXPECT_EQ(parallel_outcome.after, inline_outcome.after) << c.name;
			EXPECT_EQ(own_outcome.bytes, inline_outcome.bytes) << c.name << " on the reading thread";
			EXPECT_EQ(own_outcome.after, inline_outcome.after) << c.name << " on the reading thread";
			EXPECT_EQ(memory_outcome.bytes, inline_outcome.bytes) << c.name;
			EXPECT_EQ(memory_blocks_outcome.bytes, inline_outcome.bytes) << c.name;
			EXPECT_EQ(memory_blocks_outcome.after, memory_outcome.after) << c.name;
			EXPECT_EQ(memory_ahead_outcome.bytes, inline_outcome.bytes) << c.name;
			EXPECT_EQ(memory_ahead_outcome.after, memory_outcome.after) << c.name;
		}
	}
}

// Where the blocks of a stream start, in bits: a plain search for the block magic at
// every bit offset, independent of the reader's own.
std::vector<uint64_t> block_starts(const Bytes &stream)
{
	std::vector<uint64_t> starts;
	uint64_t window = 0;
	for (uint64_t bit = 0; bit < 8 * uint64_t(stream.size()); ++bit) {
		window = (window << 1 | (stream[bit / 8] >> (7 - bit % 8) & 1)) & 0xffffffffffffull;
		if (bit >= 47 && window == 0x314159265359ull) {
			starts.push_back(bit - 47);
		}
	}
	return starts;
}

// The stream with count bits at bit replaced by the low bits of value.
Bytes with_bits(Bytes stream, uint64_t bit, uint64_t value, int count)
{
	for (int i = 0; i < count; ++i, ++bit) {
		const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
		if (value >> (count - 1 - i) & 1) {
			stream[bit / 8] |= mask;
		} else {
			stream[bit / 8] &= static_cast<uint8_t>(~mask);
		}
	}
	return stream;
}

Bytes flipped(Bytes stream, uint64_t bit)
{
	stream[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
	return stream;
}

// Streams of many blocks at both ends of the block sizes, intact and damaged in the
// ways that the blocks' chain and checksums must catch: whatever the sequential
// reading says of each, reading in blocks says too, on the reading thread alone and
// on 2 and on 5 threads, and it reads intact streams without falling back.
TEST(Bzip2Body, ReadingInBlocksAgreesWithSequentialReadingOnDamagedStreams)
{
	const Bytes extra = noise(1 << 20, 4);
	Bytes zeros_and_marks(3 << 20, 0);
	for (size_t i = 0; i < zeros_and_marks.size(); i += 4099) {
		zeros_and_marks[i] = static_cast<uint8_t>(i);
	}
	const Bytes old = noise(3 << 20, 5);
	// An extra part of noise (a block per 100 000 bytes at size 1), then a long diff
	// part of zeros, which decode to far more than a worker holds at once.
	const Bytes body = records({{Bytes(), extra}, {zeros_and_marks, Bytes(7, 'x')}});
	const int64_t new_size = static_cast<int64_t>(extra.size() + zeros_and_marks.size() + 7);
	for (int level : {1, 9}) {
		const Bytes stream = libbz2_stream(body, level);
		const std::vector<uint64_t> starts = block_starts(stream);
		ASSERT_GE(starts.size(), level == 1 ? size_t{10} : size_t{2});
		const uint64_t second = starts[1];
		const uint64_t last = starts.back();
		Bytes two_streams = stream;
		two_streams.insert(two_streams.end(), stream.begin(), stream.end());
		Bytes other_level = stream;
		other_level[3] = level == 1 ? '9' : '1';
		struct Case {
			const char *name;
			Bytes stream;
			bool intact;
		};
		const Case cases[] = {
			{"intact", stream, true},
			{"another stream behind it", two_streams, true},
			{"another block size in the header", other_level, level == 1},
			{"cut at the second block's magic", Bytes(stream.begin(), stream.begin() + long(second / 8)), false},
			{"cut behind the second block's checksum", Bytes(stream.begin(), stream.begin() + long(second / 8 + 11)),
				false},
			{"cut inside the last block", Bytes(stream.begin(), stream.begin() + long(last / 8 + 100)), false},
			{"cut in the stream's checksum", Bytes(stream.begin(), stream.end() - 2), false},
			{"first block's checksum", with_bits(stream, starts[0] + 48, 0x5a5, 12), false},
			{"a bit of the second block's data", flipped(stream, second + 700), false},
			{"a bit of the last block's data", flipped(stream, last + 900), false},
			{"the stream's checksum", with_bits(stream, 8 * stream.size() - 40, 0x3, 2), false},
			{"a block magic inside the second block", with_bits(stream, second + 2003, 0x314159265359ull, 48), false},
			{"an end magic inside the second block", with_bits(stream, second + 4005, 0x177245385090ull, 48), false},
			{"the second block's magic", with_bits(stream, second + 20, 0x0, 3), false},
			{"the last block's magic made the end's", with_bits(stream, last, 0x177245385090ull, 48), false},
		};
		for (const Case &c : cases) {
			SCOPED_TRACE(std::string(c.name) + ", block size " + std::to_string(level));
			const Outcome sequential = apply(c.stream, old, new_size, kInline);
			EXPECT_EQ(sequential.result, c.intact ? 0 : -1);
			for (int threads : {0, 2, 5}) {
				bool fell_back = true;
				const Outcome blocks = apply(c.stream, old, new_size, kParallel, threads, &fell_back);
				EXPECT_EQ(blocks.result, sequential.result) << threads << " threads";
				EXPECT_TRUE(blocks.bytes == sequential.bytes || sequential.result != 0) << threads << " threads";
				EXPECT_EQ(blocks.after, sequential.after) << threads << " threads";
				if (c.intact) {
					EXPECT_FALSE(fell_back) << threads << " threads";
				}
				// The same from memory, as quorva_patch_string reads it.
				const Outcome in_memory = apply_from_memory(c.stream, old, new_size);
				const Outcome memory_blocks = apply_from_memory(c.stream, old, new_size, threads, &fell_back);
				EXPECT_EQ(in_memory.result, sequential.result);
				EXPECT_EQ(memory_blocks.result, in_memory.result) << threads << " threads from memory";
				EXPECT_TRUE(memory_blocks.bytes == in_memory.bytes || in_memory.result != 0)
					<< threads << " threads from memory";
				EXPECT_EQ(memory_blocks.after, in_memory.after) << threads << " threads from memory";
				if (c.intact) {
					EXPECT_FALSE(fell_back) << threads << " threads from memory";
				}
			}
		}
	}
}

// Streams of blocks that decode to a few hundred bytes each, which the reading in
// blocks hands to its workers several at a time, and past a few hundred of them
// leaves to the sequential reading: intact and damaged inside a batch, at the last
// block and after the change, the readings agree, and an intact stream too short for
// the change is read without falling back.
TEST(Bzip2Body, ReadingBlocksOfFewBytesAgreesWithSequentialReading)
{
	using bzip2_test_data::stream_of_blocks;
	const Bytes old = noise(1 << 16, 6);
	struct Stream {
		Bytes stream;
		Bytes body;
		std::vector<uint64_t> starts;
	};
	// 200 blocks stay below the change to the sequential reading, 600 go past it.
	auto make = [](size_t blocks) {
		Stream made;
		made.body = records({{Bytes(), noise(200 * blocks, 7)}});
		std::vector<Bytes> pieces;
		for (size_t at = 0; at < made.body.size(); at += 200) {
			const size_t n = made.body.size() - at < 200 ? made.body.size() - at : 200;
			pieces.emplace_back(made.body.begin() + long(at), made.body.begin() + long(at + n));
		}
		made.stream = stream_of_blocks(pieces);
		made.starts = block_starts(made.stream);
		return made;
	};
	const Stream few = make(200);
	const Stream many = make(600);
	ASSERT_GE(few.starts.size(), size_t{200});
	ASSERT_GE(many.starts.size(), size_t{600});
	struct Case {
		const char *name;
		Bytes stream;
		int64_t new_size;
		bool intact;
	};
	const int64_t few_size = static_cast<int64_t>(few.body.size() - 24);
	const int64_t many_size = static_cast<int64_t>(many.body.size() - 24);
	const Case cases[] = {
		{"200 blocks", few.stream, few_size, true},
		{"600 blocks", many.stream, many_size, true},
		{"a bit of block 40's data", flipped(few.stream, few.starts[40] + 120), few_size, false},
		{"block 150's checksum", with_bits(few.stream, few.starts[150] + 48, 0x3c, 6), few_size, false},
		{"a bit of the last block's data", flipped(few.stream, few.starts.back() + 120), few_size, false},
		{"the stream's checksum", with_bits(few.stream, 8 * few.stream.size() - 40, 0x3, 2), few_size, false},
		{"a bit of block 500's data", flipped(many.stream, many.starts[500] + 120), many_size, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const Outcome sequential = apply(c.stream, old, c.new_size, kInline);
		EXPECT_EQ(sequential.result, c.intact ? 0 : -1);
		const Outcome in_memory = apply_from_memory(c.stream, old, c.new_size);
		EXPECT_EQ(in_memory.result, sequential.result);
		for (int threads : {2, 5}) {
			bool fell_back = true;
			const Outcome blocks = apply(c.stream, old, c.new_size, kParallel, threads, &fell_back);
			EXPECT_EQ(blocks.result, sequential.result) << threads << " threads";
			EXPECT_TRUE(blocks.bytes == sequential.bytes || sequential.result != 0) << threads << " threads";
			EXPECT_EQ(blocks.after, sequential.after) << threads << " threads";
			if (c.intact && c.new_size == few_size) {
				EXPECT_FALSE(fell_back) << threads << " threads";
			}
			const Outcome memory_blocks = apply_from_memory(c.stream, old, c.new_size, threads, &fell_back);
			EXPECT_EQ(memory_blocks.result, in_memory.result) << threads << " threads from memory";
			EXPECT_TRUE(memory_blocks.bytes == in_memory.bytes || in_memory.result != 0)
				<< threads << " threads from memory";
			EXPECT_EQ(memory_blocks.after, in_memory.after) << threads << " threads from memory";
			if (c.intact && c.new_size == few_size) {
				EXPECT_FALSE(fell_back) << threads << " threads from memory";
			}
		}
	}
}

// Stopping while the worker is still ahead, as a failure of the caller's does,
// waits for it and leaves nothing running.
TEST(Bzip2Body, StoppingEarlyEndsTheWorker)
{
	const Bytes stream = libbz2_stream(records({{Bytes(), noise(2 << 20, 3)}}));
	for (int reads = 0; reads < 3; ++reads) {
		FILE *file = std::tmpfile();
		ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), file), stream.size());
		std::rewind(file);
		Bzip2FileInput input;
		Bzip2Body body;
		ASSERT_EQ(bzip2_body_open(&body, bzip2_file_input(&input, file)), BZ_OK);
		std::vector<uint8_t> memory(bzip2_read_ahead_memory_size());
		ASSERT_TRUE(bzip2_read_ahead_start(&body, memory.data()));
		DeltaSource source = {&body, bzip2_source_read};
		uint8_t bytes[24];
		for (int i = 0; i < reads; ++i) {
			EXPECT_EQ(bzip2_source_read(&source, bytes, 24), 0);
		}
		bzip2_read_ahead_stop(&body);
		EXPECT_EQ(body.ahead, nullptr);
		bzip2_body_close(&body);
		std::fclose(file);
	}
}

} // namespace
