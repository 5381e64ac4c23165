// Writes generated benchmark pairs: generate_pairs DIR SIZE_MIB... writes
// DIR/<family>-<size>m.old and .new for every family and size;
// generate_pairs --families lists the families, a name and a description a line. Files are written
// under a temporary name and renamed, so a pair that exists is complete and is
// kept (the generator is deterministic).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "pair_families.h"

namespace {

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::string partial = path + ".part";
    FILE *f = std::fopen(partial.c_str(), "wb");
    if (!f) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(partial.c_str(), path.c_str()) == 0;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]) == "--families") {
        for (const PairFamily &family : pair_families()) {
            std::printf("%s\t%s\n", family.name, family.description);
        }
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR SIZE_MIB... | --families\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    for (int a = 2; a < argc; ++a) {
        uint64_t mib = std::strtoull(argv[a], nullptr, 10);
        if (mib == 0) {
            std::fprintf(stderr, "bad size: %s\n", argv[a]);
            return 2;
        }
        for (const PairFamily &family : pair_families()) {
            std::string stem = dir + "/" + family.name + "-" + std::to_string(mib) + "m";
            if (exists(stem + ".old") && exists(stem + ".new")) {
                continue;
            }
            uint64_t size = mib << 20;
            BenchPair pair = family.make(size, pair_seed(family.name, size));
            if (!write_file(stem + ".old", pair.old_data) || !write_file(stem + ".new", pair.new_data)) {
                std::fprintf(stderr, "cannot write %s.old/.new\n", stem.c_str());
                return 1;
            }
            std::printf("generated %s (%zu -> %zu bytes)\n", stem.c_str(), pair.old_data.size(),
                        pair.new_data.size());
        }
    }
    return 0;
}
