/* Reading the patch body through libbz2; see bzip2_source.h. */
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

} // namespace

/* The slots form a ring: the worker fills them in order and the reads empty them
 * in the same order. A slot's bytes and status are written by the worker before it
 * counts the slot as filled, under the lock, and are read by the reads only after
 * they have seen that count; a slot is the worker's again only once the reads have
 * given it back. */
struct Bzip2ReadAhead {
	BZFILE *reader;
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
		const int count = BZ2_bzRead(&error, ahead->reader, ahead->slots + size_t(slot) * kSlotBytes, kSlotBytes);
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

int read_stream(Bzip2Body *body, uint8_t *destination, int length, int *error)
{
	if (body->parallel) {
		return bzip2_parallel_read(body->parallel, destination, length, error);
	}
	if (body->ahead) {
		return read_slots(body->ahead, destination, length, error);
	}
	return BZ2_bzRead(error, body->reader, destination, length);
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
	ahead->reader = body->reader;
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
	// The reader is this thread's alone once its workers have stopped.
	if (body->parallel) {
		bzip2_parallel_join(body->parallel);
		return bzip2_parallel_unused(body->parallel, unused, count);
	}
	bzip2_read_ahead_stop(body);
	int error = BZ_OK;
	BZ2_bzReadGetUnused(&error, body->reader, unused, count);
	return error;
}

bool bzip2_parallel_body_start(Bzip2Body *body, FILE *handle, int threads, void *memory, Bzip2Stop stop)
{
	body->parallel = bzip2_parallel_start(handle, body->reader, threads, memory, stop);
	return body->parallel != nullptr;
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
