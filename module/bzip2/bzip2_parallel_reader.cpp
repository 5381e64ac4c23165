/* One bzip2 stream decompressed on several threads; see bzip2_parallel_reader.h. */
#include "bzip2_parallel_reader.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "bzip2_block_decoder.h"
#include "bzip2_blocks.h"
#include "worker_threads.h"

using namespace bzip2_blocks;

namespace {

// The longest stretch from one magic to the next that goes to a worker: a block of
// libbz2's, 900 000 bytes before coding, is well below it. A longer one is a doubt.
constexpr size_t kStretchBytes = 1280 * 1024;
// What a worker decodes before the reading thread has taken it. A block of a patch
// body is mostly runs of zero bytes, which libbz2 stores four bytes and a count at
// a time, so it often decodes to several MiB: room for most of that lets a worker
// finish its block before the reads reach it, instead of waiting on them.
constexpr size_t kOutputBytes = 8 * 1024 * 1024;
// The block decoder's buffers, or libbz2's state for the largest block size with room
// for its own record, for a block the block decoder leaves to libbz2.
constexpr size_t kLibbz2Bytes = 900000 * 4 + 256 * 1024;
constexpr size_t kArenaBytes = kBzip2BlockDecoderBytes > kLibbz2Bytes ? kBzip2BlockDecoderBytes : kLibbz2Bytes;
// The window holds a stretch and a read beyond it.
constexpr size_t kReadBytes = 256 * 1024;
constexpr size_t kWindowBytes = kStretchBytes + kReadBytes;
constexpr size_t kInputBytes = kStretchBytes + 64;
constexpr size_t kTableEntries = 65536;
// A worker's input and output go in pieces of this, between which it sees a stop.
constexpr size_t kPieceBytes = 128 * 1024;
// How often the reading thread asks whether to stop while it waits.
constexpr auto kStopPoll = std::chrono::milliseconds(5);
constexpr int kMostWorkers = 63;
// A job carries consecutive stretches, so that blocks that decode in less time than
// it takes to hand one to a worker and back go several at a time: up to this many,
// and no more than kBatchBytes of the stream unless the first alone is longer.
constexpr int kMostStretches = 1024;
constexpr size_t kBatchBytes = 64 * 1024;
// Stretches per job grow while the blocks handed out decode to less than the first
// of these on average, and shrink while they decode to more than the second, so
// that blocks of much output still go one to a worker.
constexpr uint64_t kSmallBlockOutput = 64 * 1024;
constexpr uint64_t kLargeBlockOutput = 512 * 1024;
// Once this many blocks have been handed out and they decoded to less than
// kTinyBlockOutput each on average, the reading gives way to the sequential one,
// which decodes such blocks faster on one thread than workers can be handed them:
// it passes over what was handed out, little by then, and goes on from there.
constexpr uint64_t kTinyBlocksSeen = 256;
constexpr uint64_t kTinyBlockOutput = 16 * 1024;

constexpr size_t round_up(size_t n)
{
	return (n + 63) / 64 * 64;
}

// One stretch of a job: the stream header and the stretch, as it stands in the
// stream, ending as a stream of that one block.
struct Stretch {
	size_t input_at; // its first byte in the job's input
	size_t input_length;
	size_t parse_bytes; // input libbz2 reads to the end of the block's last symbol
	uint64_t bits;      // the block's, from its magic to the next
	bool last;          // the next magic is the stream's end
};

// Stretches on their way from the window through a worker to the reads.
struct Job {
	uint8_t *input; // the stretches' one-block streams, one after the other
	size_t input_used;
	Stretch *stretches;
	int stretch_count;
	uint32_t checksum; // its blocks' stored checksums folded from 0, as the stream folds them
	uint8_t *arena;
	size_t arena_used;
	uint8_t *output;
	// Guarded by the lock.
	size_t produced; // bytes at output
	size_t taken;    // of them, taken by the reads
	bool finished;
	bool ok; // every block decoded, checked and ended where the next magic starts
};

} // namespace

struct Bzip2Parallel;

namespace {

struct Worker {
	Bzip2Parallel *reader;
	quorva::EngineThread thread;
};

} // namespace

