// Writes a small seed corpus for each fuzz target into OUT-DIR/<target>/: good
// inputs, and a few just broken ones, so that the fuzzers start from inputs that
// reach deep.
// Usage: seed_writer OUT-DIR
#include <bzlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apply_input.h"
#include "delta.h"
#include "patch_file_input.h"
#include "paths_input.h"
#include "round_trip_input.h"
#include "sort_input.h"
#include "tail_input.h"

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes *out, const std::string &bytes) {
    out->insert(out->end(), bytes.begin(), bytes.end());
}

void append_record(Bytes *out, int64_t diff_length, int64_t extra_length, int64_t seek_delta) {
    for (int64_t value : {diff_length, extra_length, seek_delta}) {
        uint8_t field[8];
        encode_int64(value, field);
        out->insert(out->end(), field, field + 8);
    }
}

// An apply_any_body input: the prefix, the old data, the body.
Bytes apply_seed(const std::string &old, int64_t new_size, const Bytes &body) {
    Bytes out = {static_cast<uint8_t>(old.size()), static_cast<uint8_t>(old.size() >> 8),
                 static_cast<uint8_t>(new_size), static_cast<uint8_t>(new_size >> 8),
                 static_cast<uint8_t>(new_size >> 16)};
    append(&out, old);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Old data, the new size and a patch body that turns one into the other.
struct BodyCase {
    std::string old;
    int64_t new_size;
    Bytes body;
};

std::vector<BodyCase> body_cases() {
    const std::string old = "The quick brown fox jumps over the lazy dog.";
    std::vector<BodyCase> cases;

    // The new data equals the old: one record of zero differences.
    Bytes same;
    append_record(&same, static_cast<int64_t>(old.size()), 0, 0);
    same.resize(same.size() + old.size(), 0);
    cases.push_back({old, static_cast<int64_t>(old.size()), same});

    // "The quick red fox jumps": a changed word as an extra part, then a seek back.
    Bytes edit;
    append_record(&edit, 10, 3, 5); // skip "brown"
    edit.resize(edit.size() + 10, 0);
    append(&edit, "red");
    append_record(&edit, 10, 0, 0);
    edit.resize(edit.size() + 10, 0);
    cases.push_back({old, 23, edit});

    // Non-zero differences, a zero-length record that only seeks, and a diff part
    // that runs off the end of the old data.
    Bytes mixed;
    append_record(&mixed, 4, 0, 0);
    append(&mixed, std::string("\x01\x02\x03\x04", 4));
    append_record(&mixed, 0, 0, static_cast<int64_t>(old.size()) - 6);
    append_record(&mixed, 6, 2, -1000);
    append(&mixed, std::string("\0\0abcd", 6));
    append(&mixed, "!!");
    cases.push_back({old, 12, mixed});

    // No old data: everything comes from extra parts.
    Bytes literal;
    append_record(&literal, 0, 5, 0);
    append(&literal, "hello");
    cases.push_back({"", 5, literal});

    // An empty new data needs no body at all.
    cases.push_back({old, 0, Bytes()});
    return cases;
}

std::vector<Bytes> apply_any_body_seeds() {
    std::vector<Bytes> seeds;
    for (const BodyCase &c : body_cases()) {
        seeds.push_back(apply_seed(c.old, c.new_size, c.body));
    }
    return seeds;
}

Bytes bzip2(const Bytes &bytes, int block_size) {
    // libbz2's bound for the compressed size: 1% more and 600 bytes.
    unsigned size = static_cast<unsigned>(bytes.size() + bytes.size() / 100 + 600);
    Bytes out(size);
    // libbz2 takes a non-const pointer, and refuses a null one even for no bytes.
    Bytes in = bytes;
    in.reserve(1);
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &size,
                                 reinterpret_cast<char *>(in.data()),
                                 static_cast<unsigned>(bytes.size()), block_size, 0, 0) != BZ_OK) {
        std::fprintf(stderr, "seed_writer: bzip2 failed\n");
        std::exit(1);
    }
    out.resize(size);
    return out;
}

