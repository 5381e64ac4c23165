// Writes generated benchmark pairs:
//   generate_pairs DIR SIZE...   writes DIR/<family>-<size>.old and .new for every
//                                family and size; a size is in MiB ("4", "4m") or
//                                KiB ("256k")
//   generate_pairs --families    lists the families, a name and a description a line
// Files are written under a temporary name and renamed, so a pair that exists is
// complete and is kept, unless DIR's version stamp says the families changed.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "pair_families.h"

namespace {

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::string partial = path + ".part";
    FILE *f = std::fopen(partial.c_str(), "wb");
    if (!f) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(partial.c_str(), path.c_str()) == 0;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// "4" or "4m" -> 4 MiB, "256k" -> 256 KiB; the label is the name's size part.
bool parse_size(const std::string &text, uint64_t *bytes, std::string *label) {
    char *end = nullptr;
    uint64_t number = std::strtoull(text.c_str(), &end, 10);
    std::string unit = end;
    if (number == 0 || end == text.c_str() || (unit != "" && unit != "m" && unit != "k")) {
        return false;
    }
    bool kib = unit == "k";
    *bytes = number << (kib ? 10 : 20);
    *label = std::to_string(number) + (kib ? "k" : "m");
    return true;
}

bool stamp_matches(const std::string &path) {
    std::ifstream in(path);
    int version = 0;
    return in >> version && version == kPairFamiliesVersion;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == "--families") {
        for (const PairFamily &family : pair_families()) {
            std::printf("%s\t%s\n", family.name, family.description);
        }
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR SIZE... | --families\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    std::string stamp = dir + "/families-version";
    bool keep_existing = stamp_matches(stamp);
    for (int a = 2; a < argc; ++a) {
        uint64_t size = 0;
        std::string label;
        if (!parse_size(argv[a], &size, &label)) {
            std::fprintf(stderr, "bad size: %s\n", argv[a]);
            return 2;
        }
        for (const PairFamily &family : pair_families()) {
            std::string stem = dir + "/" + family.name + "-" + label;
            if (keep_existing && exists(stem + ".old") && exists(stem + ".new")) {
                continue;
            }
            BenchPair pair = family.make(size, pair_seed(family.name, size));
            if (!write_file(stem + ".old", pair.old_data) ||
                !write_file(stem + ".new", pair.new_data)) {
                std::fprintf(stderr, "cannot write %s.old/.new\n", stem.c_str());
                return 1;
            }
            std::printf("generated %s (%zu -> %zu bytes)\n", stem.c_str(), pair.old_data.size(),
                        pair.new_data.size());
        }
    }
    std::ofstream(stamp) << kPairFamiliesVersion << "\n";
    return 0;
}