struct Bzip2Parallel {
	Bzip2Stop stop;
	Bzip2Input input;
	uint16_t *magics; // for 16 bits, the shifts at which a magic may hold them
	uint8_t *window;
	uint64_t window_base; // stream offset of window[0]
	size_t window_length;
	bool at_end_of_file;
	uint64_t scan_from; // byte from which no magic is yet known

	int level;                // the header's block size digit, 0 before it was read
	uint64_t next_start;      // bit at which the next stretch starts
	bool dispatch_done;       // the stream's end magic has been reached
	bool doubt;               // no more stretches: the reading is to fall back
	uint32_t stored_checksum; // the stream's, from behind its end magic
	uint64_t end_byte;        // the first byte behind the stream

	Job *jobs;
	int job_count;
	Worker *workers;
	int worker_count; // started so far
	int most_workers; // started at most, one for each stretch handed out until then

	int batch; // stretches per job, at most; the reads' once they have begun

	// The reads' own.
	uint64_t released;        // jobs handed out completely
	uint64_t job_bytes;       // bytes handed out of the oldest job so far
	uint64_t blocks_released; // blocks of the jobs handed out completely
	bool give_way;            // the blocks are tiny: read on sequentially
	size_t head_at;           // the next byte of the oldest job's output to hand out
	size_t head_end;          // the end of what it had produced when last asked; from head_at
							  // to here the bytes are the reads' without the lock
	uint32_t checksum;        // over the blocks handed out
	uint64_t delivered;
	bool ended;
	bool gave_up; // the reading in blocks cannot go on; the sequential reading is to
	int error;    // sticky failure

	std::mutex lock;
	std::condition_variable job_ready;   // for a worker waiting for a job
	std::condition_variable output_room; // for a worker waiting for its output to be taken
	std::condition_variable reader_wakes;
	uint64_t dispatched; // guarded
	uint64_t taken;      // guarded: jobs a worker has taken
	bool stopping;       // guarded
	bool workers_joined;

	// With no workers, the reading thread decodes each block into the reads itself.
	bool on_reading_thread;
	int stretch_at;  // the oldest job's stretch whose bytes go out next
	bool block_open; // that stretch's block is decoded, its bytes going out
	Bzip2BlockDecoder decoder;

	// The thread that hands out the first stretches while the caller does other
	// work; the reads join it before they touch anything of the reading's own.
	quorva::EngineThread starter;
	bool starter_running;
};

