// Times whole diffs (the engine writing its body into the module's bzip2 compressor,
// as quorva_diff runs them) under several splits of the threads, in one process and in
// rounds (every variant once, then again), and prints each variant's median with its
// ratio to the first, the most threads the process ran during it, and the patch
// body's hash, which must be the same for every variant.
// Usage: thread_split OLD NEW [ROUNDS [VARIANT...]]
// A variant is "cap:C", the module's split of C threads in all (0: the usable cores),
// or "E+T", the engine capped at E threads and the compressor given T, side by side:
// "cores+cores" is how earlier releases ran by default. Defaults: 3 rounds;
// cap:0, cap:cores, cores+cores, cap:2 and 2+2.
#include <bzlib.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "body_compressor.h"
#include "delta.h"
#include "worker_threads.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool read_file(const char *path, Bytes *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int thread_count() {
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    int count = 0;
    while (dirent *entry = readdir(tasks)) {
        count += entry->d_name[0] != '.';
    }
    closedir(tasks);
    return count;
}

struct Output {
    uint64_t hash = 1469598103934665603ull; // FNV-1a of the compressed body
    uint64_t bytes = 0;
};

int collect(void *opaque, const uint8_t *bytes, size_t length) {
    auto *out = static_cast<Output *>(opaque);
    for (size_t i = 0; i < length; ++i) {
        out->hash = (out->hash ^ bytes[i]) * 1099511628211ull;
    }
    out->bytes += length;
    return 0;
}

int no_flush(void *) {
    return 0;
}

void *take(uint64_t size) {
    return std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
}

void give_back(void *block) {
    std::free(block);
}

struct Variant {
    std::string name;
    bool module_split; // cap:C
    int cap;           // cap:C
    int engine;        // E+T
    int compressor;    // E+T
};

bool parse_variant(const std::string &text, int cores, Variant *v) {
    auto number = [cores](const std::string &s) {
        return s == "cores" ? cores : std::atoi(s.c_str());
    };
    v->name = text;
    if (text.rfind("cap:", 0) == 0) {
        v->module_split = true;
        v->cap = number(text.substr(4));
        return v->cap >= 0;
    }
    const size_t plus = text.find('+');
    if (plus == std::string::npos) {
        return false;
    }
    v->module_split = false;
    v->engine = number(text.substr(0, plus));
    v->compressor = number(text.substr(plus + 1));
    return v->engine >= 1 && v->compressor >= 1;
}

// One whole diff; returns its seconds, or -1 on failure.
double diff_once(const Bytes &old_data, const Bytes &new_data, const Variant &v, Output *out,
                 int *most_threads) {
    const auto new_size = static_cast<int64_t>(new_data.size());
    int engine = v.engine;
    int compressor = v.compressor;
    int first = v.compressor;
    if (v.module_split) {
        const BodyCompressorShare share =
            body_compressor_share(new_size, body_compressor_cap(v.cap));
        compressor = share.most;
        first = share.first;
    }
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread sampler([&] {
        while (!done.load()) {
            most = std::max(most.load(), thread_count());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> memory(body_compressor_memory_size(compressor));
    int error = BZ_OK;
    BodyCompressor *c = body_compressor_open_staged(memory.data(), compressor, first,
                                                    BodyOutput{out, collect, no_flush}, &error);
    if (v.module_split && c != nullptr) {
        engine = body_compressor_cap(v.cap) - (body_compressor_threads(c) - 1);
    }
    if (c == nullptr) {
        done = true;
        sampler.join();
        return -1;
    }
    DeltaSink sink = {c, take, give_back, body_compressor_sink_write};
    DeltaControl control = {nullptr, engine, nullptr};
    int32_t created =
        delta_create_controlled(old_data.data(), static_cast<int64_t>(old_data.size()),
                                new_data.data(), new_size, &sink, &control);
    if (created == 0) {
        created = body_compressor_end_body(c);
    }
    const int closed = body_compressor_close(c, created != 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    sampler.join();
    // The sampler and this thread are not the call's: the call's own is this one.
    *most_threads = most.load() - 1;
    return created == 0 && closed == BZ_OK ? seconds : -1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OLD NEW [ROUNDS [VARIANT...]]\n", argv[0]);
        return 2;
    }
    Bytes old_data;
    Bytes new_data;
    if (!read_file(argv[1], &old_data) || !read_file(argv[2], &new_data)) {
        std::fprintf(stderr, "thread_split: cannot read the inputs\n");
        return 1;
    }
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const int cores = quorva::usable_cores();
    std::vector<std::string> names;
    for (int i = 4; i < argc; ++i) {
        names.push_back(argv[i]);
    }
    if (names.empty()) {
        names = {"cap:0", "cap:cores", "cores+cores", "cap:2", "2+2"};
    }
    std::vector<Variant> variants;
    for (const std::string &name : names) {
        Variant v;
        if (!parse_variant(name, cores, &v)) {
            std::fprintf(stderr, "thread_split: not a variant: %s\n", name.c_str());
            return 2;
        }
        variants.push_back(v);
    }
    std::vector<std::vector<double>> times(variants.size());
    std::vector<int> most(variants.size(), 0);
    uint64_t expected = 0;
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < variants.size(); ++i) {
            Output out;
            int threads = 0;
            const double seconds = diff_once(old_data, new_data, variants[i], &out, &threads);
            if (seconds < 0) {
                std::fprintf(stderr, "thread_split: %s failed\n", variants[i].name.c_str());
                return 1;
            }
            if (round == 0 && i == 0) {
                expected = out.hash;
            } else if (out.hash != expected) {
                std::fprintf(stderr, "thread_split: %s wrote other bytes\n",
                             variants[i].name.c_str());
                return 1;
            }
            times[i].push_back(seconds);
            most[i] = std::max(most[i], threads);
        }
    }
    std::printf("%zu + %zu bytes, %d usable cores, %d rounds; same body every time\n",
                old_data.size(), new_data.size(), cores, rounds);
    double first = 0;
    for (size_t i = 0; i < variants.size(); ++i) {
        std::sort(times[i].begin(), times[i].end());
        const double median = times[i][times[i].size() / 2];
        if (i == 0) {
            first = median;
        }
        std::printf("%-14s median %7.2f s  ratio %5.2f  most threads %d\n",
                    variants[i].name.c_str(), median, median / first, most[i]);
    }
    return 0;
}
