// Splits quorva's work on one pair into its stages, timed inside one process:
//   stage_times OLD NEW RUNS [--reference] [--threads N] [--patch FILE]
// --reference runs the engine's reference path instead of the default one,
// --threads gives the thread count of the default path and of bzip2 (0, the
// default: one per usable core), and --patch writes the patch file that quorva_diff
// would write (header and bzip2 stream of the body) to FILE. For each run: suffix
// sorting and the search walk (delta_create with a sink that drops the body; the
// sort ends when the sort's second array is given back), bzip2 compression of the
// body with the module's compressor on the threads the module would give it,
// decompression of that stream from a file with the module's reader, on its block
// workers or its read-ahead as the module would choose, delta_apply from memory,
// and the module's apply of the body from the file (decompression and replay at
// once, as quorva_patch runs them, less the new file's writing). Prints one JSON
// object with the time of every run of every stage, the threads of each, the body's
// sizes and the engine's peak working memory, and checks that the rebuilt data
// equals the new file.
#include <bzlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "body_compressor.h"
#include "bzip2_source.h"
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

int append_output(void *opaque, const uint8_t *bytes, size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(opaque);
    out->insert(out->end(), bytes, bytes + length);
    return 0;
}

int no_flush(void *) {
    return 0;
}

// The module's compressor on threads threads (the writing thread included), fed in
// pieces of 64 KiB as the engine writes them.
bool bzip2_compress(const std::vector<uint8_t> &in, int threads, std::vector<uint8_t> *out) {
    out->clear();
    out->reserve(in.size() / 2 + 4096);
    std::vector<uint8_t> memory(body_compressor_memory_size(threads));
    int error = BZ_OK;
    BodyCompressor *compressor = body_compressor_open(
        memory.data(), threads, BodyOutput{out, append_output, no_flush}, &error);
    if (!compressor) {
        return false;
    }
    DeltaSink sink = {compressor, nullptr, nullptr, body_compressor_sink_write};
    bool written = true;
    for (size_t at = 0; at < in.size() && written; at += 65536) {
        const size_t n = std::min<size_t>(65536, in.size() - at);
        written = body_compressor_sink_write(&sink, in.data() + at, static_cast<int32_t>(n)) == 0;
    }
    written = written && body_compressor_end_body(compressor) == 0;
    return body_compressor_close(compressor, !written) == BZ_OK && written;
}

// A patch's bzip2 body opened from its file, behind the header, for reading as the
// module reads it: on block workers, read ahead on one, or decompressed during the
// reads, as workers_for says (bzip2_body_workers_for's answer).
struct OpenBody {
    FILE *file = nullptr;
    Bzip2FileInput input = {};
    Bzip2Body body = {};
    bool opened = false;
    std::vector<uint8_t> memory;
    int workers = 0; // 0: during the reads; 1: read ahead; 2 or more: block workers

    bool open(const char *path, int workers_for) {
        file = std::fopen(path, "rb");
        if (!file || std::fseek(file, PATCH_HEADER_SIZE, SEEK_SET) != 0) {
            return false;
        }
        opened = true;
        if (bzip2_body_open(&body, bzip2_file_input(&input, file)) != BZ_OK) {
            return false;
        }
        workers = 0;
        if (workers_for >= 2) {
            memory.resize(bzip2_parallel_memory_size(workers_for));
            if (bzip2_parallel_body_start(&body, workers_for, memory.data(),
                                          Bzip2Stop{nullptr, nullptr})) {
                workers = workers_for;
                return true;
            }
        }
        if (workers_for >= 1) {
            memory.resize(bzip2_read_ahead_memory_size());
            if (bzip2_read_ahead_start(&body, memory.data())) {
                workers = 1;
            }
        }
        return true;
    }

    ~OpenBody() {
        if (opened) {
            bzip2_body_close(&body);
        }
        if (file) {
            std::fclose(file);
        }
    }
};

// The stream in the file read back whole into out (its size known beforehand),
// with the check of the stream's end that the module makes.
bool bzip2_decompress(const char *path, int workers_for, std::vector<uint8_t> *out, int *workers) {
    OpenBody opened;
    if (!opened.open(path, workers_for)) {
        return false;
    }
    *workers = opened.workers;
    DeltaSource source = {&opened.body, bzip2_source_read};
    for (size_t at = 0; at < out->size();) {
        const size_t n = std::min<size_t>(65536, out->size() - at);
        if (bzip2_source_read(&source, out->data() + at, static_cast<int32_t>(n)) != 0) {
            return false;
        }
        at += n;
    }
    return bzip2_body_finish(&opened.body) == 0;
}