namespace {

void build_magic_table(uint16_t *table)
{
	memset(table, 0, kTableEntries * sizeof *table);
	for (int shift = 0; shift < 8; ++shift) {
		// A magic starting at bit shift of byte i holds its bits 8 - shift to
		// 24 - shift in bytes i + 1 and i + 2.
		table[(kBlockMagic >> (24 + shift)) & 0xffff] |= uint16_t(1u << shift);
		table[(kEndMagic >> (24 + shift)) & 0xffff] |= uint16_t(1u << (8 + shift));
	}
}

// ---- worker -------------------------------------------------------------------------

void *arena_alloc(void *opaque, int items, int size)
{
	auto *job = static_cast<Job *>(opaque);
	const size_t n = round_up(size_t(items) * size_t(size));
	if (items < 0 || size < 0 || n > kArenaBytes - job->arena_used) {
		return nullptr;
	}
	void *block = job->arena + job->arena_used;
	job->arena_used += n;
	return block;
}

void arena_free(void *, void *)
{}

bool stopping(Bzip2Parallel *r)
{
	std::lock_guard<std::mutex> guard(r->lock);
	return r->stopping;
}

// Whether the block decoder has read the stretch's block, to its last symbol just
// before the next magic; sets *libbz2s when the block is left to libbz2.
bool decode_fast(Bzip2Parallel *r, const Job *job, const Stretch *stretch, Bzip2BlockDecoder *decoder, bool *libbz2s)
{
	uint64_t end = 0;
	const int result = bzip2_block_decode(
		decoder, job->input + stretch->input_at, stretch->input_length, 8 * uint64_t(kHeaderBytes), r->level, &end);
	*libbz2s = result == BZIP2_BLOCK_FALLBACK;
	return result == BZIP2_BLOCK_OK && end == 8 * uint64_t(kHeaderBytes) + stretch->bits;
}

// The block decoder's bytes of the block, into the job's output as the reads take
// them; false when the block fails its checksum or the reading stops.
bool write_fast(Bzip2Parallel *r, Job *job, Bzip2BlockDecoder *decoder)
{
	for (;;) {
		size_t at;
		{
			std::unique_lock<std::mutex> guard(r->lock);
			r->output_room.wait(
				guard, [r, job] { return r->stopping || job->produced < kOutputBytes || job->taken == job->produced; });
			if (r->stopping) {
				return false;
			}
			if (job->produced == kOutputBytes) {
				job->produced = job->taken = 0;
			}
			at = job->produced;
		}
		const size_t room = kOutputBytes - at < kPieceBytes ? kOutputBytes - at : kPieceBytes;
		size_t written = 0;
		const int result = bzip2_block_write(decoder, job->output + at, room, &written);
		{
			std::lock_guard<std::mutex> guard(r->lock);
			job->produced = at + written;
			r->reader_wakes.notify_all();
		}
		if (result != BZIP2_BLOCK_MORE) {
			return result == BZIP2_BLOCK_OK;
		}
	}
}

// Decodes one stretch of the job, behind what its earlier stretches gave. Its bytes
// become the reads' as they come; they are the block's bytes as the sequential
// reading gives them, since they come from the stream's own bits from a block's
// start, and only once the block's last symbol has been read where it must end.
// The block decoder reads the block unless it leaves it to libbz2; its buffers and
// libbz2's state take turns in the job's arena.
bool decode_stretch(Bzip2Parallel *r, Job *job, const Stretch *stretch)
{
	Bzip2BlockDecoder decoder;
	bzip2_block_decoder_place(&decoder, job->arena);
	bool libbz2s = false;
	if (decode_fast(r, job, stretch, &decoder, &libbz2s)) {
		return write_fast(r, job, &decoder);
	}
	if (!libbz2s) {
		return false;
	}
	uint8_t *input = job->input + stretch->input_at;
	bz_stream stream;
	memset(&stream, 0, sizeof stream);
	stream.bzalloc = arena_alloc;
	stream.bzfree = arena_free;
	stream.opaque = job;
	job->arena_used = 0;
	if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
		return false;
	}
	// With no room for output, libbz2 reads the whole block and stops before its
	// first byte: it must have read exactly to the byte where the next magic starts.
	// Since no magic can start within 44 bits of another, a block that ends later in
	// that byte then meets no magic, and fails.
	// The input goes in a piece at a time, so that a stop is seen soon; libbz2 stops
	// taking it once the block is read.
	stream.next_out = reinterpret_cast<char *>(job->output);
	stream.avail_out = 0;
	size_t given = 0;
	bool ok = true;
	while (ok) {
		if (stream.avail_in == 0 && given < stretch->input_length) {
			const size_t piece =
				stretch->input_length - given < kPieceBytes ? stretch->input_length - given : kPieceBytes;
			stream.next_in = reinterpret_cast<char *>(input + given);
			stream.avail_in = static_cast<unsigned>(piece);
			given += piece;
		}
		ok = BZ2_bzDecompress(&stream) == BZ_OK && !stopping(r);
		if (stream.avail_in > 0 || given == stretch->input_length) {
			break;
		}
	}
	ok = ok && stream.avail_in > 0 && stream.total_in_hi32 == 0 && stream.total_in_lo32 == stretch->parse_bytes;
	while (ok) {
		size_t at;
		{
			std::unique_lock<std::mutex> guard(r->lock);
			r->output_room.wait(
				guard, [r, job] { return r->stopping || job->produced < kOutputBytes || job->taken == job->produced; });
			if (r->stopping) {
				ok = false;
				break;
			}
			if (job->produced == kOutputBytes) {
				job->produced = job->taken = 0;
			}
			at = job->produced;
		}
		const size_t room = kOutputBytes - at < kPieceBytes ? kOutputBytes - at : kPieceBytes;
		stream.next_out = reinterpret_cast<char *>(job->output + at);
		stream.avail_out = static_cast<unsigned>(room);
		const int result = BZ2_bzDecompress(&stream);
		{
			std::lock_guard<std::mutex> guard(r->lock);
			job->produced = at + room - stream.avail_out;
			r->reader_wakes.notify_all();
		}
		if (result == BZ_STREAM_END) {
			ok = stretch->last && stream.avail_in == 0;
			break;
		}
		if (result != BZ_OK) {
			ok = false;
		} else if (stream.avail_out > 0) {
			// Room left: the block is out and checked, and libbz2 has read the next
			// block's magic and checksum, all there is.
			ok = !stretch->last && stream.avail_in == 0;
			break;
		}
	}
	BZ2_bzDecompressEnd(&stream);
	return ok;
}

