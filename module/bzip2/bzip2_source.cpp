/* Reading the patch body through libbz2, from any input; see bzip2_source.h. */
#include "bzip2_source.h"

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "worker_threads.h"

namespace {

// Four slots of 256 KiB keep the worker a block or so ahead of the records.
constexpr int kSlots = 4;
constexpr int kSlotBytes = 256 * 1024;

constexpr size_t round_up(size_t n)
{
	return (n + 63) / 64 * 64;
}

// BZ2_bzRead's contract over the body's own decompression during the reads: up to
// length bytes, with *error BZ_OK when all came, BZ_STREAM_END when the stream ended
// with the last of them or before, or the failure (and 0 bytes): libbz2's, BZ_IO_ERROR
// when the input failed, BZ_UNEXPECTED_EOF when it ended before the stream did.
int read_sequential(Bzip2Body *body, uint8_t *destination, int length, int *error)
{
	if (body->stream_ended) {
		*error = BZ_STREAM_END;
		return 0;
	}
	body->stream.next_out = reinterpret_cast<char *>(destination);
	body->stream.avail_out = static_cast<unsigned int>(length);
	for (;;) {
		if (body->stream.avail_in == 0 && !body->input_ended) {
			const int64_t count = body->input.read(body->input.opaque, body->buffer, sizeof body->buffer);
			if (count < 0) {
				*error = BZ_IO_ERROR;
				return 0;
			}
			body->input_ended = count == 0;
			body->stream.next_in = reinterpret_cast<char *>(body->buffer);
			body->stream.avail_in = static_cast<unsigned int>(count);
		}
		const int result = BZ2_bzDecompress(&body->stream);
		if (result == BZ_STREAM_END) {
			body->stream_ended = true;
			*error = BZ_STREAM_END;
			return length - static_cast<int>(body->stream.avail_out);
		}
		if (result != BZ_OK) {
			*error = result;
			return 0;
		}
		if (body->stream.avail_out == 0) {
			*error = BZ_OK;
			return length;
		}
		// libbz2 gives all it can of what it has been given: with the input at its
		// end, the stream stops short of its own.
		if (body->input_ended && body->stream.avail_in == 0) {
			*error = BZ_UNEXPECTED_EOF;
			return 0;
		}
	}
}

} // namespace

/* The slots form a ring: the worker fills them in order and the reads empty them
 * in the same order. A slot's bytes and status are written by the worker before it
 * counts the slot as filled, under the lock, and are read by the reads only after
 * they have seen that count; a slot is the worker's again only once the reads have
 * given it back. */
struct Bzip2ReadAhead {
	Bzip2Body *body;
	uint8_t *slots;
	int count[kSlots];  // decompressed bytes in the slot
	int status[kSlots]; // BZ2_bzRead's error code when it filled the slot

	std::mutex lock;
	std::condition_variable changed;
	int head;      // the oldest filled slot, the one the reads take from
	int filled;    // slots filled and not yet given back, from head on
	bool stopping; // asked to stop

	// The reads' own: how far into slot head they are, and whether they hold it.
	int offset;
	bool holding;

	quorva::EngineThread worker;
};

