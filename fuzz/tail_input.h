// The input of forged_tails_agree: one byte that picks the bzip2 stream, then the
// bytes that follow it, which are any tail. The streams are libbz2's, of the data
// below; the seed writer and the target both make them here.
#ifndef QUORVA_FUZZ_TAIL_INPUT_H
#define QUORVA_FUZZ_TAIL_INPUT_H

#include <bzlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tail_input {

constexpr int kStreams = 3;

inline std::string stream_data(int choice) {
    switch (choice % kStreams) {
    case 0:
        return "";
    case 1:
        return "hello, quorva world\n";
    default: {
        std::string text;
        for (int i = 0; i < 300; ++i) {
            text += "the new data, line " + std::to_string(i * 7919 % 1000) + "\n";
        }
        return text;
    }
    }
}

// The whole stream libbz2 writes of data at block size 9.
inline std::vector<uint8_t> stream_of(const std::string &data) {
    unsigned length = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
    std::vector<uint8_t> out(length);
    char nothing = 0;
    char *source = data.empty() ? &nothing : const_cast<char *>(data.data());
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &length, source,
                                 static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK) {
        return {};
    }
    out.resize(length);
    return out;
}

} // namespace tail_input

#endif // QUORVA_FUZZ_TAIL_INPUT_H