// Decodes the job's stretches in order; false at the first that fails.
bool decode(Bzip2Parallel *r, Job *job)
{
	for (int i = 0; i < job->stretch_count; ++i) {
		if (!decode_stretch(r, job, &job->stretches[i])) {
			return false;
		}
	}
	return true;
}

void worker_main(void *opaque)
{
	Bzip2Parallel *r = static_cast<Worker *>(opaque)->reader;
	std::unique_lock<std::mutex> guard(r->lock);
	for (;;) {
		r->job_ready.wait(guard, [r] { return r->stopping || r->taken < r->dispatched; });
		if (r->stopping) {
			return;
		}
		Job *job = &r->jobs[r->taken++ % uint64_t(r->job_count)];
		guard.unlock();
		const bool ok = decode(r, job);
		guard.lock();
		job->ok = ok;
		job->finished = true;
		r->reader_wakes.notify_all();
	}
}

// Starts one more worker; false when the thread does not start.
bool start_worker(Bzip2Parallel *r)
{
	Worker *w = &r->workers[r->worker_count];
	w->reader = r;
	if (!quorva::engine_thread_start(&w->thread, worker_main, w)) {
		return false;
	}
	++r->worker_count;
	return true;
}

// ---- the window ---------------------------------------------------------------------

// Reads more of the stream behind the window, first dropping what lies before the
// next stretch. False when nothing more comes (the end of the file, a read error, or
// a window full of one stretch).
bool read_more(Bzip2Parallel *r)
{
	const uint64_t keep = r->next_start / 8;
	if (keep > r->window_base) {
		const size_t drop = static_cast<size_t>(keep - r->window_base);
		memmove(r->window, r->window + drop, r->window_length - drop);
		r->window_length -= drop;
		r->window_base = keep;
	}
	if (r->at_end_of_file || r->window_length == kWindowBytes) {
		return false;
	}
	// A failed read ends the input here: the stream is then cut short, a doubt.
	const int64_t count = r->input.read(r->input.opaque, r->window + r->window_length, kWindowBytes - r->window_length);
	if (count <= 0) {
		r->at_end_of_file = true;
		return false;
	}
	r->window_length += static_cast<size_t>(count);
	return true;
}

// Whether the window holds the stream's bytes up to, not including, byte end.
bool holds(Bzip2Parallel *r, uint64_t end)
{
	while (r->window_base + r->window_length < end) {
		if (!read_more(r)) {
			return false;
		}
	}
	return true;
}

// The first magic at bit from or after it, and whether it is the end magic; false
// when the stream holds none before its end or within a stretch's length.
bool next_magic(Bzip2Parallel *r, uint64_t from, uint64_t *at, bool *is_end)
{
	for (;;) {
		uint64_t byte = from / 8 > r->scan_from ? from / 8 : r->scan_from;
		const uint8_t *w = r->window;
		const uint64_t base = r->window_base;
		for (; byte + 7 <= base + r->window_length; ++byte) {
			const size_t i = static_cast<size_t>(byte - base);
			const unsigned shifts = r->magics[unsigned(w[i + 1]) << 8 | w[i + 2]];
			if (shifts == 0) {
				continue;
			}
			for (int shift = 0; shift < 8; ++shift) {
				const uint64_t bit = 8 * byte + uint64_t(shift);
				if (bit < from || !(shifts & (0x101u << shift))) {
					continue;
				}
				const uint64_t value = read_bits(w, 8 * i + uint64_t(shift), 48);
				if (value == kBlockMagic || value == kEndMagic) {
					r->scan_from = byte;
					*at = bit;
					*is_end = value == kEndMagic;
					return true;
				}
			}
		}
		r->scan_from = byte;
		if (byte - from / 8 > kStretchBytes || !read_more(r)) {
			return false;
		}
	}
}

