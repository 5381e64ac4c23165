/* bzip2 compression of the patch body, on worker threads or inline; see
 * body_compressor.h. */
#include "body_compressor.h"

#include <bzlib.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "bzip2_blocks.h"
#include "worker_threads.h"

namespace {

// The joined stream passes through one buffer on its way to the output; inline,
// libbz2's output does.
constexpr size_t kOutputBytes = 128 * 1024;
// A worker gives libbz2 a block's input back through this much of its own.
constexpr size_t kScratchBytes = 64 * 1024;
// The most workers: past this, blocks come no faster from the engine's writes.
constexpr int kMostWorkers = 63;

constexpr size_t round_up(size_t n)
{
	return (n + 63) / 64 * 64;
}

// A block on its way from the cutter through a worker to the joined stream.
struct Block {
	uint8_t *input; // the block's bytes after libbz2's first run-length step,
					// then the worker's one-block stream of it
	size_t count;
	uint8_t *stream; // the stream: input, or a larger buffer from malloc
	size_t length;
	int error; // BZ_OK, or libbz2's failure compressing it
	bool done; // guarded by the lock: the worker has finished with it
};

} // namespace

struct BodyCompressor;

namespace {

struct Worker {
	BodyCompressor *compressor;
	uint8_t *scratch;
	quorva::EngineThread thread;
};

} // namespace

struct BodyCompressor {
	bz_stream stream; // inline only
	BodyOutput output;
	int threads;
	int error; // first failure; BZ_OK while there is none

	uint8_t *out_buffer; // inline: libbz2's output; threaded: the joiner's

	// Threaded. Block n lives in slot n % slot_count; counters only grow.
	bzip2_blocks::BlockCutter cutter; // filling block `queued`
	bzip2_blocks::BitJoiner joiner;
	uint32_t checksum;   // the stream's, over the blocks joined
	bool header_written; // the joiner has the stream's header
	Block *slots;
	int slot_count;
	Worker *workers;
	int worker_count;
	int worker_most; // started once the body is written, when fewer ran beside its writing

	std::mutex lock;
	std::condition_variable worker_wakes; // a block queued, or stopping
	std::condition_variable writer_wakes; // a block done
	uint64_t queued;                      // blocks handed to the workers
	uint64_t taken;                       // blocks a worker has taken
	uint64_t joined;                      // blocks joined into the stream: their slots are free again
	bool stopping;
	bool workers_joined; // the writer's alone
};

