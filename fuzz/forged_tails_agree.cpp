// Any bytes behind a bzip2 stream, classified by every reader of a patch: the apply,
// which knows where libbz2 ends the stream; quorva_patch_info, which finds the end
// without decompressing; and the early look at the file's end before the body. For
// the streams a writer makes, the info and the apply must reach the same verdict on
// the same trailer, and a trailer found early must be the one the apply then
// enforces, unless the apply finds the patch damaged.
#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "delta.h"
#include "tail_input.h"

namespace {

struct Verdict {
    int32_t kind;
    PatchTrailer trailer;
};

Verdict classify(const std::vector<uint8_t> &body, int64_t stream_end, int64_t new_size) {
    const auto tail_count = static_cast<int64_t>(body.size()) - stream_end;
    const int64_t kept = tail_count < PATCH_TRAILER_MAX_SIZE ? tail_count : PATCH_TRAILER_MAX_SIZE;
    Verdict verdict{};
    verdict.kind = patch_tail_classify(body.data() + body.size() - kept, tail_count, new_size,
                                       &verdict.trailer);
    return verdict;
}

// Where libbz2 ends the stream that starts the body.
int64_t libbz2_end(const std::vector<uint8_t> &body) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        std::abort();
    }
    std::vector<char> out(1 << 16);
    stream.next_in = const_cast<char *>(reinterpret_cast<const char *>(body.data()));
    stream.avail_in = static_cast<unsigned>(body.size());
    int result = BZ_OK;
    while (result == BZ_OK) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<unsigned>(out.size());
        result = BZ2_bzDecompress(&stream);
    }
    BZ2_bzDecompressEnd(&stream);
    if (result != BZ_STREAM_END) {
        std::abort(); // the stream is libbz2's own
    }
    return static_cast<int64_t>(body.size()) - stream.avail_in;
}

bool same(const PatchTrailer &a, const PatchTrailer &b) {
    return a.old_size == b.old_size && a.new_size == b.new_size &&
           std::memcmp(a.old_hash, b.old_hash, PATCH_HASH_SIZE) == 0 &&
           std::memcmp(a.new_hash, b.new_hash, PATCH_HASH_SIZE) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 3 * PATCH_TRAILER_MAX_SIZE) {
        return 0;
    }
    static std::vector<uint8_t> streams[tail_input::kStreams];
    const int choice = data[0] % tail_input::kStreams;
    const std::string new_data = tail_input::stream_data(choice);
    if (streams[choice].empty()) {
        streams[choice] = tail_input::stream_of(new_data);
    }
    std::vector<uint8_t> body = streams[choice];
    body.insert(body.end(), data + 1, data + size);
    const auto new_size = static_cast<int64_t>(new_data.size());

    const Verdict apply = classify(body, libbz2_end(body), new_size);

    PatchStreamEnd finder;
    patch_stream_end_start(&finder);
    patch_stream_end_feed(&finder, body.data(), static_cast<int64_t>(body.size()));
    const int64_t found_end = patch_stream_end_at(&finder);
    if (found_end < 0) {
        std::abort(); // a stream that ends, taken for one cut short
    }
    const Verdict info = classify(body, found_end, new_size);
    if (info.kind != apply.kind ||
        (info.kind == PATCH_TAIL_VALID && !same(info.trailer, apply.trailer))) {
        std::abort();
    }

    const int64_t window = static_cast<int64_t>(body.size()) < PATCH_END_WINDOW
                               ? static_cast<int64_t>(body.size())
                               : PATCH_END_WINDOW;
    PatchTrailer early{};
    int64_t start = -1;
    if (patch_trailer_before_body(body.data() + body.size() - window, window, new_size, &early,
                                  &start) == PATCH_TAIL_VALID) {
        if (apply.kind != PATCH_TAIL_DAMAGED &&
            (apply.kind != PATCH_TAIL_VALID || !same(early, apply.trailer))) {
            std::abort();
        }
    }
    return 0;
}