int refuse_write(void *, const uint8_t *, size_t)
{
	return -1;
}

// Puts count bits of the window from bit from (relative to the window) into joiner.
void put_window_bits(Bzip2Parallel *r, BitJoiner *joiner, uint64_t from, uint64_t count)
{
	const int head = int((8 - from % 8) % 8);
	if (head > 0 && count > 0) {
		const int n = count < uint64_t(head) ? int(count) : head;
		joiner_put(joiner, static_cast<uint32_t>(read_bits(r->window, from, n)), n);
		from += uint64_t(n);
		count -= uint64_t(n);
	}
	joiner_put_bits(joiner, r->window + from / 8, count);
}

// Adds the stretch from the next magic to the one after it to job, as a one-block
// stream of its own; false when it does not fit beside the job's earlier stretches
// (it goes to the next job then), or when the stream does not go on as blocks do
// (which sets doubt).
bool add_stretch(Bzip2Parallel *r, Job *job)
{
	const uint64_t start = r->next_start;
	uint64_t next = 0;
	bool is_end = false;
	// The block's magic and checksum, then at least a little data.
	if (!next_magic(r, start + 48, &next, &is_end) || !holds(r, (next + 80 + 7) / 8) ||
		(next + 80 + 7) / 8 - start / 8 > kStretchBytes) {
		r->doubt = true;
		return false;
	}
	// Its one-block stream: the header, the stretch's bytes and a byte more at most.
	const size_t length = kHeaderBytes + static_cast<size_t>((next + 80 + 7) / 8 - start / 8) + 1;
	if (job->stretch_count > 0 && length > kInputBytes - job->input_used) {
		return false;
	}
	Stretch *stretch = &job->stretches[job->stretch_count];
	const uint64_t from = start - 8 * r->window_base;
	BitJoiner joiner;
	joiner_init(&joiner, BodyOutput{nullptr, refuse_write, nullptr}, job->input + job->input_used,
		kInputBytes - job->input_used);
	const uint8_t header[kHeaderBytes] = {'B', 'Z', 'h', uint8_t('0' + r->level)};
	joiner_put_bits(&joiner, header, 8 * kHeaderBytes);
	const uint32_t checksum = static_cast<uint32_t>(read_bits(r->window, from + 48, 32));
	// The stream's bits through the next magic and its checksum: for the end, its
	// checksum is this block's, so that the stretch ends as a stream of one block.
	put_window_bits(r, &joiner, from, next - start + (is_end ? 48 : 80));
	if (is_end) {
		joiner_put(&joiner, checksum, 32);
	}
	if (joiner.pending_bits > 0) {
		joiner_put(&joiner, 0, 8 - joiner.pending_bits);
	}
	if (joiner.failed) {
		r->doubt = true;
		return false;
	}
	stretch->input_at = job->input_used;
	stretch->input_length = joiner.used;
	stretch->parse_bytes = static_cast<size_t>((8 * kHeaderBytes + (next - start) + 7) / 8);
	stretch->bits = next - start;
	stretch->last = is_end;
	job->input_used += joiner.used;
	job->checksum = fold_checksum(job->checksum, checksum);
	++job->stretch_count;
	if (is_end) {
		r->stored_checksum = static_cast<uint32_t>(read_bits(r->window, next - 8 * r->window_base + 48, 32));
		r->end_byte = (next + 80 + 7) / 8;
		r->dispatch_done = true;
	}
	r->next_start = next;
	return true;
}