namespace {

void set_error(BodyCompressor *c, int error)
{
	if (c->error == BZ_OK) {
		c->error = error;
	}
}

// ---- worker ------------------------------------------------------------------------

void worker_main(void *opaque)
{
	auto *w = static_cast<Worker *>(opaque);
	BodyCompressor *c = w->compressor;
	std::unique_lock<std::mutex> guard(c->lock);
	for (;;) {
		c->worker_wakes.wait(guard, [c] { return c->stopping || c->taken < c->queued; });
		if (c->stopping) {
			return;
		}
		Block *block = &c->slots[c->taken++ % uint64_t(c->slot_count)];
		guard.unlock();
		block->error = bzip2_blocks::compress_block(block->input, block->count, bzip2_blocks::kStreamBytes, w->scratch,
			kScratchBytes, &block->stream, &block->length);
		guard.lock();
		block->done = true;
		c->writer_wakes.notify_all();
	}
}

// ---- writer, threaded ----------------------------------------------------------------

// Gives back a stream that outgrew its block's buffer.
void release_stream(Block *block)
{
	if (block->stream && block->stream != block->input) {
		free(block->stream);
	}
	block->stream = nullptr;
}

// Joins block `joined` into the stream, once its worker is done with it. Called with
// the lock not held, since the output may call into the host.
void join_block(BodyCompressor *c, Block *block)
{
	using namespace bzip2_blocks;
	uint64_t bits = 0;
	uint32_t block_checksum = 0;
	if (block->error != BZ_OK) {
		set_error(c, block->error);
	} else if (!locate_block(block->stream, block->length, &bits, &block_checksum)) {
		set_error(c, BZ_SEQUENCE_ERROR);
	} else {
		if (!c->header_written) {
			joiner_put_bits(&c->joiner, block->stream, 8 * kHeaderBytes);
			c->header_written = true;
		}
		joiner_put_bits(&c->joiner, block->stream + kHeaderBytes, bits);
		c->checksum = fold_checksum(c->checksum, block_checksum);
		if (c->joiner.failed) {
			set_error(c, BZ_IO_ERROR);
		}
	}
	release_stream(block);
	std::lock_guard<std::mutex> guard(c->lock);
	block->done = false;
	++c->joined;
	c->worker_wakes.notify_all();
}

// Joins the blocks that are done, in order, until until() holds (checked with the
// lock held), waiting for the workers when wait is set. Stops at the first failure.
template <typename Until> void join_until(BodyCompressor *c, bool wait, Until until)
{
	for (;;) {
		Block *block = nullptr;
		{
			std::unique_lock<std::mutex> guard(c->lock);
			for (;;) {
				if (c->error != BZ_OK || until()) {
					return;
				}
				if (c->joined < c->queued && c->slots[c->joined % uint64_t(c->slot_count)].done) {
					block = &c->slots[c->joined % uint64_t(c->slot_count)];
					break;
				}
				if (!wait || c->joined == c->queued) {
					return;
				}
				c->writer_wakes.wait(guard);
			}
		}
		join_block(c, block);
	}
}

// Hands the block being filled to the workers and starts the next one in a free
// slot; false once the compression has failed.
bool queue_block(BodyCompressor *c, bool last)
{
	{
		std::lock_guard<std::mutex> guard(c->lock);
		Block *block = &c->slots[c->queued % uint64_t(c->slot_count)];
		block->count = c->cutter.count;
		++c->queued;
		c->worker_wakes.notify_all();
	}
	if (last) {
		return true;
	}
	join_until(c, true, [c] { return c->queued - c->joined < uint64_t(c->slot_count); });
	if (c->error != BZ_OK) {
		return false;
	}
	bzip2_blocks::cutter_next_block(&c->cutter, c->slots[c->queued % uint64_t(c->slot_count)].input);
	return true;
}

int32_t write_threaded(BodyCompressor *c, const uint8_t *bytes, size_t length)
{
	if (c->error != BZ_OK) {
		return -1;
	}
	while (length > 0) {
		const size_t taken = bzip2_blocks::cutter_take(&c->cutter, bytes, length);
		bytes += taken;
		length -= taken;
		// libbz2 closes a block as soon as it is full, even at the end of its input.
		if (bzip2_blocks::cutter_full(&c->cutter) && !queue_block(c, false)) {
			return -1;
		}
	}
	// What is done goes out now, so that the output's failures show while the body
	// is still being written.
	join_until(c, false, [] { return false; });
	return c->error == BZ_OK ? 0 : -1;
}

// Waits until every full block is compressed and joined, and the whole bytes of the
// stream so far have reached the output; false once the compression has failed.
bool end_body_threaded(BodyCompressor *c)
{
	// The threads that ran beside the body's writing have ended: the blocks still
	// queued take the compressor's whole share.
	while (c->worker_count < c->worker_most && quorva::engine_thread_start(&c->workers[c->worker_count].thread,
												   worker_main, &c->workers[c->worker_count])) {
		++c->worker_count;
	}
	c->threads = c->worker_count + 1;
	join_until(c, true, [c] { return c->joined == c->queued; });
	if (c->error == BZ_OK) {
		bzip2_blocks::joiner_write_whole_bytes(&c->joiner);
		if (c->joiner.failed) {
			set_error(c, BZ_IO_ERROR);
		}
	}
	return c->error == BZ_OK;
}

// Idempotent: a long jump out of the output during a close leaves the workers
// joined, and the close is then called again to abandon.
void stop_workers(BodyCompressor *c)
{
	if (c->workers_joined) {
		return;
	}
	{
		std::lock_guard<std::mutex> guard(c->lock);
		c->stopping = true;
		c->worker_wakes.notify_all();
	}
	for (int i = 0; i < c->worker_count; ++i) {
		quorva::engine_thread_join(&c->workers[i].thread);
	}
	for (int i = 0; i < c->slot_count; ++i) {
		release_stream(&c->slots[i]);
	}
	c->workers_joined = true;
}

void close_threaded(BodyCompressor *c, bool abandon)
{
	using namespace bzip2_blocks;
	if (!abandon && c->error == BZ_OK) {
		cutter_finish(&c->cutter);
		if (c->cutter.count > 0) {
			queue_block(c, true);
		}
		join_until(c, true, [c] { return c->joined == c->queued; });
	}
	if (!abandon && c->error == BZ_OK) {
		if (!c->header_written) {
			static const uint8_t header[kHeaderBytes] = {'B', 'Z', 'h', '9'};
			joiner_put_bits(&c->joiner, header, 8 * kHeaderBytes);
		}
		joiner_put(&c->joiner, static_cast<uint32_t>(kEndMagic >> 24), 24);
		joiner_put(&c->joiner, static_cast<uint32_t>(kEndMagic & 0xffffff), 24);
		joiner_put(&c->joiner, c->checksum, 32);
		joiner_flush(&c->joiner);
		if (c->joiner.failed) {
			set_error(c, BZ_IO_ERROR);
		}
	}
	stop_workers(c);
}

// ---- inline ------------------------------------------------------------------------

// BZ2_bzCompress with action until it returns done_result with all input consumed,
// writing each buffer's worth of output.
int compress_inline(BodyCompressor *c, int action, int done_result)
{
	for (;;) {
		c->stream.next_out = reinterpret_cast<char *>(c->out_buffer);
		c->stream.avail_out = static_cast<unsigned>(kOutputBytes);
		const int result = BZ2_bzCompress(&c->stream, action);
		if (result != done_result && result != BZ_RUN_OK && result != BZ_FINISH_OK) {
			return result;
		}
		const size_t produced = kOutputBytes - c->stream.avail_out;
		if (produced > 0 && c->output.write(c->output.opaque, c->out_buffer, produced) != 0) {
			return BZ_IO_ERROR;
		}
		if (result == done_result && c->stream.avail_in == 0) {
			return BZ_OK;
		}
	}
}

int32_t write_inline(BodyCompressor *c, const uint8_t *bytes, size_t length)
{
	if (c->error != BZ_OK) {
		return -1;
	}
	c->stream.next_in = const_cast<char *>(reinterpret_cast<const char *>(bytes));
	c->stream.avail_in = static_cast<unsigned>(length);
	set_error(c, compress_inline(c, BZ_RUN, BZ_RUN_OK));
	return c->error == BZ_OK ? 0 : -1;
}

} // namespace

