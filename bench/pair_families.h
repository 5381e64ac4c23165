// Deterministic old/new pairs that stress different parts of a delta tool. The
// same seed, family and size always give the same bytes on every machine, so a
// corpus made today can be made again byte for byte. Each family places its
// changes at a fixed density, so its pairs at different sizes are alike and
// their times show how a tool grows with size.
#ifndef QUORVA_BENCH_PAIR_FAMILIES_H
#define QUORVA_BENCH_PAIR_FAMILIES_H

#include <cstdint>
#include <string>
#include <vector>

struct BenchPair {
    std::vector<uint8_t> old_data;
    std::vector<uint8_t> new_data;
};

struct PairFamily {
    const char *name;
    const char *description; // one line for the report
    BenchPair (*make)(uint64_t size, uint64_t seed);
};

// Changes whenever any family's output changes, so that stored pairs are remade.
constexpr int kPairFamiliesVersion = 3;

// Every family, in the order the report lists them.
const std::vector<PairFamily> &pair_families();

// The family called name, or null.
const PairFamily *find_pair_family(const std::string &name);

// Seed that depends only on the family's name and the size, so each pair is fixed.
uint64_t pair_seed(const std::string &family, uint64_t size);

#endif
