// The patch body's compressor against libbz2's own stdio writer: the same bytes
// for the same pieces, on several threads and inline, wherever libbz2 closes its
// blocks; output only on the writing thread; failures of the output in the body and
// at close; abandoning mid-body.
#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "body_compressor.h"
#include "bzip2_test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Pieces = std::vector<Bytes>;
using bzip2_test_data::noise;

// What BZ2_bzWriteOpen (block size 9, verbosity 0, work factor 0), one BZ2_bzWrite
// per piece and BZ2_bzWriteClose write to a stdio handle.
Bytes written_by_libbz2(const Pieces &pieces)
{
	FILE *file = std::tmpfile();
	int error = BZ_OK;
	BZFILE *writer = BZ2_bzWriteOpen(&error, file, 9, 0, 0);
	EXPECT_EQ(error, BZ_OK);
	for (const Bytes &piece : pieces) {
		BZ2_bzWrite(&error, writer, const_cast<uint8_t *>(piece.data()), static_cast<int>(piece.size()));
		EXPECT_EQ(error, BZ_OK);
	}
	BZ2_bzWriteClose(&error, writer, 0, nullptr, nullptr);
	EXPECT_EQ(error, BZ_OK);
	Bytes out(static_cast<size_t>(std::ftell(file)));
	std::rewind(file);
	EXPECT_EQ(std::fread(out.data(), 1, out.size(), file), out.size());
	std::fclose(file);
	return out;
}

// An output that collects the bytes, notes the threads that call it, and fails
// once `fail_after` bytes have reached it (or at the flush, when asked).
struct Collector {
	Bytes bytes;
	std::vector<std::thread::id> callers;
	size_t fail_after = SIZE_MAX;
	bool fail_flush = false;
	int flushes = 0;
};

int collect(void *opaque, const uint8_t *bytes, size_t length)
{
	auto *c = static_cast<Collector *>(opaque);
	c->callers.push_back(std::this_thread::get_id());
	if (c->bytes.size() + length > c->fail_after) {
		return -1;
	}
	c->bytes.insert(c->bytes.end(), bytes, bytes + length);
	return 0;
}

int flush(void *opaque)
{
	auto *c = static_cast<Collector *>(opaque);
	++c->flushes;
	return c->fail_flush ? -1 : 0;
}

// One compressor in memory of its own, given back by the destructor.
struct Compressor {
	// With first below threads, a staged open: first threads while the body is
	// written, all of them once it is.
	Compressor(int threads, Collector *collector, int first = 0)
		: memory(std::malloc(body_compressor_memory_size(threads)))
	{
		int error = -100;
		compressor = first == 0 ? body_compressor_open(memory, threads, BodyOutput{collector, collect, flush}, &error)
								: body_compressor_open_staged(
									  memory, threads, first, BodyOutput{collector, collect, flush}, &error);
		EXPECT_NE(compressor, nullptr);
		EXPECT_EQ(error, BZ_OK);
		sink = DeltaSink{compressor, nullptr, nullptr, body_compressor_sink_write};
	}
	~Compressor()
	{
		if (compressor) {
			body_compressor_close(compressor, true);
		}
		std::free(memory);
	}
	// Writes every piece; the index of the first write that fails, or -1.
	long write(const Pieces &pieces)
	{
		for (size_t i = 0; i < pieces.size(); ++i) {
			if (sink.write(&sink, pieces[i].data(), static_cast<int32_t>(pieces[i].size())) != 0) {
				return static_cast<long>(i);
			}
		}
		return -1;
	}
	// write, then body_compressor_end_body; true when both succeed.
	bool body(const Pieces &pieces)
	{
		return write(pieces) == -1 && body_compressor_end_body(compressor) == 0;
	}
	int close(bool abandon)
	{
		const int error = body_compressor_close(compressor, abandon);
		compressor = nullptr;
		return error;
	}
	void *memory;
	BodyCompressor *compressor;
	DeltaSink sink;
};

// A body as the engine writes one: 24-byte controls, then diff and extra bytes.
Pieces records(size_t count, size_t part, uint32_t seed)
{
	Pieces pieces;
	for (size_t i = 0; i < count; ++i) {
		pieces.push_back(noise(24, seed + static_cast<uint32_t>(i)));
		pieces.push_back(Bytes(part, 0)); // diff bytes, mostly zero
		pieces.back()[part / 2] = 7;
		pieces.push_back(noise(part / 8 + 1, seed ^ static_cast<uint32_t>(i)));
	}
	return pieces;
}

