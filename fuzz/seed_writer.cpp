// Writes a small seed corpus of valid inputs for each fuzz target into
// OUT-DIR/<target>/, so that the fuzzers start from inputs that reach deep.
// Usage: seed_writer OUT-DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "apply_input.h"
#include "delta.h"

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

std::vector<Bytes> apply_any_body_seeds() {
    const std::string old = "The quick brown fox jumps over the lazy dog.";
    std::vector<Bytes> seeds;

    // The new data equals the old: one record of zero differences.
    Bytes same;
    append_record(&same, static_cast<int64_t>(old.size()), 0, 0);
    same.resize(same.size() + old.size(), 0);
    seeds.push_back(apply_seed(old, static_cast<int64_t>(old.size()), same));

    // "The quick red fox jumps": a changed word as an extra part, then a seek back.
    Bytes edit;
    append_record(&edit, 10, 3, 5); // skip "brown"
    edit.resize(edit.size() + 10, 0);
    append(&edit, "red");
    append_record(&edit, 10, 0, 0);
    edit.resize(edit.size() + 10, 0);
    seeds.push_back(apply_seed(old, 23, edit));

    // Non-zero differences, a zero-length record that only seeks, and a diff part
    // that runs off the end of the old data.
    Bytes mixed;
    append_record(&mixed, 4, 0, 0);
    append(&mixed, std::string("\x01\x02\x03\x04", 4));
    append_record(&mixed, 0, 0, static_cast<int64_t>(old.size()) - 6);
    append_record(&mixed, 6, 2, -1000);
    append(&mixed, std::string("\0\0abcd", 6));
    append(&mixed, "!!");
    seeds.push_back(apply_seed(old, 12, mixed));

    // No old data: everything comes from extra parts.
    Bytes literal;
    append_record(&literal, 0, 5, 0);
    append(&literal, "hello");
    seeds.push_back(apply_seed("", 5, literal));

    // An empty new data needs no body at all.
    seeds.push_back(apply_seed(old, 0, Bytes()));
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
