// The record writer's chunked writes: how a piece is cut into calls of the sink and
// how the calls' results decide the outcome.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

#include "delta_internal.h"

namespace {

// A sink for write_chunked alone: notes where each call starts (as an offset from
// base) and how long it is, returns scripted results, and never reads the bytes.
struct ScriptedWriter {
    DeltaSink sink;
    const uint8_t *base;
    std::vector<int32_t> results;
    std::vector<std::pair<int64_t, int32_t>> calls;

    ScriptedWriter(const uint8_t *base_bytes, std::vector<int32_t> scripted)
        : sink{}, base(base_bytes), results(std::move(scripted)) {
        sink.opaque = this;
        sink.write = &ScriptedWriter::write;
    }

    static int32_t write(DeltaSink *sink, const uint8_t *bytes, int32_t length) {
        auto *self = static_cast<ScriptedWriter *>(sink->opaque);
        const size_t call = self->calls.size();
        self->calls.emplace_back(bytes - self->base, length);
        return call < self->results.size() ? self->results[call] : 0;
    }
};

struct ChunkCase {
    int64_t length;
    std::vector<int32_t> results;
    std::vector<std::pair<int64_t, int32_t>> calls;
    int32_t outcome;
};

void run_chunk_cases(const uint8_t *bytes, const std::vector<ChunkCase> &cases) {
    for (const ChunkCase &c : cases) {
        ScriptedWriter writer(bytes, c.results);
        EXPECT_EQ(write_chunked(&writer.sink, bytes, c.length), c.outcome) << c.length;
        EXPECT_EQ(writer.calls, c.calls) << c.length;
    }
}

TEST(WriteChunked, OnePieceIsOneCallThatMustReturnZero) {
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    run_chunk_cases(bytes, {
                               {0, {}, {}, 0},
                               {5, {0}, {{0, 5}}, 0},
                               {5, {-1}, {{0, 5}}, -1},
                               {5, {1}, {{0, 5}}, -1},
                               {5, {-2}, {{0, 5}}, -1},
                           });
}

// A piece of 2^31 + 1 bytes takes two calls. The bytes are a read-only mapping that is reserved but
// never touched, so the test costs no memory; without such a mapping it is skipped.
TEST(WriteChunked, LongPieceIsSplitAndItsResultsSummed) {
#if defined(__unix__) || defined(__APPLE__)
    const int64_t max = DELTA_MAX_PART_LENGTH;
    const int64_t length = max + 2;
    void *mapping = mmap(nullptr, static_cast<size_t>(length), PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        GTEST_SKIP() << "no address space for a 2 GiB mapping";
    }
    const auto *bytes = static_cast<const uint8_t *>(mapping);
    const std::vector<std::pair<int64_t, int32_t>> both = {{0, DELTA_MAX_PART_LENGTH}, {max, 2}};
    run_chunk_cases(bytes, {
                               {length, {0, 0}, both, 0},
                               // Results other than -1 only count in the sum.
                               {length, {3, -3}, both, 0},
                               {length, {1, 0}, both, -1},
                               {length, {0, 1}, both, -1},
                               // -1 stops at once.
                               {length, {-1}, {both[0]}, -1},
                               {length, {2, -1}, both, -1},
                           });
    munmap(mapping, static_cast<size_t>(length));
#else
    GTEST_SKIP() << "needs a read-only anonymous mapping";
#endif
}

} // namespace