// Hands workers the next stretches while jobs are free; sets doubt where the stream
// does not go on as blocks do.
void dispatch(Bzip2Parallel *r)
{
	while (!r->dispatch_done && !r->doubt && r->dispatched - r->released < uint64_t(r->job_count)) {
		if (r->level == 0) {
			if (!holds(r, kHeaderBytes) || memcmp(r->window, "BZh", 3) != 0 || r->window[3] < '1' ||
				r->window[3] > '9') {
				r->doubt = true;
				return;
			}
			r->level = r->window[3] - '0';
			r->next_start = 8 * kHeaderBytes;
			uint64_t first = 0;
			bool is_end = false;
			if (!next_magic(r, r->next_start, &first, &is_end) || first != r->next_start) {
				r->doubt = true;
				return;
			}
			if (is_end) {
				// A stream of no blocks.
				if (!holds(r, kHeaderBytes + 10)) {
					r->doubt = true;
					return;
				}
				const uint64_t from = 8 * (kHeaderBytes - r->window_base);
				r->stored_checksum = static_cast<uint32_t>(read_bits(r->window, from + 48, 32));
				r->end_byte = kHeaderBytes + 10;
				r->dispatch_done = true;
				return;
			}
		}
		Job *job = &r->jobs[r->dispatched % uint64_t(r->job_count)];
		job->input_used = 0;
		job->stretch_count = 0;
		job->checksum = 0;
		while (!r->dispatch_done && job->stretch_count < r->batch && job->input_used < kBatchBytes &&
			   add_stretch(r, job)) {
		}
		if (job->stretch_count == 0) {
			return; // a doubt
		}
		job->produced = job->taken = 0;
		job->finished = job->ok = false;
		{
			std::lock_guard<std::mutex> guard(r->lock);
			++r->dispatched;
			r->job_ready.notify_one();
		}
		// Workers start as jobs come, so that a stream of few blocks starts no thread
		// it has no block for. One that does not start leaves the work to those that
		// did.
		if (r->worker_count < r->most_workers && uint64_t(r->worker_count) < r->dispatched - r->released &&
			!start_worker(r)) {
			r->most_workers = r->worker_count;
		}
	}
}

// ---- reads --------------------------------------------------------------------------

// Waits for the starter, which has handed out the first stretches; from here on the
// reading's own state is this thread's alone.
void settle(Bzip2Parallel *r)
{
	if (r->starter_running) {
		quorva::engine_thread_join(&r->starter);
		r->starter_running = false;
	}
}

void stop_workers(Bzip2Parallel *r)
{
	settle(r);
	if (r->workers_joined) {
		return;
	}
	{
		std::lock_guard<std::mutex> guard(r->lock);
		r->stopping = true;
		r->job_ready.notify_all();
		r->output_room.notify_all();
	}
	for (int i = 0; i < r->worker_count; ++i) {
		quorva::engine_thread_join(&r->workers[i].thread);
	}
	r->workers_joined = true;
}

// From here on the stream is the sequential reading's, from its start: the workers
// stop, and the reads say so.
void give_up(Bzip2Parallel *r)
{
	stop_workers(r);
	r->gave_up = true;
}

// The stream's checksum once count more blocks, whose checksums fold to folded from
// 0, have been folded into it.
uint32_t fold_checksums(uint32_t stream, int count, uint32_t folded)
{
	const int turn = count % 32;
	return (turn == 0 ? stream : (stream << turn) | (stream >> (32 - turn))) ^ folded;
}

// Grows or shrinks the stretches per job by what the job handed out just now
// decoded to, for each of its blocks.
void adapt_batch(Bzip2Parallel *r, const Job *job)
{
	const uint64_t each = r->job_bytes / uint64_t(job->stretch_count);
	if (each < kSmallBlockOutput && r->batch < kMostStretches) {
		r->batch = r->batch * 4 < kMostStretches ? r->batch * 4 : kMostStretches;
	} else if (each > kLargeBlockOutput && r->batch > 1) {
		r->batch /= 2;
	}
	r->blocks_released += uint64_t(job->stretch_count);
	r->give_way = r->blocks_released >= kTinyBlocksSeen && r->delivered < r->blocks_released * kTinyBlockOutput;
}

// One worker for each thread: the reading thread mostly waits for them, and hands
// out bytes and replays records, which cost little beside the decoding.
int workers_for(int threads)
{
	return threads < 1 ? 1 : threads > kMostWorkers ? kMostWorkers : threads;
}

} // namespace

