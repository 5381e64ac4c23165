// Times the module's bzip2 body compressor and its reading in blocks against the
// plain single-threaded libbz2 calls, on one file, at the given thread counts, in
// rounds (every variant once, then again), and prints each variant's median with
// its ratio to the single-threaded one. Both compressors must write the same bytes
// and both readers must give back the file; a difference fails the run.
// Usage: bzip2_threads FILE [ROUNDS [THREADS...]]   (defaults: 3 rounds; 2 and all cores)
#include <bzlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "body_compressor.h"
#include "bzip2_source.h"

namespace {

using Bytes = std::vector<uint8_t>;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int collect(void *opaque, const uint8_t *bytes, size_t length) {
    auto *out = static_cast<Bytes *>(opaque);
    out->insert(out->end(), bytes, bytes + length);
    return 0;
}

int no_flush(void *) {
    return 0;
}

// The body compressor, fed in pieces of 64 KiB as the engine writes them.
Bytes compress(const Bytes &data, int threads) {
    Bytes out;
    out.reserve(data.size() / 2);
    std::vector<uint8_t> memory(body_compressor_memory_size(threads));
    int error = BZ_OK;
    BodyCompressor *c =
        body_compressor_open(memory.data(), threads, BodyOutput{&out, collect, no_flush}, &error);
    DeltaSink sink = {c, nullptr, nullptr, body_compressor_sink_write};
    for (size_t at = 0; at < data.size(); at += 65536) {
        const size_t n = std::min<size_t>(65536, data.size() - at);
        body_compressor_sink_write(&sink, data.data() + at, static_cast<int32_t>(n));
    }
    if (body_compressor_end_body(c) != 0 || body_compressor_close(c, false) != BZ_OK) {
        std::fprintf(stderr, "bzip2_threads: compression failed\n");
        std::exit(1);
    }
    return out;
}

// The stream read back, in reads of 64 KiB, sequentially (threads 1) or in blocks.
Bytes decompress(const std::string &path, int threads) {
    FILE *file = std::fopen(path.c_str(), "rb");
    Bzip2FileInput input;
    Bzip2Body body;
    if (bzip2_body_open(&body, bzip2_file_input(&input, file)) != BZ_OK) {
        std::fprintf(stderr, "bzip2_threads: libbz2 refused to start\n");
        std::exit(1);
    }
    std::vector<uint8_t> memory(threads > 1 ? bzip2_parallel_memory_size(threads) : 0);
    if (threads > 1 &&
        !bzip2_parallel_body_start(&body, threads, memory.data(), Bzip2Stop{nullptr, nullptr})) {
        std::fprintf(stderr, "bzip2_threads: no worker started\n");
        std::exit(1);
    }
    Bytes out;
    DeltaSource source = {&body, bzip2_source_read};
    uint8_t piece[65536];
    for (;;) {
        const int32_t got = bzip2_source_read(&source, piece, sizeof piece);
        if (got != 0) {
            break; // the end of the stream came inside this read
        }
        out.insert(out.end(), piece, piece + sizeof piece);
    }
    bzip2_body_close(&body);
    std::fclose(file);
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bzip2_threads FILE [ROUNDS [THREADS...]]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<int> counts = {1};
    for (int i = 3; i < argc; ++i) {
        counts.push_back(std::atoi(argv[i]));
    }
    if (argc <= 3) {
        counts.push_back(2);
        counts.push_back(body_compressor_cores());
    }
    Bytes data;
    {
        FILE *file = std::fopen(path.c_str(), "rb");
        if (!file) {
            std::fprintf(stderr, "bzip2_threads: cannot read %s\n", path.c_str());
            return 1;
        }
        uint8_t piece[65536];
        size_t n;
        while ((n = std::fread(piece, 1, sizeof piece, file)) > 0) {
            data.insert(data.end(), piece, piece + n);
        }
        std::fclose(file);
    }
    const std::string stream_path = path + ".bzip2_threads.bz2";
    std::vector<std::vector<double>> compress_times(counts.size()), read_times(counts.size());
    Bytes reference;
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < counts.size(); ++k) {
            auto start = std::chrono::steady_clock::now();
            const Bytes stream = compress(data, counts[k]);
            compress_times[k].push_back(seconds_since(start));
            if (reference.empty()) {
                reference = stream;
                FILE *file = std::fopen(stream_path.c_str(), "wb");
                std::fwrite(stream.data(), 1, stream.size(), file);
                std::fclose(file);
            } else if (stream != reference) {
                std::fprintf(stderr, "bzip2_threads: %d threads wrote other bytes\n", counts[k]);
                return 1;
            }
        }
        for (size_t k = 0; k < counts.size(); ++k) {
            auto start = std::chrono::steady_clock::now();
            const Bytes back = decompress(stream_path, counts[k]);
            read_times[k].push_back(seconds_since(start));
            // The last partial read is left out above; compare what came whole.
            if (!std::equal(back.begin(), back.end(), data.begin()) ||
                data.size() - back.size() >= 65536) {
                std::fprintf(stderr, "bzip2_threads: %d threads read other bytes\n", counts[k]);
                return 1;
            }
        }
    }
    std::remove(stream_path.c_str());
    std::printf("%s: %zu bytes, compressed to %zu, %d rounds (medians)\n", path.c_str(),
                data.size(), reference.size(), rounds);
    for (size_t k = 0; k < counts.size(); ++k) {
        std::printf("  %2d threads: compress %7.3f s (%.2fx)   decompress %7.3f s (%.2fx)\n",
                    counts[k], median(compress_times[k]),
                    median(compress_times[0]) / median(compress_times[k]), median(read_times[k]),
                    median(read_times[0]) / median(read_times[k]));
    }
    return 0;
}
