// The suffix array by a plain comparison sort: the reference that sort_any_data holds
// the engine's sort against. Built without sanitizers or coverage, since long
// repeats make its comparisons long and the fuzzer would crawl; it is not what is
// being tested.
#ifndef QUORVA_FUZZ_NAIVE_SUFFIX_SORT_H
#define QUORVA_FUZZ_NAIVE_SUFFIX_SORT_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Start positions 0 .. size of all suffixes of data, the empty one included, in
// increasing unsigned byte order, a proper prefix before the longer suffix.
std::vector<int64_t> naive_suffix_sort(const uint8_t *data, size_t size);

#endif // QUORVA_FUZZ_NAIVE_SUFFIX_SORT_H