size_t bzip2_parallel_memory_size(int threads)
{
	// On the reading thread: one job, whose bytes go straight into the reads.
	const int workers = threads == 0 ? 0 : workers_for(threads);
	const size_t jobs = threads == 0 ? 1 : size_t(workers) + 1;
	const size_t output = threads == 0 ? 0 : round_up(kOutputBytes);
	return round_up(sizeof(Bzip2Parallel)) + round_up(kTableEntries * sizeof(uint16_t)) + round_up(kWindowBytes) +
		   round_up(jobs * sizeof(Job)) + round_up(size_t(workers) * sizeof(Worker)) +
		   jobs * (round_up(kMostStretches * sizeof(Stretch)) + round_up(kInputBytes) + output + round_up(kArenaBytes));
}

namespace {

void start_main(void *opaque)
{
	dispatch(static_cast<Bzip2Parallel *>(opaque));
}

// Builds the reader in memory for threads threads, with no worker started yet.
Bzip2Parallel *lay_out(void *memory, int threads, Bzip2Stop stop)
{
	const int workers = threads == 0 ? 0 : workers_for(threads);
	auto *r = new (memory) Bzip2Parallel();
	r->stop = stop;
	r->on_reading_thread = threads == 0;
	uint8_t *at = static_cast<uint8_t *>(memory) + round_up(sizeof(Bzip2Parallel));
	r->magics = reinterpret_cast<uint16_t *>(at);
	at += round_up(kTableEntries * sizeof(uint16_t));
	build_magic_table(r->magics);
	r->window = at;
	at += round_up(kWindowBytes);
	r->job_count = threads == 0 ? 1 : workers + 1;
	r->jobs = new (at) Job[size_t(r->job_count)]();
	at += round_up(size_t(r->job_count) * sizeof(Job));
	r->workers = new (at) Worker[size_t(workers)]();
	at += round_up(size_t(workers) * sizeof(Worker));
	for (int i = 0; i < r->job_count; ++i) {
		Job *job = &r->jobs[i];
		job->stretches = new (at) Stretch[kMostStretches]();
		at += round_up(kMostStretches * sizeof(Stretch));
		job->input = at;
		at += round_up(kInputBytes);
		if (!r->on_reading_thread) {
			job->output = at;
			at += round_up(kOutputBytes);
		}
		job->arena = at;
		at += round_up(kArenaBytes);
	}
	if (r->on_reading_thread) {
		bzip2_block_decoder_place(&r->decoder, r->jobs[0].arena);
	}
	r->error = BZ_OK;
	r->most_workers = workers;
	r->batch = 1;
	return r;
}

// Starts the first worker and hands out the first stretches; null, with the reader
// ended and nothing read, when no worker starts.
Bzip2Parallel *launch(Bzip2Parallel *r)
{
	if (r->on_reading_thread) {
		r->workers_joined = true;
		return r;
	}
	if (!start_worker(r)) {
		r->workers_joined = true;
		r->~Bzip2Parallel();
		return nullptr;
	}
	// The first stretches go out at once, so that their blocks decode while the
	// caller does other work (reads the old file) before its first read; on a thread
	// of their own, so that the caller is not held up by finding them.
	r->starter_running = quorva::engine_thread_start(&r->starter, start_main, r);
	if (!r->starter_running) {
		dispatch(r);
	}
	return r;
}

} // namespace

Bzip2Parallel *bzip2_parallel_start(Bzip2Input input, int threads, void *memory, Bzip2Stop stop)
{
	Bzip2Parallel *r = lay_out(memory, threads, stop);
	r->input = input;
	return launch(r);
}

