// Splits quorva's work on one pair into its stages, timed inside one process:
//   stage_times OLD NEW RUNS [--reference] [--threads N] [--patch FILE]
// --reference runs the engine's reference path instead of the default one,
// --threads gives the default path's thread count (0, the default: one per usable
// core), and --patch writes the patch file that quorva_diff would write (header and
// bzip2 stream of the body) to FILE. For each run: suffix sorting and the search walk (delta_create
// with a sink that drops the body; the sort ends when the sort's second array is given back), bzip2
// compression of the body at block size 9 as the module writes it, bzip2 decompression, and
// delta_apply from memory. Prints one JSON object with the time of every run of every stage, the
// body's sizes and the engine's peak working memory, and checks that the rebuilt data equals the
// new file.
#include <bzlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "delta.h"
#include "delta_internal.h"
#include "engine_harness.h"
#include "suffix_array.h"
#include "worker_threads.h"

namespace {

using Clock = std::chrono::steady_clock;

bool read_file(const char *path, std::vector<uint8_t> *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool bzip2_compress(const std::vector<uint8_t> &in, std::vector<uint8_t> *out) {
    bz_stream stream = {};
    if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) {
        return false;
    }
    out->resize(in.size() + in.size() / 100 + 1024);
    stream.next_in = const_cast<char *>(reinterpret_cast<const char *>(in.data()));
    stream.avail_in = static_cast<unsigned>(in.size());
    stream.next_out = reinterpret_cast<char *>(out->data());
    stream.avail_out = static_cast<unsigned>(out->size());
    int result = BZ2_bzCompress(&stream, BZ_FINISH);
    uint64_t written = (static_cast<uint64_t>(stream.total_out_hi32) << 32) | stream.total_out_lo32;
    BZ2_bzCompressEnd(&stream);
    out->resize(written);
    return result == BZ_STREAM_END;
}

bool bzip2_decompress(const std::vector<uint8_t> &in, std::vector<uint8_t> *out) {
    bz_stream stream = {};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        return false;
    }
    stream.next_in = const_cast<char *>(reinterpret_cast<const char *>(in.data()));
    stream.avail_in = static_cast<unsigned>(in.size());
    stream.next_out = reinterpret_cast<char *>(out->data());
    stream.avail_out = static_cast<unsigned>(out->size());
    int result = BZ2_bzDecompress(&stream);
    BZ2_bzDecompressEnd(&stream);
    return result == BZ_STREAM_END && stream.avail_out == 0;
}

void print_list(const char *name, const std::vector<double> &values) {
    std::printf("\"%s\": [", name);
    for (size_t i = 0; i < values.size(); ++i) {
        std::printf("%s%.6f", i ? ", " : "", values[i]);
    }
    std::printf("], ");
}

int fail(const char *what) {
    std::fprintf(stderr, "stage_times: %s\n", what);
    return 1;
}

} // namespace

bool write_patch(const char *path, int64_t new_size, const std::vector<uint8_t> &compressed) {
    std::FILE *file = std::fopen(path, "wb");
    if (!file) {
        return false;
    }
    uint8_t header[PATCH_HEADER_SIZE];
    patch_header_write(new_size, header);
    bool written = std::fwrite(header, 1, PATCH_HEADER_SIZE, file) == PATCH_HEADER_SIZE &&
                   std::fwrite(compressed.data(), 1, compressed.size(), file) == compressed.size();
    return std::fclose(file) == 0 && written;
}

// The default path's suffix array alone, in the slots it would use and on as many
// threads: its time is the default path's sorting, and the rest of delta_create is
// the walk.
double time_suffix_array(const std::vector<uint8_t> &old_data, int32_t threads) {
    const auto old_size = static_cast<int64_t>(old_data.size());
    DeltaSink memory = discarding_sink();
    const quorva::SortShare share{threads == 0 ? quorva::usable_cores() : threads, 0, nullptr, 0};
    Clock::time_point start;
    bool built;
    if (static_cast<uint64_t>(old_size) < UINT32_MAX) {
        std::vector<uint32_t> slots(old_data.size() + 1);
        start = Clock::now();
        built = quorva::build_suffix_array<uint32_t>(slots.data(), old_data.data(), old_size,
                                                     &memory, nullptr, &share);
    } else {
        std::vector<int64_t> slots(old_data.size() + 1);
        start = Clock::now();
        built = quorva::build_suffix_array<int64_t>(slots.data(), old_data.data(), old_size,
                                                    &memory, nullptr, &share);
    }
    const double seconds = seconds_between(start, Clock::now());
    return built ? seconds : -1;
}