// Deterministic bytes that look random, so that seeds stay the same from run to run.
Bytes noise(size_t size, uint32_t state) {
    Bytes out(size);
    for (uint8_t &byte : out) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return out;
}

// A patch_any_file input: the prefix, the old data, the header and the bzip2 body.
Bytes patch_file_seed(const std::string &old, int64_t new_size, const Bytes &stream) {
    static_assert(patch_file_input::kPrefixSize == 2, "prefix is the old size alone");
    Bytes out = {static_cast<uint8_t>(old.size()), static_cast<uint8_t>(old.size() >> 8)};
    append(&out, old);
    uint8_t header[PATCH_HEADER_SIZE];
    patch_header_write(new_size, header);
    out.insert(out.end(), header, header + PATCH_HEADER_SIZE);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

std::vector<Bytes> patch_any_file_seeds() {
    std::vector<Bytes> seeds;
    for (const BodyCase &c : body_cases()) {
        seeds.push_back(patch_file_seed(c.old, c.new_size, bzip2(c.body, 9)));
    }
    const BodyCase edit = body_cases()[1];
    // The smallest block size, and bytes after the end of the stream, which are
    // never read.
    Bytes trailed = bzip2(edit.body, 1);
    append(&trailed, "trailing bytes");
    seeds.push_back(patch_file_seed(edit.old, edit.new_size, trailed));
    // Surplus records inside the stream, behind the one that reaches the new size.
    Bytes surplus = edit.body;
    append_record(&surplus, 0, 3, 0);
    append(&surplus, "xyz");
    seeds.push_back(patch_file_seed(edit.old, edit.new_size, bzip2(surplus, 9)));
    // Several blocks of the smallest size, for the reading in blocks.
    Bytes blocks;
    append_record(&blocks, 0, 250000, 0);
    const Bytes extra = noise(250000, 11);
    blocks.insert(blocks.end(), extra.begin(), extra.end());
    seeds.push_back(patch_file_seed("", 250000, bzip2(blocks, 1)));
    // A stream that ends inside a record, and one cut short.
    Bytes short_body(edit.body.begin(), edit.body.end() - 4);
    seeds.push_back(patch_file_seed(edit.old, edit.new_size, bzip2(short_body, 9)));
    Bytes cut = bzip2(edit.body, 9);
    cut.resize(cut.size() - 5);
    seeds.push_back(patch_file_seed(edit.old, edit.new_size, cut));
    // A trailer behind the stream (its hashes are not checked here), then the same
    // cut short, with a byte behind it, and of a later version.
    PatchTrailer fields = {};
    fields.old_size = static_cast<int64_t>(edit.old.size());
    fields.new_size = edit.new_size;
    uint8_t trailer[PATCH_TRAILER_SIZE];
    patch_trailer_write(&fields, trailer);
    const Bytes stream = bzip2(edit.body, 9);
    Bytes with_trailer = stream;
    with_trailer.insert(with_trailer.end(), trailer, trailer + PATCH_TRAILER_SIZE);
    seeds.push_back(patch_file_seed(edit.old, edit.new_size, with_trailer));
    Bytes trailer_cut(with_trailer.begin(), with_trailer.end() - 3);
    seeds.push_back(patch_file_seed(edit.old, edit.new_size, trailer_cut));
    Bytes trailer_and_byte = with_trailer;
    trailer_and_byte.push_back(0);
    seeds.push_back(patch_file_seed(edit.old, edit.new_size, trailer_and_byte));
    Bytes later = with_trailer;
    later[stream.size() + 8] = 2; // the version; its CRC no longer matches
    seeds.push_back(patch_file_seed(edit.old, edit.new_size, later));
    return seeds;
}

// A create_round_trip input with the new data given as it is.
Bytes round_trip_seed(const Bytes &old, const Bytes &new_data, uint8_t part_limit = 0,
                      uint8_t failure = 0) {
    static_assert(round_trip_input::kPrefixSize == 5, "limit, failure, mode, old size");
    Bytes out = {part_limit, failure, 0, static_cast<uint8_t>(old.size()),
                 static_cast<uint8_t>(old.size() >> 8)};
    out.insert(out.end(), old.begin(), old.end());
    out.insert(out.end(), new_data.begin(), new_data.end());
    return out;
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

std::vector<Bytes> create_round_trip_seeds() {
    using namespace round_trip_input;
    const Bytes fox = text("The quick brown fox jumps over the lazy dog.");
    const Bytes edited = text("The quick red fox jumps over the lazy dog!");
    const Bytes old = noise(2000, 1);
    // A block moved, a stretch changed here and there, and bytes inserted.
    Bytes reworked(old.begin() + 1200, old.begin() + 1500);
    reworked.insert(reworked.end(), old.begin(), old.begin() + 1200);
    for (size_t i = 100; i < reworked.size(); i += 97) {
        reworked[i] ^= 0x5A;
    }
    const Bytes inserted = noise(40, 2);
    reworked.insert(reworked.begin() + 700, inserted.begin(), inserted.end());
    reworked.insert(reworked.end(), old.begin() + 1500, old.end());

    std::vector<Bytes> seeds = {
        round_trip_seed(fox, edited),
        round_trip_seed(fox, fox),
        round_trip_seed(Bytes(), fox),
        round_trip_seed(fox, Bytes()),
        round_trip_seed(Bytes(), Bytes()),
        round_trip_seed(text("AAAAAAAAAAAAAAAA"), text("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")),
        round_trip_seed(old, reworked),
        // Records split at a small limit.
        round_trip_seed(old, reworked, 7),
        round_trip_seed(fox, edited, 1),
        // Each allocation failing, and the first writes failing both ways.
        round_trip_seed(fox, edited, 0, 1),
        round_trip_seed(fox, edited, 0, 2),
        round_trip_seed(fox, edited, 0, 3),
        round_trip_seed(fox, edited, 0, 4),
        round_trip_seed(fox, edited, 0, 5),
        round_trip_seed(old, reworked, 0, 8),
    };

    // An edit script over the old data: copies, an insertion, a changed copy.
    Bytes scripted = {0, 0, 1, static_cast<uint8_t>(old.size()),
                      static_cast<uint8_t>(old.size() >> 8)};
    scripted.insert(scripted.end(), old.begin(), old.end());
    const Bytes script = {
        kCopy, 0x00,         0x00, 0xFF, kInsert, 4,     'a',  'b',  'c',  'd',
        'e',   kCopyChanged, 0x2C, 0x01, 0xC7,    kCopy, 0x64, 0x00, 0x31, kCopyChanged + 3 * 5,
        0x00,  0x03,         0xFF};
    scripted.insert(scripted.end(), script.begin(), script.end());
    seeds.push_back(scripted);
    return seeds;
}

// create_paths_agree inputs: options byte, shape, split, then the material.
std::vector<Bytes> create_paths_agree_seeds() {
    auto seed = [](uint8_t options, uint8_t shape, uint16_t split, const Bytes &rest) {
        Bytes out = {options, shape, static_cast<uint8_t>(split), static_cast<uint8_t>(split >> 8)};
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    const Bytes old = noise(3000, 4);
    Bytes edited = old;
    for (size_t i = 50; i < edited.size(); i += 301) {
        edited[i] ^= 0x33;
    }
    Bytes both = old;
    both.insert(both.end(), edited.begin(), edited.end());
    // Zeros with a byte in them on both sides, and a period shifted across the split.
    const Bytes runs = {0, 255, 1, 0, 0, 255, 0, 255, 0, 120, 2, 0, 0, 200};
    const Bytes period = {2, 'a', 'b', 'c', 40, 'a', 40, 'x', 60, 'b'};
    return {
        seed(0, paths_input::kRaw, 3000, both),
        seed(1 | 4 | 32, paths_input::kRaw, 3000, both),
        seed(2 | 8 | 64, paths_input::kRaw, 3000, both),
        seed(3 | 96, paths_input::kRaw, 3000, both),
        seed(0, paths_input::kRuns, 1100, runs),
        seed(1 | 8 | 64, paths_input::kRuns, 1500, runs),
        seed(3 | 4 | 8, paths_input::kRuns, 900, runs),
        seed(0, paths_input::kPeriod, 1300, period),
        seed(1 | 16 | 96, paths_input::kPeriod, 700, period),
        seed(0, paths_input::kRaw, 0, text("abc")),
        seed(0, paths_input::kRaw, 3, text("abc")),
        // The run structures from the start, in full and over the covered slots at
        // thresholds of 2, 5 and 16, in both slot widths.
        seed(8, paths_input::shape_byte(paths_input::kRuns, 1), 1100, runs),
        seed(1 | 4 | 8, paths_input::shape_byte(paths_input::kRuns, 3), 1500, runs),
        seed(2 | 8 | 32, paths_input::shape_byte(paths_input::kPeriod, 6), 1300, period),
        seed(8, paths_input::shape_byte(paths_input::kRaw, 17), 3000, both),
        seed(4, paths_input::shape_byte(paths_input::kPeriod, 3), 700, period),
    };
}

std::vector<Bytes> sort_any_data_seeds() {
    auto raw = [](const Bytes &old) {
        Bytes out = {0};
        out.insert(out.end(), old.begin(), old.end());
        return out;
    };
    // Mode 1 repeats the pattern; a higher mode also changes one byte.
    auto repeated = [](uint8_t mode, uint8_t length_byte, const std::string &pattern) {
        Bytes out = {mode, length_byte};
        append(&out, pattern);
        return out;
    };
    Bytes all_values(256);
    for (size_t i = 0; i < all_values.size(); ++i) {
        all_values[i] = static_cast<uint8_t>(255 - i);
    }
    return {
        raw(text("banana")),
        raw(Bytes(1, 0)),
        raw(all_values),
        raw(noise(sort_input::kMaxRawSize, 3)),
        raw(text("xxxxxxxxxxxxxxxxyyyyyyyyyyyyyyy")), // groups of 16 and of 15
        repeated(1, 255, std::string(1, '\0')),
        repeated(1, 255, "ab"),
        repeated(1 + 2 * 64, 255, "abcabd"),
        repeated(1 + 2 * 127, 100, "mississippi"),
    };
}

// The same input form as sort_any_data, plus data whose LMS substrings repeat so
// often that their names outgrow the free slots: low bytes each followed by 0xFF,
// the lows repeated.
std::vector<Bytes> suffix_array_any_data_seeds() {
    std::vector<Bytes> seeds = sort_any_data_seeds();
    const Bytes lows = noise(sort_input::kMaxRawSize / 4, 5);
    Bytes paired = {0};
    for (int copy = 0; copy < 2; ++copy) {
        for (uint8_t low : lows) {
            paired.push_back(static_cast<uint8_t>(low % 0xFF));
            paired.push_back(0xFF);
        }
    }
    seeds.push_back(paired);
    return seeds;
}

// compress_any_body recipes: threads, piece seed, then segments. Long runs that fill
// a block near its limit, and short noise repeated past one block.
std::vector<Bytes> compress_any_body_seeds() {
    std::vector<Bytes> seeds;
    seeds.push_back({0, 0, 0x03, 'a', 'b', 'c', 'd'});
    Bytes runs = {1, 7};
    for (int i = 0; i < 40; ++i) {
        runs.push_back(0xf0 | static_cast<uint8_t>(i % 16));
        for (int j = 0; j <= i % 16; ++j) {
            runs.push_back(static_cast<uint8_t>(i * 31 + j * 7));
        }
    }
    seeds.push_back(runs);
    Bytes repeated = {3, 200, 0xff};
    const Bytes some = noise(16, 5);
    repeated.insert(repeated.end(), some.begin(), some.end());
    repeated.push_back(0xef);
    repeated.insert(repeated.end(), some.begin(), some.end());
    seeds.push_back(repeated);
    return seeds;
}

bool write_file(const std::string &path, const Bytes &bytes) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

} // namespace

// A decode_any_block input: a piece size choice, then a stream. Small blocks of
// several kinds, at small block sizes, and one with two blocks.
std::vector<Bytes> decode_any_block_seeds() {
    std::vector<Bytes> seeds;
    Bytes runs;
    for (int i = 0; i < 300; ++i) {
        runs.insert(runs.end(), static_cast<size_t>(i % 9 + 1), static_cast<uint8_t>(i % 5));
    }
    Bytes text;
    for (int i = 0; i < 40; ++i) {
        const char *words = "the quick brown fox jumps over the lazy dog ";
        text.insert(text.end(), words, words + 44);
    }
    const Bytes two_blocks = noise(101000, 3);
    const Bytes inputs[] = {Bytes{}, Bytes{'x'},    Bytes(300, 7), runs,
                            text,    noise(500, 9), two_blocks};
    uint8_t choice = 0;
    for (const Bytes &input : inputs) {
        Bytes seed = {choice++};
        const Bytes stream = bzip2(input, 1);
        seed.insert(seed.end(), stream.begin(), stream.end());
        seeds.push_back(seed);
    }
    return seeds;
}

// forged_tails_agree: each stream followed by nothing, its trailer, and the forged
// tails that once set the readers apart.
std::vector<Bytes> forged_tails_agree_seeds() {
    std::vector<Bytes> seeds;
    for (int choice = 0; choice < tail_input::kStreams; ++choice) {
        PatchTrailer t{};
        t.old_size = 13;
        t.new_size = static_cast<int64_t>(tail_input::stream_data(choice).size());
        for (int i = 0; i < PATCH_HASH_SIZE; ++i) {
            t.old_hash[i] = static_cast<uint8_t>(i);
            t.new_hash[i] = static_cast<uint8_t>(0xA0 + i);
        }
        Bytes trailer(PATCH_TRAILER_SIZE);
        patch_trailer_write(&t, trailer.data());
        Bytes damaged_magic = trailer;
        damaged_magic[3] ^= 0x01;
        const Bytes empty_stream = tail_input::stream_of("");
        Bytes sized(40, 'x');
        encode_int64(40, sized.data() + 28);
        const Bytes tails[] = {
            {}, trailer, {0}, damaged_magic, sized,
        };
        auto seed = [&](const std::vector<Bytes> &parts) {
            Bytes out = {static_cast<uint8_t>(choice)};
            for (const Bytes &part : parts) {
                out.insert(out.end(), part.begin(), part.end());
            }
            seeds.push_back(out);
        };
        for (const Bytes &tail : tails) {
            seed({tail});
        }
        seed({{0}, trailer});
        seed({{'\n'}, trailer});
        seed({empty_stream, trailer});
        seed({{1, 2}, trailer});
    }
    return seeds;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: seed_writer OUT-DIR\n");
        return 2;
    }
    struct Target {
        const char *name;
        std::vector<Bytes> seeds;
    };
    const Target targets[] = {
        {"apply_any_body", apply_any_body_seeds()},
        {"compress_any_body", compress_any_body_seeds()},
        {"create_paths_agree", create_paths_agree_seeds()},
        {"decode_any_block", decode_any_block_seeds()},
        {"create_round_trip", create_round_trip_seeds()},
        {"forged_tails_agree", forged_tails_agree_seeds()},
        {"patch_any_file", patch_any_file_seeds()},
        {"sort_any_data", sort_any_data_seeds()},
        {"suffix_array_any_data", suffix_array_any_data_seeds()},
    };
    for (const Target &target : targets) {
        const std::string dir = std::string(argv[1]) + "/" + target.name;
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        int index = 0;
        for (const Bytes &seed : target.seeds) {
            const std::string path = dir + "/seed-" + std::to_string(index++);
            if (!write_file(path, seed)) {
                std::fprintf(stderr, "seed_writer: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