namespace {

int workers_for(int threads)
{
	return threads <= 1 ? 0 : threads - 1 < kMostWorkers ? threads - 1 : kMostWorkers;
}

} // namespace

size_t body_compressor_memory_size(int threads)
{
	const int workers = workers_for(threads);
	size_t size = round_up(sizeof(BodyCompressor)) + kOutputBytes;
	if (workers > 0) {
		const size_t slots = size_t(workers) + 1;
		size += round_up(slots * sizeof(Block)) + round_up(size_t(workers) * sizeof(Worker)) +
				size_t(workers) * kScratchBytes + slots * round_up(bzip2_blocks::kStreamBytes);
	}
	return size;
}

BodyCompressor *body_compressor_open(void *memory, int threads, BodyOutput output, int *bz_error)
{
	return body_compressor_open_staged(memory, threads, threads, output, bz_error);
}

BodyCompressor *body_compressor_open_staged(
	void *memory, int threads, int first_threads, BodyOutput output, int *bz_error)
{
	auto *c = new (memory) BodyCompressor();
	c->output = output;
	c->error = BZ_OK;
	c->threads = 1;
	uint8_t *at = static_cast<uint8_t *>(memory) + round_up(sizeof(BodyCompressor));
	c->out_buffer = at;
	at += kOutputBytes;
	const int workers = workers_for(threads);
	if (workers > 0) {
		c->slot_count = workers + 1;
		c->slots = new (at) Block[size_t(c->slot_count)]();
		at += round_up(size_t(c->slot_count) * sizeof(Block));
		c->workers = new (at) Worker[size_t(workers)]();
		at += round_up(size_t(workers) * sizeof(Worker));
		for (int i = 0; i < workers; ++i) {
			c->workers[i].compressor = c;
			c->workers[i].scratch = at;
			at += kScratchBytes;
		}
		for (int i = 0; i < c->slot_count; ++i) {
			c->slots[i].input = at;
			at += round_up(bzip2_blocks::kStreamBytes);
		}
		const int first = workers_for(first_threads) < workers ? workers_for(first_threads) : workers;
		while (c->worker_count < first && quorva::engine_thread_start(&c->workers[c->worker_count].thread, worker_main,
											  &c->workers[c->worker_count])) {
			++c->worker_count;
		}
		c->worker_most = c->worker_count > 0 ? workers : 0;
	}
	if (c->worker_count > 0) {
		c->threads = c->worker_count + 1;
		bzip2_blocks::cutter_init(&c->cutter, c->slots[0].input, 9);
		bzip2_blocks::joiner_init(&c->joiner, output, c->out_buffer, kOutputBytes);
		*bz_error = BZ_OK;
		return c;
	}
	c->workers_joined = true;
	*bz_error = BZ2_bzCompressInit(&c->stream, 9, 0, 0);
	if (*bz_error != BZ_OK) {
		c->~BodyCompressor();
		return nullptr;
	}
	return c;
}