// Gives the whole of a buffer sized beforehand, as the module's output gives room.
uint8_t *reserve_in_buffer(DeltaOutput *output, int64_t size) {
    auto *buffer = static_cast<std::vector<uint8_t> *>(output->opaque);
    return size <= static_cast<int64_t>(buffer->size()) ? buffer->data() : nullptr;
}

// The body in the file replayed as quorva_patch replays it, decompressing while the
// records are applied.
bool apply_body(const char *path, int workers_for, const std::vector<uint8_t> &old_data,
                std::vector<uint8_t> *rebuilt) {
    OpenBody opened;
    if (!opened.open(path, workers_for)) {
        return false;
    }
    DeltaOutput output = {rebuilt, reserve_in_buffer};
    return bzip2_body_apply(old_data.data(), static_cast<int64_t>(old_data.size()),
                            static_cast<int64_t>(rebuilt->size()), &output, &opened.body) == 0;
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

} // namespace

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
    // The module reads the body from the patch file: without --patch, from a file
    // of its own that is removed at the end.
    std::string file_path = patch_path ? patch_path : "";
    if (!patch_path) {
        const char *folder = std::getenv("TMPDIR");
        file_path = std::string(folder && *folder ? folder : "/tmp") + "/stage_times.XXXXXX";
        const int descriptor = mkstemp(file_path.data());
        if (descriptor < 0) {
            return fail("cannot make a temporary file for the patch");
        }
        close(descriptor);
    }
    const int bzip2_threads = body_compressor_threads_for(new_size, options.threads);
    int bunzip2_workers = 0;

    // Every run keeps the body it writes, in memory reserved beforehand, so that
    // the engine runs once per run: the reference path takes minutes on some pairs.
    std::vector<uint8_t> body;
    uint64_t peak_work = 0;
    std::vector<double> sort_s, walk_s, bzip2_s, bunzip2_s, apply_s, body_apply_s;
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
        if (!bzip2_compress(body, bzip2_threads, &compressed)) {
            return fail("bzip2 compression failed");
        }
        bzip2_s.push_back(seconds_between(start, Clock::now()));
        if (!write_patch(file_path.c_str(), new_size, compressed)) {
            return fail("cannot write the patch");
        }
        read_file(file_path.c_str(), &unpacked); // into the page cache, as the CLI's runs find it

        const int workers_for = bzip2_body_workers_for(static_cast<int64_t>(compressed.size()),
                                                       new_size, options.threads);
        unpacked.resize(body.size());
        start = Clock::now();
        if (!bzip2_decompress(file_path.c_str(), workers_for, &unpacked, &bunzip2_workers)) {
            return fail("bzip2 decompression failed");
        }
        bunzip2_s.push_back(seconds_between(start, Clock::now()));
        verified = verified && unpacked == body;

        MemorySource memory;
        init_memory_source(&memory, &unpacked);
        start = Clock::now();
        int32_t applied =
            delta_apply(old_data.data(), old_size, rebuilt.data(), new_size, &memory.source);
        apply_s.push_back(seconds_between(start, Clock::now()));
        verified = verified && applied == 0 && rebuilt == new_data;

        std::fill(rebuilt.begin(), rebuilt.end(), uint8_t{0});
        start = Clock::now();
        const bool body_applied = apply_body(file_path.c_str(), workers_for, old_data, &rebuilt);
        body_apply_s.push_back(seconds_between(start, Clock::now()));
        verified = verified && body_applied && rebuilt == new_data;
    }
    if (!patch_path) {
        std::remove(file_path.c_str());
    }

    std::printf("{\"path\": \"%s\", \"threads\": %d, \"bzip2_threads\": %d, "
                "\"bunzip2_workers\": %d, ",
                options.path == DELTA_PATH_REFERENCE ? "reference" : "default", options.threads,
                bzip2_threads, bunzip2_workers);
    print_list("sort_s", sort_s);
    print_list("walk_s", walk_s);
    print_list("bzip2_s", bzip2_s);
    print_list("bunzip2_s", bunzip2_s);
    print_list("apply_s", apply_s);
    print_list("body_apply_s", body_apply_s);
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