int bzip2_parallel_read(Bzip2Parallel *r, uint8_t *destination, int length, int *error)
{
	settle(r);
	int done = 0;
	while (done < length) {
		if (r->error != BZ_OK) {
			*error = r->error;
			return 0;
		}
		if (r->gave_up) {
			*error = BZIP2_PARALLEL_SEQUENTIAL;
			return done;
		}
		if (r->ended) {
			*error = BZ_STREAM_END;
			return done;
		}
		dispatch(r);
		if (r->released == r->dispatched) {
			if (r->dispatch_done && !r->doubt && r->checksum == r->stored_checksum) {
				r->ended = true;
			} else {
				give_up(r);
			}
			continue;
		}
		Job *job = &r->jobs[r->released % uint64_t(r->job_count)];
		if (r->on_reading_thread) {
			// Any doubt, a block left to libbz2 among them, hands the rest of the
			// stream to libbz2's sequential reading.
			const Stretch *stretch = &job->stretches[r->stretch_at];
			bool libbz2s = false;
			if (!r->block_open && !decode_fast(r, job, stretch, &r->decoder, &libbz2s)) {
				give_up(r);
				continue;
			}
			r->block_open = true;
			size_t written = 0;
			const int result = bzip2_block_write(&r->decoder, destination + done, size_t(length - done), &written);
			done += int(written);
			r->delivered += written;
			r->job_bytes += written;
			if (result == BZIP2_BLOCK_REFUSED) {
				give_up(r);
			} else if (result == BZIP2_BLOCK_OK) {
				r->block_open = false;
				if (++r->stretch_at == job->stretch_count) {
					// Tiny blocks cost no hand-over here, so the reading goes on.
					r->checksum = fold_checksums(r->checksum, job->stretch_count, job->checksum);
					adapt_batch(r, job);
					++r->released;
					r->job_bytes = 0;
					r->stretch_at = 0;
				}
			}
			continue;
		}
		if (r->head_at < r->head_end) {
			const size_t n =
				r->head_end - r->head_at < size_t(length - done) ? r->head_end - r->head_at : size_t(length - done);
			memcpy(destination + done, job->output + r->head_at, n);
			r->head_at += n;
			done += int(n);
			r->delivered += n;
			r->job_bytes += n;
			continue;
		}
		bool finished;
		bool ok;
		{
			// All that was known is handed out: give it back to the worker, whose
			// output starts again from the front once it is full and all taken.
			std::unique_lock<std::mutex> guard(r->lock);
			job->taken = r->head_at;
			if (job->taken == job->produced && job->produced == kOutputBytes) {
				r->output_room.notify_all();
			}
			while (!(job->taken < job->produced || job->finished)) {
				if (r->stop.should_stop) {
					guard.unlock();
					const bool stop = r->stop.should_stop(r->stop.opaque) != 0;
					guard.lock();
					if (stop) {
						break;
					}
					r->reader_wakes.wait_for(guard, kStopPoll);
				} else {
					r->reader_wakes.wait(guard);
				}
			}
			if (!(job->taken < job->produced || job->finished)) {
				guard.unlock();
				stop_workers(r);
				r->error = BZ_IO_ERROR;
				continue;
			}
			r->head_at = job->taken;
			r->head_end = job->produced;
			finished = job->finished;
			ok = job->ok;
		}
		if (r->head_at < r->head_end) {
			continue;
		}
		if (finished && ok) {
			r->checksum = fold_checksums(r->checksum, job->stretch_count, job->checksum);
			adapt_batch(r, job);
			++r->released;
			r->head_at = r->head_end = 0;
			r->job_bytes = 0;
			if (r->give_way) {
				give_up(r);
			}
		} else if (finished) {
			give_up(r);
		}
	}
	*error = BZ_OK;
	return done;
}

int bzip2_parallel_unused(Bzip2Parallel *r, void **unused, int *count)
{
	settle(r);
	if (!r->ended) {
		return BZ_SEQUENCE_ERROR;
	}
	const uint64_t end = r->window_base + r->window_length;
	*unused = r->window + (r->end_byte - r->window_base);
	*count = static_cast<int>(end - r->end_byte);
	return BZ_OK;
}

uint64_t bzip2_parallel_delivered(const Bzip2Parallel *r)
{
	return r->delivered;
}

void bzip2_parallel_join(Bzip2Parallel *r)
{
	stop_workers(r);
}

void bzip2_parallel_stop(Bzip2Parallel *r)
{
	stop_workers(r);
	r->~Bzip2Parallel();
}