int body_compressor_cores(void)
{
	return quorva::usable_cores();
}

int body_compressor_cap(int threads)
{
	const int cores = body_compressor_cores();
	return threads <= 0 || threads > cores ? cores : threads;
}

BodyCompressorShare body_compressor_share(int64_t new_size, int cap)
{
	BodyCompressorShare share = {1, 1, cap > 1 ? cap : 1};
	// Beside the walk, compression takes a small part of the work (a few per cent of
	// the engine's on executables): one worker for every six threads of the cap, and
	// none below six, where a search of the engine's is worth more to the call than
	// a block compressed beside the walk and the body is compressed inline. The
	// slots of all the compressor's threads take the walk's bursts meanwhile.
	const int beside = cap / 6;
	// Block size 9 holds 900 000 bytes before its run-length step; a body no longer
	// than that is compressed whole at the close, where no walk is left to overlap.
	constexpr int64_t one_block = 900000;
	const int64_t blocks = (new_size + one_block - 1) / one_block;
	if (beside == 0 || blocks <= 1) {
		return share;
	}
	// Each thread costs about 8.5 MiB with libbz2's own state: two for a few blocks,
	// then one more for every eight, within the cap. Those not beside the walk start
	// once the engine has returned, for the blocks still queued.
	const int64_t wanted = blocks < 16 ? 2 : 1 + blocks / 8;
	share.most = wanted < cap ? static_cast<int>(wanted) : cap;
	share.first = 1 + beside < share.most ? 1 + beside : share.most;
	share.engine = cap - (share.first - 1);
	return share;
}

int body_compressor_threads_for(int64_t new_size, int threads)
{
	return body_compressor_share(new_size, body_compressor_cap(threads)).most;
}

int body_compressor_threads(const BodyCompressor *compressor)
{
	return compressor->threads;
}

int32_t body_compressor_end_body(BodyCompressor *c)
{
	if (c->threads > 1) {
		return end_body_threaded(c) ? 0 : -1;
	}
	return c->error == BZ_OK ? 0 : -1;
}

int32_t body_compressor_sink_write(DeltaSink *sink, const uint8_t *bytes, int32_t length)
{
	auto *c = static_cast<BodyCompressor *>(sink->opaque);
	if (length <= 0) {
		return length == 0 && c->error == BZ_OK ? 0 : -1;
	}
	return c->threads > 1 ? write_threaded(c, bytes, static_cast<size_t>(length))
						  : write_inline(c, bytes, static_cast<size_t>(length));
}

int body_compressor_close(BodyCompressor *c, bool abandon)
{
	if (c->threads > 1) {
		close_threaded(c, abandon);
	} else if (!abandon && c->error == BZ_OK) {
		c->stream.avail_in = 0;
		set_error(c, compress_inline(c, BZ_FINISH, BZ_STREAM_END));
	}
	if (!abandon && c->error == BZ_OK && c->output.flush(c->output.opaque) != 0) {
		set_error(c, BZ_IO_ERROR);
	}
	if (c->threads == 1) {
		BZ2_bzCompressEnd(&c->stream);
	}
	const int error = c->error;
	c->~BodyCompressor();
	return error;
}