// Bytes with no two equal neighbours: each goes into libbz2's block as one byte.
Bytes no_runs(size_t n, uint32_t seed)
{
	Bytes b = noise(n, seed);
	for (size_t i = 1; i < n; ++i) {
		if (b[i] == b[i - 1]) {
			b[i] = static_cast<uint8_t>(b[i] + 1);
		}
	}
	return b;
}

// Runs of 1 to 12 equal bytes, with a byte of noise between them.
Bytes runs(size_t n, uint32_t seed)
{
	Bytes b;
	const Bytes lengths = noise(n / 64, seed);
	for (size_t i = 0; b.size() < n; ++i) {
		b.insert(b.end(), 1 + lengths[i % lengths.size()] * 12 / 256, static_cast<uint8_t>(i % 7));
		b.push_back(lengths[(i * 7) % lengths.size()]);
	}
	b.resize(n);
	return b;
}

// libbz2's block at size 9 is full at 899 981 bytes, which no_runs(899 982) reaches
// with its last byte, the next one being still open as a run.
constexpr size_t kFullBlock = 899982;

struct Case {
	const char *name;
	Pieces pieces;
};

// A run of the given length whose first byte falls `offset` bytes from where the
// first block fills, then more to carry the stream on.
Pieces run_at_the_cut(long offset, size_t run)
{
	return {
		no_runs(static_cast<size_t>(static_cast<long>(kFullBlock) + offset), 20), Bytes(run, 'a'), no_runs(1000, 21)};
}

std::vector<Case> cases()
{
	return {
		{"nothing", {}},
		{"one byte", {{42}}},
		{"small records", records(200, 100, 1)},
		{"records over several blocks", records(40, 60000, 2)},
		{"one piece larger than the queue, incompressible", {noise(2600000, 3)}},
		{"zero runs far longer than a block", {Bytes(3 << 20, 0), {1}, Bytes(1 << 20, 0)}},
		{"pieces of a queue slot's size and one byte off it",
			{noise(256 * 1024, 4), noise(256 * 1024 - 1, 5), noise(256 * 1024 + 1, 6), noise(1, 7)}},
		{"a block full one byte before the end", {no_runs(kFullBlock - 1, 13)}},
		{"a block full at the last byte", {no_runs(kFullBlock, 14)}},
		{"a block full one byte after the end", {no_runs(kFullBlock + 1, 15)}},
		{"a block full at the last byte of a piece", {no_runs(kFullBlock, 16), no_runs(7, 17)}},
		{"a run opening where the block fills", run_at_the_cut(-1, 300)},
		{"a run of four ending where the block fills", run_at_the_cut(-4, 4)},
		{"a run of 255 across the cut", run_at_the_cut(-100, 255)},
		{"a run of 256 across the cut", run_at_the_cut(-3, 256)},
		{"a run opening just after the cut", run_at_the_cut(1, 9)},
		{"more blocks than the threads have slots, all runs", {runs(12 << 20, 19)}},
		{"more blocks than the threads have slots, mixed", records(120, 70000, 18)},
	};
}

std::string threads_name(int threads)
{
	return threads == 1 ? ", inline" : ", " + std::to_string(threads) + " threads";
}

TEST(BodyCompressor, WritesWhatLibbz2WritesOnAnyNumberOfThreads)
{
	const std::thread::id writer = std::this_thread::get_id();
	for (const Case &c : cases()) {
		const Bytes expected = written_by_libbz2(c.pieces);
		struct Threads {
			int most;
			int first;
		};
		for (const Threads t : {Threads{1, 1}, Threads{2, 2}, Threads{5, 5}, Threads{5, 2}, Threads{4, 1}}) {
			SCOPED_TRACE(std::string(c.name) + threads_name(t.most) + ", " + std::to_string(t.first) + " at first");
			Collector out;
			Compressor compressor(t.most, &out, t.first);
			EXPECT_EQ(body_compressor_threads(compressor.compressor), t.first);
			EXPECT_TRUE(compressor.body(c.pieces));
			// Held back only while the body is written; inline stays inline.
			EXPECT_EQ(body_compressor_threads(compressor.compressor), t.first == 1 ? 1 : t.most);
			EXPECT_EQ(compressor.close(false), BZ_OK);
			EXPECT_TRUE(out.bytes == expected) << out.bytes.size() << " bytes, expected " << expected.size();
			EXPECT_EQ(out.flushes, 1);
			for (std::thread::id caller : out.callers) {
				EXPECT_EQ(caller, writer);
			}
		}
	}
}