int main(int argc, char **argv) {
    DeltaCreateOptions options = delta_create_defaults();
    const char *patch_path = nullptr;
    bool usage = argc < 4;
    for (int i = 4; i < argc && !usage; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reference") {
            options.path = DELTA_PATH_REFERENCE;
        } else if (arg == "--threads" && i + 1 < argc) {
            options.threads = std::atoi(argv[++i]);
        } else if (arg == "--patch" && i + 1 < argc) {
            patch_path = argv[++i];
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::fprintf(stderr, "usage: %s OLD NEW RUNS [--reference] [--threads N] [--patch FILE]\n",
                     argv[0]);
        return 2;
    }
    std::vector<uint8_t> old_data;
    std::vector<uint8_t> new_data;
    if (!read_file(argv[1], &old_data) || !read_file(argv[2], &new_data)) {
        return fail("cannot read the inputs");
    }
    int runs = std::atoi(argv[3]);
    if (runs < 1) {
        return fail("RUNS must be at least 1");
    }
    const auto old_size = static_cast<int64_t>(old_data.size());
    const auto new_size = static_cast<int64_t>(new_data.size());

    // Every run keeps the body it writes, in memory reserved beforehand, so that
    // the engine runs once per run: the reference path takes minutes on some pairs.
    std::vector<uint8_t> body;
    uint64_t peak_work = 0;
    std::vector<double> sort_s, walk_s, bzip2_s, bunzip2_s, apply_s;
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> unpacked;
    std::vector<uint8_t> rebuilt(new_data.size());
    bool verified = true;
    for (int run = 0; run < runs; ++run) {
        body.clear();
        body.reserve(static_cast<size_t>(new_size) + static_cast<size_t>(new_size) / 8 + 4096);
        DeltaSink keep = collecting_sink(&body);
        reset_allocation_ledger();
        Clock::time_point start = Clock::now();
        if (delta_create_with(old_data.data(), old_size, new_data.data(), new_size, &keep,
                              &options) != 0) {
            return fail("delta_create failed");
        }
        Clock::time_point end = Clock::now();
        peak_work = allocation_ledger().peak;
        if (options.path == DELTA_PATH_REFERENCE) {
            // The reference path gives back the sort's second array before it walks.
            Clock::time_point sorted = allocation_ledger().first_release;
            sort_s.push_back(seconds_between(start, sorted));
            walk_s.push_back(seconds_between(sorted, end));
        } else {
            const double sorting = time_suffix_array(old_data, options.threads);
            if (sorting < 0) {
                return fail("the suffix array could not be built");
            }
            // Timed apart, the sort can take longer than inside the call on a loaded
            // machine; a walk shorter than nothing would only be that noise.
            sort_s.push_back(sorting);
            walk_s.push_back(std::max(0.0, seconds_between(start, end) - sorting));
        }
        unpacked.resize(body.size());

        start = Clock::now();
        if (!bzip2_compress(body, &compressed)) {
            return fail("bzip2 compression failed");
        }
        bzip2_s.push_back(seconds_between(start, Clock::now()));

        start = Clock::now();
        if (!bzip2_decompress(compressed, &unpacked)) {
            return fail("bzip2 decompression failed");
        }
        bunzip2_s.push_back(seconds_between(start, Clock::now()));

        MemorySource memory;
        init_memory_source(&memory, &unpacked);
        start = Clock::now();
        int32_t applied =
            delta_apply(old_data.data(), old_size, rebuilt.data(), new_size, &memory.source);
        apply_s.push_back(seconds_between(start, Clock::now()));
        verified = verified && applied == 0 && rebuilt == new_data;
    }
    if (patch_path && !write_patch(patch_path, new_size, compressed)) {
        return fail("cannot write the patch");
    }

    std::printf("{\"path\": \"%s\", \"threads\": %d, ",
                options.path == DELTA_PATH_REFERENCE ? "reference" : "default", options.threads);
    print_list("sort_s", sort_s);
    print_list("walk_s", walk_s);
    print_list("bzip2_s", bzip2_s);
    print_list("bunzip2_s", bunzip2_s);
    print_list("apply_s", apply_s);
    const uint64_t formula =
        16 * (static_cast<uint64_t>(old_size) + 1) + static_cast<uint64_t>(new_size) + 1;
    std::printf("\"old_bytes\": %lld, \"new_bytes\": %lld, \"body_bytes\": %zu, "
                "\"compressed_bytes\": %zu, \"peak_work_bytes\": %llu, \"formula_bytes\": %llu, "
                "\"verified\": %s}\n",
                static_cast<long long>(old_size), static_cast<long long>(new_size), body.size(),
                compressed.size(), static_cast<unsigned long long>(peak_work),
                static_cast<unsigned long long>(formula), verified ? "true" : "false");
    return verified ? 0 : 1;
}
