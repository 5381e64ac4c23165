// Microbenchmarks of the engine's stages on fixed generated inputs, so that a
// change to one stage can be measured alone:
//   suffix_sort   the old file's suffix array, nothing else
//   search_walk   delta_create with a sink that drops the body; the iterations are
//                 timed whole, and the counter walk_ms gives the walk alone: the
//                 whole call less a sort of the same old data timed just before it,
//                 which holds whatever the engine gives back and when
//   delta_apply   replay of an uncompressed body held in memory
//   bzip2_decode  a bzip2 stream of the body (body) and of the new data (new),
//                 compressed at block size 9, decoded to memory by the module's
//                 block decoder (fast) and by libbz2 (libbz2), side by side
// Each runs on every generated family at 64 KiB (small enough that the families
// on which the walk is slow still finish quickly) and on random-sparse and
// exe-shift at 4 MiB, where the sort's share is that of a real update.
#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bzip2_decoder_pair.h"
#include "delta_internal.h"
#include "engine_harness.h"
#include "pair_families.h"
#include "suffix_array.h"
#include "worker_threads.h"

namespace {

struct Fixture {
    BenchPair pair;
    std::vector<uint8_t> body; // uncompressed patch body from old to new
};

const Fixture &fixture(const std::string &family, uint64_t size) {
    static std::map<std::pair<std::string, uint64_t>, Fixture> made;
    auto key = std::make_pair(family, size);
    auto found = made.find(key);
    if (found != made.end()) {
        return found->second;
    }
    Fixture &f = made[key];
    f.pair = find_pair_family(family)->make(size, pair_seed(family, size));
    DeltaSink sink = collecting_sink(&f.body);
    delta_create(f.pair.old_data.data(), static_cast<int64_t>(f.pair.old_data.size()),
                 f.pair.new_data.data(), static_cast<int64_t>(f.pair.new_data.size()), &sink);
    return f;
}

void run_suffix_sort(benchmark::State &state, const std::string &family, uint64_t size) {
    const std::vector<uint8_t> &old_data = fixture(family, size).pair.old_data;
    const auto old_size = static_cast<int64_t>(old_data.size());
    std::vector<int64_t> positions(old_data.size() + 1);
    std::vector<int64_t> groups(old_data.size() + 1);
    for (auto _ : state) {
        suffix_sort(positions.data(), groups.data(), old_data.data(), old_size);
        benchmark::DoNotOptimize(positions.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * old_size);
}

void run_search_walk(benchmark::State &state, const std::string &family, uint64_t size) {
    const BenchPair &pair = fixture(family, size).pair;
    const auto old_size = static_cast<int64_t>(pair.old_data.size());
    std::vector<uint32_t> slots(pair.old_data.size() + 1);
    double walk_seconds = 0;
    for (auto _ : state) {
        DeltaSink sink = discarding_sink();
        auto start = std::chrono::steady_clock::now();
        // The sort as delta_create runs it, with the same workers.
        const quorva::SortShare share{quorva::usable_cores(), 0, nullptr, 0};
        quorva::build_suffix_array<uint32_t>(slots.data(), pair.old_data.data(), old_size, &sink,
                                             nullptr, &share);
        auto sorted = std::chrono::steady_clock::now();
        delta_create(pair.old_data.data(), old_size, pair.new_data.data(),
                     static_cast<int64_t>(pair.new_data.size()), &sink);
        auto end = std::chrono::steady_clock::now();
        const double walk = seconds_between(sorted, end) - seconds_between(start, sorted);
        walk_seconds += walk > 0 ? walk : 0;
    }
    state.counters["walk_ms"] =
        benchmark::Counter(walk_seconds * 1000, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(pair.new_data.size()));
}

void run_delta_apply(benchmark::State &state, const std::string &family, uint64_t size) {
    const Fixture &f = fixture(family, size);
    std::vector<uint8_t> rebuilt(f.pair.new_data.size());
    for (auto _ : state) {
        MemorySource memory;
        init_memory_source(&memory, &f.body);
        int32_t result =
            delta_apply(f.pair.old_data.data(), static_cast<int64_t>(f.pair.old_data.size()),
                        rebuilt.data(), static_cast<int64_t>(rebuilt.size()), &memory.source);
        benchmark::DoNotOptimize(result);
    }
    if (rebuilt != f.pair.new_data) {
        state.SkipWithError("delta_apply did not rebuild the new data");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(rebuilt.size()));
}

// bytes compressed by libbz2 at block size 9, as the module writes bodies.
std::vector<uint8_t> bzip2_stream(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> in = bytes;
    in.reserve(1);
    unsigned length = static_cast<unsigned>(bytes.size() + bytes.size() / 100 + 600);
    std::vector<uint8_t> out(length);
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &length,
                                 reinterpret_cast<char *>(in.data()),
                                 static_cast<unsigned>(bytes.size()), 9, 0, 0) != BZ_OK) {
        out.clear();
    }
    out.resize(length);
    return out;
}

