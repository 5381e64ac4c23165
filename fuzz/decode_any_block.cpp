// Any bytes as a bzip2 stream, through libbz2 and through the block decoder: the
// decoder must give libbz2's bytes or refuse where libbz2 refuses (or leave the block
// to libbz2), and never touch memory outside its buffers. The first input byte picks
// the size of the pieces the blocks are written in, so that writes that stop in a run
// are reached too.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bzip2_decoder_pair.h"

using namespace bzip2_decoder_pair;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Bzip2BlockDecoder decoder;
    static bool ready = bzip2_block_decoder_init(&decoder);
    if (!ready || size < 1 || size > (1u << 20)) {
        return 0;
    }
    static const size_t pieces[] = {1 << 16, 1, 2, 5, 64, 255, 4096, 1 << 20};
    const size_t piece = pieces[data[0] % 8];
    const Bytes stream(data + 1, data + size);
    const Decoded fast = fast_decode(stream, &decoder, piece);
    if (fast.verdict == kLibbz2s) {
        return 0;
    }
    const Decoded reference = libbz2_decode(stream);
    if (fast.verdict != reference.verdict || fast.bytes != reference.bytes) {
        abort();
    }
    return 0;
}