// A failing output fails the body when libbz2 would have written to it before the
// stream's end, threaded as inline, and the close otherwise.
TEST(BodyCompressor, OutputFailureFailsTheBodyOrTheClose)
{
	struct Failure {
		const char *name;
		Pieces pieces;
		bool fail_flush; // else every write fails
		bool body_fails;
	};
	const std::vector<Failure> failures = {
		{"write error, body of one block", {noise(1000, 9)}, false, false},
		{"write error, body just over one block", {noise(1000000, 11)}, false, true},
		{"flush error", {noise(1000, 9)}, true, false},
	};
	for (const Failure &f : failures) {
		for (int threads : {1, 2, 5}) {
			SCOPED_TRACE(std::string(f.name) + threads_name(threads));
			Collector out;
			out.fail_flush = f.fail_flush;
			out.fail_after = f.fail_flush ? SIZE_MAX : 0;
			Compressor compressor(threads, &out);
			EXPECT_EQ(compressor.body(f.pieces), !f.body_fails);
			EXPECT_EQ(compressor.close(false), BZ_IO_ERROR);
			EXPECT_EQ(out.flushes, f.fail_flush ? 1 : 0);
			if (f.fail_flush) {
				EXPECT_EQ(out.bytes, written_by_libbz2(f.pieces));
			}
		}
	}
}

// Far more than the blocks in flight hold: the failure shows while the body is still
// being written, so the engine stops early, and every later write fails at once.
TEST(BodyCompressor, OutputFailureShowsDuringALongBody)
{
	const Bytes tail = noise(10, 12);
	for (int threads : {1, 2, 4}) {
		SCOPED_TRACE(threads_name(threads));
		Collector out;
		out.fail_after = 0;
		Compressor compressor(threads, &out);
		EXPECT_EQ(compressor.write({noise(4 << 20, 8), {1, 2, 3}}), 0);
		EXPECT_EQ(compressor.sink.write(&compressor.sink, tail.data(), 10), -1);
		EXPECT_EQ(body_compressor_end_body(compressor.compressor), -1);
		EXPECT_EQ(compressor.close(false), BZ_IO_ERROR);
		EXPECT_EQ(out.flushes, 0);
	}
}

TEST(BodyCompressor, AbandoningMidBodyWritesNothingMore)
{
	for (int threads : {1, 2, 5}) {
		SCOPED_TRACE(threads_name(threads));
		Collector out;
		Compressor compressor(threads, &out);
		EXPECT_EQ(compressor.write({noise(3 << 20, 10)}), -1);
		const size_t before = out.bytes.size();
		EXPECT_EQ(compressor.close(true), BZ_OK);
		EXPECT_EQ(out.bytes.size(), before);
		EXPECT_EQ(out.flushes, 0);
	}
}

// A diff's threads: never more than the cap at any moment, the engine's share the
// larger one while it runs, the compressor's workers held back until it has returned.
TEST(BodyCompressor, ShareOfACallKeepsWithinTheCap)
{
	constexpr int64_t block = 900000;
	for (const int cap : {1, 2, 3, 4, 7, 8, 10, 15, 16, 64}) {
		for (const int64_t blocks : {0, 1, 2, 15, 16, 67, 205, 2000}) {
			SCOPED_TRACE("cap " + std::to_string(cap) + ", " + std::to_string(blocks) + " blocks");
			const BodyCompressorShare share = body_compressor_share(blocks * block, cap);
			EXPECT_GE(share.first, 1);
			EXPECT_LE(share.first, share.most);
			EXPECT_LE(share.most, cap);
			EXPECT_EQ(share.engine + share.first - 1, cap);
			EXPECT_GE(4 * share.engine, 3 * cap);
		}
	}
	// A large executable's body under a cap of ten threads: nine of them search, and
	// ten compress the blocks left once the walk is done. Under five, all search.
	const BodyCompressorShare large = body_compressor_share(205 * block, 10);
	EXPECT_EQ(large.engine, 9);
	EXPECT_EQ(large.first, 2);
	EXPECT_EQ(large.most, 10);
	const BodyCompressorShare few = body_compressor_share(205 * block, 5);
	EXPECT_EQ(few.engine, 5);
	EXPECT_EQ(few.most, 1);
}

} // namespace
