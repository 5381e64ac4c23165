// Times the engine's suffix array builder against libdivsufsort on the same files,
// the median of several alternating runs each, and checks that both give the same
// order. Built only with -DQUORVA_BENCH_DIVSUFSORT=ON, which needs Debian's
// libdivsufsort-dev.
//   suffix_array_peer [--runs N] FILE...
#include <divsufsort.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "suffix_array.h"

namespace {

void *plain_alloc(uint64_t size) {
    return std::malloc(size);
}

void plain_release(void *block) {
    std::free(block);
}

int32_t no_write(DeltaSink *, const uint8_t *, int32_t) {
    return -1;
}

std::vector<uint8_t> read_file(const char *path) {
    std::vector<uint8_t> out;
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        return out;
    }
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        out.insert(out.end(), chunk, chunk + got);
    }
    std::fclose(file);
    return out;
}

template <typename Work> double seconds_of(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    int runs = 5;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
        runs = std::atoi(argv[2]);
        first = 3;
    }
    std::printf("%-40s %10s %12s %12s %7s\n", "file", "bytes", "own s", "divsufsort s", "ratio");
    int status = 0;
    for (int a = first; a < argc; ++a) {
        const std::vector<uint8_t> old = read_file(argv[a]);
        const int64_t n = static_cast<int64_t>(old.size());
        std::vector<uint32_t> own(old.size() + 1);
        std::vector<int32_t> peer(old.size() + 1);
        DeltaSink sink{nullptr, plain_alloc, plain_release, no_write};
        // The two alternate, run after run, so that a change in the machine's load
        // touches both alike.
        std::vector<double> own_times;
        std::vector<double> peer_times;
        for (int run = 0; run < runs; ++run) {
            own_times.push_back(seconds_of(
                [&] { quorva::build_suffix_array<uint32_t>(own.data(), old.data(), n, &sink); }));
            peer_times.push_back(
                seconds_of([&] { divsufsort(old.data(), peer.data(), static_cast<int32_t>(n)); }));
        }
        const double own_s = median(own_times);
        const double peer_s = median(peer_times);
        // The library leaves out the empty suffix, which is first in ours.
        bool same = own[0] == static_cast<uint32_t>(n);
        for (int64_t r = 0; same && r < n; ++r) {
            same = own[r + 1] == static_cast<uint32_t>(peer[r]);
        }
        if (!same) {
            status = 1;
        }
        std::printf("%-40s %10lld %12.3f %12.3f %7.2f%s\n", argv[a], static_cast<long long>(n),
                    own_s, peer_s, own_s / peer_s, same ? "" : "  DIFFERENT ORDER");
    }
    return status;
}