namespace {

void read_ahead_main(void *opaque)
{
	auto *ahead = static_cast<Bzip2ReadAhead *>(opaque);
	std::unique_lock<std::mutex> hold(ahead->lock);
	for (;;) {
		ahead->changed.wait(hold, [ahead] { return ahead->stopping || ahead->filled < kSlots; });
		if (ahead->stopping) {
			return;
		}
		const int slot = (ahead->head + ahead->filled) % kSlots;
		hold.unlock();
		int error = BZ_OK;
		const int count = read_sequential(ahead->body, ahead->slots + size_t(slot) * kSlotBytes, kSlotBytes, &error);
		hold.lock();
		ahead->count[slot] = error == BZ_OK || error == BZ_STREAM_END ? count : 0;
		ahead->status[slot] = error;
		++ahead->filled;
		ahead->changed.notify_all();
		if (error != BZ_OK) {
			return; // the end of the stream, or a failure: nothing more to read
		}
	}
}

// BZ2_bzRead's contract over the slots: the bytes delivered, with *error BZ_OK when
// all length bytes came, BZ_STREAM_END when the stream ended with the last of them
// or before, and libbz2's failure code (and 0 bytes) when the stream failed.
int read_slots(Bzip2ReadAhead *ahead, uint8_t *destination, int length, int *error)
{
	int done = 0;
	for (;;) {
		if (!ahead->holding) {
			std::unique_lock<std::mutex> hold(ahead->lock);
			ahead->changed.wait(hold, [ahead] { return ahead->filled > 0; });
			ahead->holding = true;
			ahead->offset = 0;
		}
		const int slot = ahead->head;
		const int status = ahead->status[slot];
		if (status != BZ_OK && status != BZ_STREAM_END) {
			*error = status;
			return 0;
		}
		int take = ahead->count[slot] - ahead->offset;
		if (take > length - done) {
			take = length - done;
		}
		memcpy(destination + done, ahead->slots + size_t(slot) * kSlotBytes + ahead->offset, size_t(take));
		ahead->offset += take;
		done += take;
		if (ahead->offset == ahead->count[slot]) {
			if (status == BZ_STREAM_END) {
				*error = BZ_STREAM_END;
				return done;
			}
			std::lock_guard<std::mutex> hold(ahead->lock);
			ahead->head = (ahead->head + 1) % kSlots;
			--ahead->filled;
			ahead->holding = false;
			ahead->changed.notify_all();
		}
		if (done == length) {
			*error = BZ_OK;
			return done;
		}
	}
}

// The reading in blocks, and once it gives way, the decompression during the reads
// from the stream's start on, past the bytes it handed out, which are the same.
int read_in_blocks(Bzip2Body *body, uint8_t *destination, int length, int *error)
{
	const int got = bzip2_parallel_read(body->parallel, destination, length, error);
	if (*error != BZIP2_PARALLEL_SEQUENTIAL) {
		return got;
	}
	body->fell_back = true;
	bzip2_parallel_join(body->parallel);
	if (!body->input.rewind || !body->input.rewind(body->input.opaque)) {
		*error = BZ_IO_ERROR;
		return 0;
	}
	uint8_t passed[4096];
	for (uint64_t left = bzip2_parallel_delivered(body->parallel); left > 0;) {
		const int n = left < sizeof passed ? static_cast<int>(left) : static_cast<int>(sizeof passed);
		const int count = read_sequential(body, passed, n, error);
		if (*error != BZ_OK) {
			// The same bytes came before; this reading fails here too, or (which
			// cannot be) it ends sooner.
			*error = *error == BZ_STREAM_END ? BZ_DATA_ERROR : *error;
			return 0;
		}
		left -= static_cast<uint64_t>(count);
	}
	const int more = read_sequential(body, destination + got, length - got, error);
	return *error == BZ_OK || *error == BZ_STREAM_END ? got + more : 0;
}

int read_stream(Bzip2Body *body, uint8_t *destination, int length, int *error)
{
	if (body->error != BZ_OK) {
		*error = body->error;
		return 0;
	}
	int count;
	if (body->parallel && !body->fell_back) {
		count = read_in_blocks(body, destination, length, error);
	} else if (body->ahead) {
		count = read_slots(body->ahead, destination, length, error);
	} else {
		count = read_sequential(body, destination, length, error);
	}
	if (*error != BZ_OK && *error != BZ_STREAM_END) {
		body->error = *error;
	}
	return count;
}

} // namespace

int32_t bzip2_source_read(DeltaSource *source, uint8_t *destination, int32_t length)
{
	if (length == 0) {
		return 0;
	}
	auto *body = static_cast<Bzip2Body *>(source->opaque);
	if (body->ended) {
		return -1;
	}
	int error = BZ_OK;
	const int count = read_stream(body, destination, length, &error);
	if (error == BZ_STREAM_END) {
		body->ended = true;
	}
	return count == length && (error == BZ_OK || error == BZ_STREAM_END) ? 0 : -1;
}

int32_t bzip2_body_finish(Bzip2Body *body)
{
	if (body->ended) {
		return 0;
	}
	// One byte more than the records needed: the stream must end instead.
	uint8_t surplus;
	int error = BZ_OK;
	const int count = read_stream(body, &surplus, 1, &error);
	if (error == BZ_STREAM_END) {
		body->ended = true;
	}
	return count == 0 && body->ended ? 0 : -1;
}

int32_t bzip2_body_apply(const uint8_t *old, int64_t old_size, int64_t new_size, DeltaOutput *output, Bzip2Body *body)
{
	DeltaSource source = {body, bzip2_source_read};
	if (delta_apply_growing(old, old_size, new_size, output, &source) != 0) {
		return -1;
	}
	return bzip2_body_finish(body);
}