void run_bzip2_decode(benchmark::State &state, const std::string &family, uint64_t size,
                      bool of_body, bool fast) {
    const Fixture &f = fixture(family, size);
    const std::vector<uint8_t> &plain = of_body ? f.body : f.pair.new_data;
    const std::vector<uint8_t> stream = bzip2_stream(plain);
    std::vector<uint8_t> out(plain.size() + 1);
    Bzip2BlockDecoder decoder;
    if (!bzip2_block_decoder_init(&decoder)) {
        state.SkipWithError("no memory for the block decoder");
        return;
    }
    bool right = true;
    for (auto _ : state) {
        size_t produced = 0;
        if (fast) {
            // The blocks one after another, each written into the output whole.
            uint64_t bit = 32;
            const int level = stream[3] - '0';
            while (bzip2_decoder_pair::bits_at(stream, bit, 48) == 0x314159265359ull) {
                uint64_t end = 0;
                size_t written = 0;
                if (bzip2_block_decode(&decoder, stream.data(), stream.size(), bit, level, &end) !=
                        BZIP2_BLOCK_OK ||
                    bzip2_block_write(&decoder, out.data() + produced, out.size() - produced,
                                      &written) != BZIP2_BLOCK_OK) {
                    right = false;
                    break;
                }
                produced += written;
                bit = end;
            }
        } else {
            unsigned length = static_cast<unsigned>(out.size());
            right = right && BZ2_bzBuffToBuffDecompress(
                                 reinterpret_cast<char *>(out.data()), &length,
                                 const_cast<char *>(reinterpret_cast<const char *>(stream.data())),
                                 static_cast<unsigned>(stream.size()), 0, 0) == BZ_OK;
            produced = length;
        }
        right = right && produced == plain.size() &&
                std::equal(plain.begin(), plain.end(), out.begin());
        benchmark::DoNotOptimize(out.data());
    }
    bzip2_block_decoder_free(&decoder);
    if (!right) {
        state.SkipWithError("the decoded bytes differ from the compressed ones");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(plain.size()));
}

void register_all() {
    std::vector<std::pair<std::string, uint64_t>> inputs;
    for (const PairFamily &family : pair_families()) {
        inputs.emplace_back(family.name, 64u << 10);
    }
    inputs.emplace_back("random-sparse", 4u << 20);
    inputs.emplace_back("exe-shift", 4u << 20);
    for (const auto &input : inputs) {
        std::string label = input.first + "/" + std::to_string(input.second >> 10) + "KiB";
        benchmark::RegisterBenchmark(("suffix_sort/" + label).c_str(), run_suffix_sort, input.first,
                                     input.second)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("search_walk/" + label).c_str(), run_search_walk, input.first,
                                     input.second)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("delta_apply/" + label).c_str(), run_delta_apply, input.first,
                                     input.second)
            ->Unit(benchmark::kMillisecond);
    }
    for (const auto &input : inputs) {
        if (input.second < (4u << 20)) {
            continue;
        }
        const std::string label = input.first + "/" + std::to_string(input.second >> 10) + "KiB";
        for (bool of_body : {true, false}) {
            for (bool fast : {true, false}) {
                const std::string name = std::string("bzip2_decode/") +
                                         (of_body ? "body/" : "new/") + label +
                                         (fast ? "/fast" : "/libbz2");
                benchmark::RegisterBenchmark(name.c_str(), run_bzip2_decode, input.first,
                                             input.second, of_body, fast)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
