/* bzip2 compression of the patch body, on a worker thread or inline; see
 * body_compressor.h. */
#include "body_compressor.h"

#include <bzlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "worker_threads.h"

namespace {

// The queue: the writer fills input slots and the worker empties them into its
// bzip2 block; the worker fills output slots and the writer hands them to the
// output. Four of each keep both sides busy while the other works through a
// 900 KB block, in 1.5 MiB.
constexpr size_t kInputSlots = 4;
constexpr size_t kInputSlotBytes = 256 * 1024;
constexpr size_t kOutputSlots = 4;
constexpr size_t kOutputSlotBytes = 128 * 1024;
// Inline, compressed bytes pass through one buffer.
constexpr size_t kInlineOutputBytes = 64 * 1024;

constexpr size_t round_up(size_t n)
{
    return (n + 63) / 64 * 64;
}

} // namespace

struct BodyCompressor {
    bz_stream stream;
    BodyOutput output;
    bool threaded;
    int error; // first failure; BZ_OK while there is none

    // Inline: the buffer that BZ2_bzCompress fills. Threaded: the slots.
    uint8_t *out_buffer;
    uint8_t *input_slots;
    uint8_t *output_slots;

    // Writer's side: the input slot being filled, null when none is held.
    uint8_t *filling;
    size_t filled;

    // Worker's side: the output slot being filled, null when none is held.
    uint8_t *producing;
    size_t produced;

    std::mutex lock;
    std::condition_variable worker_wakes; // input queued, finishing or stopping
    std::condition_variable writer_wakes; // slot freed, output ready, worker done

    // Guarded by lock. Slot i of a ring is counter % slots; counters only grow.
    uint64_t inputs_queued;   // by the writer
    uint64_t inputs_taken;    // by the worker: its slot is free again
    size_t input_sizes[kInputSlots];
    uint64_t outputs_ready;   // by the worker
    uint64_t outputs_written; // by the writer: its slot is free again
    size_t output_sizes[kOutputSlots];
    bool finishing;   // no more input; the worker ends the stream
    bool stopping;    // the worker drops everything and returns
    bool worker_done; // the worker has published its last output or stopped
    int worker_error; // a failure of BZ2_bzCompress on the worker
    bool worker_joined; // not guarded: the writer's alone

    quorva::EngineThread worker;
};