int32_t bzip2_body_apply_windowed(
	const uint8_t *old, int64_t old_size, int64_t new_size, DeltaWindow *window, Bzip2Body *body)
{
	DeltaSource source = {body, bzip2_source_read};
	if (delta_apply_windowed(old, old_size, new_size, window, &source) != 0) {
		return -1;
	}
	return bzip2_body_finish(body);
}

int bzip2_body_workers_for(int64_t compressed, int64_t new_size, int threads)
{
	// A thread for every this many bytes of the stream, and two more: a block
	// compresses to anything from a few bytes to the whole of it, and a worker
	// starts only for a block that is there, so a few more than the stream is likely
	// to hold cost only their memory.
	constexpr int64_t bytes_per_thread = 64 * 1024;
	// No more than the body is likely to have blocks, each of which decodes to
	// 720 000 bytes at least but the last: the body is the new data and the records'
	// 24 bytes each, rarely more than as much again.
	constexpr int64_t new_bytes_per_block = 450 * 1000;
	const int cores = quorva::usable_cores();
	if (threads <= 0 || threads > cores) {
		threads = cores;
	}
	if (threads < 2 || new_size < (int64_t{1} << 20)) {
		return 0;
	}
	int64_t wanted = compressed < 0 ? 2 : 2 + compressed / bytes_per_thread;
	const int64_t blocks = 2 + new_size / new_bytes_per_block;
	if (wanted > blocks) {
		wanted = blocks;
	}
	return threads > wanted ? static_cast<int>(wanted) : threads;
}

size_t bzip2_read_ahead_memory_size(void)
{
	return round_up(sizeof(Bzip2ReadAhead)) + size_t(kSlots) * kSlotBytes;
}

bool bzip2_read_ahead_start(Bzip2Body *body, void *memory)
{
	auto *ahead = new (memory) Bzip2ReadAhead();
	ahead->body = body;
	ahead->slots = static_cast<uint8_t *>(memory) + round_up(sizeof(Bzip2ReadAhead));
	ahead->head = 0;
	ahead->filled = 0;
	ahead->stopping = false;
	ahead->offset = 0;
	ahead->holding = false;
	if (!quorva::engine_thread_start(&ahead->worker, read_ahead_main, ahead)) {
		ahead->~Bzip2ReadAhead();
		return false;
	}
	body->ahead = ahead;
	return true;
}

int bzip2_body_unused(Bzip2Body *body, void **unused, int *count)
{
	// The input is this thread's alone once the workers have stopped.
	if (body->parallel && !body->fell_back) {
		bzip2_parallel_join(body->parallel);
		return bzip2_parallel_unused(body->parallel, unused, count);
	}
	bzip2_read_ahead_stop(body);
	if (!body->stream_ended) {
		return BZ_SEQUENCE_ERROR;
	}
	*unused = body->stream.next_in;
	*count = static_cast<int>(body->stream.avail_in);
	return BZ_OK;
}

int bzip2_body_open(Bzip2Body *body, Bzip2Input input)
{
	memset(body, 0, sizeof *body);
	body->input = input;
	body->error = BZ_OK;
	// Decompressed in the library's normal, faster mode.
	const int result = BZ2_bzDecompressInit(&body->stream, 0, 0);
	body->stream_open = result == BZ_OK;
	body->stream.next_in = reinterpret_cast<char *>(body->buffer);
	body->stream.avail_in = 0;
	return result;
}

void bzip2_body_close(Bzip2Body *body)
{
	bzip2_read_ahead_stop(body);
	if (body->stream_open) {
		BZ2_bzDecompressEnd(&body->stream);
		body->stream_open = false;
	}
}

bool bzip2_parallel_body_start(Bzip2Body *body, int threads, void *memory, Bzip2Stop stop)
{
	if (!body->input.rewind) {
		return false;
	}
	body->parallel = bzip2_parallel_start(body->input, threads, memory, stop);
	return body->parallel != nullptr;
}

bool bzip2_body_fell_back(const Bzip2Body *body)
{
	return body->fell_back;
}

void bzip2_read_ahead_stop(Bzip2Body *body)
{
	if (body->parallel) {
		bzip2_parallel_stop(body->parallel);
		body->parallel = nullptr;
	}
	Bzip2ReadAhead *ahead = body->ahead;
	if (!ahead) {
		return;
	}
	{
		std::lock_guard<std::mutex> hold(ahead->lock);
		ahead->stopping = true;
		ahead->changed.notify_all();
	}
	quorva::engine_thread_join(&ahead->worker);
	ahead->~Bzip2ReadAhead();
	body->ahead = nullptr;
}