namespace {

void set_error(BodyCompressor *c, int error)
{
    if (c->error == BZ_OK) {
        c->error = error;
    }
}

// ---- worker ------------------------------------------------------------------------

// Hands the output slot being filled to the writer. Called with lock not held.
void publish_output(BodyCompressor *c)
{
    std::lock_guard<std::mutex> guard(c->lock);
    c->output_sizes[c->outputs_ready % kOutputSlots] = c->produced;
    ++c->outputs_ready;
    c->producing = nullptr;
    c->writer_wakes.notify_one();
}

// Takes a free output slot into c->producing; false when the worker is to stop.
bool take_output_slot(BodyCompressor *c)
{
    std::unique_lock<std::mutex> guard(c->lock);
    c->worker_wakes.wait(guard, [c] {
        return c->stopping || c->outputs_ready - c->outputs_written < kOutputSlots;
    });
    if (c->stopping) {
        return false;
    }
    c->producing = c->output_slots + (c->outputs_ready % kOutputSlots) * kOutputSlotBytes;
    c->produced = 0;
    return true;
}

// What compress_on_worker returns when told to stop; no libbz2 result.
constexpr int kStopped = 1000;

// Runs BZ2_bzCompress with action until it returns done_result with all input
// consumed, handing every full output slot to the writer, and the last partial one.
// Returns BZ_OK, kStopped, or BZ2_bzCompress's unexpected result.
int compress_on_worker(BodyCompressor *c, int action, int done_result)
{
    for (;;) {
        if (!c->producing && !take_output_slot(c)) {
            return kStopped;
        }
        c->stream.next_out = reinterpret_cast<char *>(c->producing + c->produced);
        c->stream.avail_out = static_cast<unsigned>(kOutputSlotBytes - c->produced);
        const int result = BZ2_bzCompress(&c->stream, action);
        c->produced = kOutputSlotBytes - c->stream.avail_out;
        const bool done = result == done_result && c->stream.avail_in == 0;
        if (result != done_result && result != BZ_RUN_OK && result != BZ_FINISH_OK) {
            return result;
        }
        if (c->produced == kOutputSlotBytes || (done && c->produced > 0)) {
            publish_output(c);
        }
        if (done) {
            return BZ_OK;
        }
    }
}

void worker_main(void *opaque)
{
    auto *c = static_cast<BodyCompressor *>(opaque);
    int result = BZ_OK;
    for (;;) {
        size_t size = 0;
        uint8_t *slot = nullptr;
        {
            std::unique_lock<std::mutex> guard(c->lock);
            c->worker_wakes.wait(guard, [c] {
                return c->stopping || c->finishing || c->inputs_taken < c->inputs_queued;
            });
            if (c->stopping) {
                break;
            }
            if (c->inputs_taken < c->inputs_queued) {
                const size_t index = c->inputs_taken % kInputSlots;
                slot = c->input_slots + index * kInputSlotBytes;
                size = c->input_sizes[index];
            }
        }
        if (slot) {
            c->stream.next_in = reinterpret_cast<char *>(slot);
            c->stream.avail_in = static_cast<unsigned>(size);
            result = compress_on_worker(c, BZ_RUN, BZ_RUN_OK);
            std::lock_guard<std::mutex> guard(c->lock);
            ++c->inputs_taken;
            c->writer_wakes.notify_one();
            if (result != BZ_OK) {
                break;
            }
            continue;
        }
        // Finishing, and every input slot has been taken.
        c->stream.avail_in = 0;
        result = compress_on_worker(c, BZ_FINISH, BZ_STREAM_END);
        break;
    }
    std::lock_guard<std::mutex> guard(c->lock);
    if (result != BZ_OK && result != kStopped) {
        c->worker_error = result;
    }
    c->worker_done = true;
    c->writer_wakes.notify_one();
}

// ---- writer, threaded ----------------------------------------------------------------

// Writes one ready output slot, with lock held on entry and on return (released
// while the output runs, since it may call into the host).
void write_ready_output(BodyCompressor *c, std::unique_lock<std::mutex> &guard)
{
    const size_t index = c->outputs_written % kOutputSlots;
    const size_t size = c->output_sizes[index];
    guard.unlock();
    const int written = c->output.write(c->output.opaque, c->output_slots + index * kOutputSlotBytes, size);
    guard.lock();
    ++c->outputs_written;
    c->worker_wakes.notify_one();
    if (written != 0) {
        set_error(c, BZ_IO_ERROR);
    }
}

// Writes what is ready and waits until ready() holds, the worker is done, or a
// failure was seen. Lock held on entry and on return.
template <typename Ready>
void serve_until(BodyCompressor *c, std::unique_lock<std::mutex> &guard, Ready ready)
{
    for (;;) {
        if (c->worker_error != BZ_OK) {
            set_error(c, c->worker_error);
        }
        if (c->error != BZ_OK) {
            return;
        }
        if (c->outputs_written < c->outputs_ready) {
            write_ready_output(c, guard);
            continue;
        }
        if (ready() || c->worker_done) {
            return;
        }
        c->writer_wakes.wait(guard);
    }
}

// Queues the input slot being filled; false once the compression has failed.
bool queue_input(BodyCompressor *c)
{
    std::unique_lock<std::mutex> guard(c->lock);
    c->input_sizes[c->inputs_queued % kInputSlots] = c->filled;
    ++c->inputs_queued;
    c->filling = nullptr;
    c->worker_wakes.notify_one();
    // Output that is ready goes out now, so that the output's failures show
    // while the body is still being written.
    serve_until(c, guard, [] { return true; });
    return c->error == BZ_OK;
}

bool take_input_slot(BodyCompressor *c)
{
    std::unique_lock<std::mutex> guard(c->lock);
    serve_until(c, guard, [c] { return c->inputs_queued - c->inputs_taken < kInputSlots; });
    if (c->error != BZ_OK) {
        return false;
    }
    c->filling = c->input_slots + (c->inputs_queued % kInputSlots) * kInputSlotBytes;
    c->filled = 0;
    return true;
}

int32_t write_threaded(BodyCompressor *c, const uint8_t *bytes, size_t length)
{
    while (length > 0) {
        if (!c->filling && !take_input_slot(c)) {
            return -1;
        }
        const size_t room = kInputSlotBytes - c->filled;
        const size_t part = length < room ? length : room;
        memcpy(c->filling + c->filled, bytes, part);
        c->filled += part;
        bytes += part;
        length -= part;
        if (c->filled == kInputSlotBytes && !queue_input(c)) {
            return -1;
        }
    }
    return 0;
}

// Queues what is held and waits until the worker has compressed every piece and
// all that it produced is written; false once the compression has failed.
bool end_body_threaded(BodyCompressor *c)
{
    if (c->filling && c->filled > 0 && !queue_input(c)) {
        return false;
    }
    c->filling = nullptr;
    std::unique_lock<std::mutex> guard(c->lock);
    serve_until(c, guard, [c] {
        return c->inputs_taken == c->inputs_queued && c->outputs_written == c->outputs_ready;
    });
    return c->error == BZ_OK;
}

// Idempotent: a long jump out of the output during a close leaves the worker
// joined, and the close is then called again to abandon.
void stop_worker(BodyCompressor *c)
{
    if (c->worker_joined) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(c->lock);
        c->stopping = true;
        c->worker_wakes.notify_one();
    }
    quorva::engine_thread_join(&c->worker);
    c->worker_joined = true;
}

int close_threaded(BodyCompressor *c, bool abandon)
{
    if (!abandon && c->error == BZ_OK && (!c->filling || c->filled == 0 || queue_input(c))) {
        std::unique_lock<std::mutex> guard(c->lock);
        c->filling = nullptr;
        c->finishing = true;
        c->worker_wakes.notify_one();
        // Returns once the worker is done and all it produced is written, or on failure.
        serve_until(c, guard, [] { return false; });
    }
    stop_worker(c);
    return c->error;
}

// ---- inline ------------------------------------------------------------------------

// BZ2_bzCompress with action until it returns done_result with all input consumed,
// writing each buffer's worth of output.
int compress_inline(BodyCompressor *c, int action, int done_result)
{
    for (;;) {
        c->stream.next_out = reinterpret_cast<char *>(c->out_buffer);
        c->stream.avail_out = static_cast<unsigned>(kInlineOutputBytes);
        const int result = BZ2_bzCompress(&c->stream, action);
        if (result != done_result && result != BZ_RUN_OK && result != BZ_FINISH_OK) {
            return result;
        }
        const size_t produced = kInlineOutputBytes - c->stream.avail_out;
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

size_t body_compressor_memory_size(bool threaded)
{
    const size_t state = round_up(sizeof(BodyCompressor));
    return threaded ? state + kInputSlots * kInputSlotBytes + kOutputSlots * kOutputSlotBytes
                    : state + kInlineOutputBytes;
}

BodyCompressor *body_compressor_open(void *memory, bool threaded, BodyOutput output, int *bz_error)
{
    auto *c = new (memory) BodyCompressor();
    c->output = output;
    c->error = BZ_OK;
    c->worker_error = BZ_OK;
    uint8_t *buffers = static_cast<uint8_t *>(memory) + round_up(sizeof(BodyCompressor));
    c->input_slots = buffers;
    c->output_slots = buffers + kInputSlots * kInputSlotBytes;
    c->out_buffer = threaded ? c->output_slots : buffers;
    *bz_error = BZ2_bzCompressInit(&c->stream, 9, 0, 0);
    if (*bz_error != BZ_OK) {
        c->~BodyCompressor();
        return nullptr;
    }
    c->threaded = threaded && quorva::engine_thread_start(&c->worker, worker_main, c);
    return c;
}

int body_compressor_cores(void)
{
    return quorva::usable_cores();
}

bool body_compressor_threaded(const BodyCompressor *compressor)
{
    return compressor->threaded;
}

int32_t body_compressor_end_body(BodyCompressor *c)
{
    if (c->threaded) {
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
    return c->threaded ? write_threaded(c, bytes, static_cast<size_t>(length))
                       : write_inline(c, bytes, static_cast<size_t>(length));
}

int body_compressor_close(BodyCompressor *c, bool abandon)
{
    if (c->threaded) {
        close_threaded(c, abandon);
    } else if (!abandon && c->error == BZ_OK) {
        c->stream.avail_in = 0;
        set_error(c, compress_inline(c, BZ_FINISH, BZ_STREAM_END));
    }
    if (!abandon && c->error == BZ_OK && c->output.flush(c->output.opaque) != 0) {
        set_error(c, BZ_IO_ERROR);
    }
    BZ2_bzCompressEnd(&c->stream);
    const int error = c->error;
    c->~BodyCompressor();
    return error;
}
