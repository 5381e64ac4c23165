// The generated families. Each builds an old file of about `size` bytes and a new
// file that differs from it in one characteristic way; all randomness comes from a
// seeded splitmix64 stream, never from the library's generators, whose output
// differs between implementations.
#include "pair_families.h"

#include <algorithm>

namespace {

class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    uint64_t between(uint64_t lo, uint64_t hi) {
        return lo + next() % (hi - lo + 1);
    }
    uint8_t byte() {
        return static_cast<uint8_t>(next() >> 56);
    }
    bool chance(unsigned percent) {
        return next() % 100 < percent;
    }

  private:
    uint64_t state_;
};

void fill_random(Random &random, uint8_t *out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        out[i] = random.byte();
    }
}

void put_le32(std::vector<uint8_t> &out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Random data; the new file has one small edit (overwrite, insertion or deletion)
// every 64 KiB on average, as a patched data file or a recompiled object with
// few changes would.
BenchPair random_sparse(uint64_t size, uint64_t seed) {
    Random random(seed);
    BenchPair pair;
    pair.old_data.resize(size);
    fill_random(random, pair.old_data.data(), size);

    uint64_t edits = std::max<uint64_t>(1, size / 65536);
    std::vector<uint64_t> where(edits);
    for (auto &w : where) {
        w = random.between(0, size - 1);
    }
    std::sort(where.begin(), where.end());

    pair.new_data.reserve(size + edits * 64);
    uint64_t copied = 0;
    for (uint64_t w : where) {
        if (w < copied) {
            continue;
        }
        pair.new_data.insert(pair.new_data.end(), pair.old_data.begin() + copied,
                             pair.old_data.begin() + w);
        copied = w;
        uint64_t length = random.between(1, 64);
        switch (random.next() % 3) {
        case 0: // overwrite
            for (uint64_t i = 0; i < length && copied < size; ++i, ++copied) {
                pair.new_data.push_back(random.byte());
            }
            break;
        case 1: // insertion
            for (uint64_t i = 0; i < length; ++i) {
                pair.new_data.push_back(random.byte());
            }
            break;
        default: // deletion
            copied = std::min(size, copied + length);
            break;
        }
    }
    pair.new_data.insert(pair.new_data.end(), pair.old_data.begin() + copied, pair.old_data.end());
    return pair;
}

// Machine-code-like data: instructions of one to six bytes drawn from a small,
// skewed alphabet, a third of them followed by a 32-bit absolute address into the
// image. The new image has 4 KiB of new code inserted at a third of its length,
// so every address that points past the insertion grows by 4096, and a few small
// code edits. This is the case where most diff bytes are zero and the rest repeat.
BenchPair exe_shift(uint64_t size, uint64_t seed) {
    Random random(seed);
    static const uint8_t opcodes[] = {0x48, 0x89, 0x8b, 0xe8, 0xe9, 0x0f, 0x85, 0x84, 0x74, 0x75,
                                      0xc3, 0x31, 0xc0, 0x55, 0x5d, 0x41, 0x83, 0xc4, 0xec, 0x90,
                                      0x66, 0x44, 0x24, 0x08, 0x10, 0x00, 0xff, 0xc7, 0x45, 0xf8};
    const uint64_t base = 0x400000;
    const uint64_t insert_at = size / 3;
    const uint32_t shift = 4096;

    struct Field {
        uint64_t offset;
        uint32_t target;
    };
    std::vector<Field> fields;
    BenchPair pair;
    pair.old_data.reserve(size + 16);
    while (pair.old_data.size() < size) {
        uint64_t length = random.between(1, 6);
        for (uint64_t i = 0; i < length; ++i) {
            // Squaring a uniform draw skews the alphabet towards its first entries.
            uint64_t r = random.next() % 1000;
            pair.old_data.push_back(opcodes[r * r * sizeof opcodes / (1000 * 1000)]);
        }
        if (random.chance(33)) {
            uint32_t target = static_cast<uint32_t>(base + random.between(0, size - 1));
            fields.push_back({pair.old_data.size(), target});
            put_le32(pair.old_data, target);
        }
    }
    pair.old_data.resize(size);

    pair.new_data = pair.old_data;
    for (const Field &f : fields) {
        if (f.offset + 4 > size || f.target < base + insert_at) {
            continue;
        }
        uint32_t moved = f.target + shift;
        for (int i = 0; i < 4; ++i) {
            pair.new_data[f.offset + i] = static_cast<uint8_t>(moved >> (8 * i));
        }
    }
    uint64_t edits = std::max<uint64_t>(1, size / (256 * 1024));
    for (uint64_t e = 0; e < edits; ++e) {
        uint64_t at = random.between(0, size - 1);
        uint64_t length = std::min<uint64_t>(random.between(1, 12), size - at);
        fill_random(random, pair.new_data.data() + at, length);
    }
    std::vector<uint8_t> inserted(shift);
    for (auto &b : inserted) {
        b = opcodes[random.next() % sizeof opcodes];
    }
    pair.new_data.insert(pair.new_data.begin() + static_cast<std::ptrdiff_t>(insert_at),
                         inserted.begin(), inserted.end());
    return pair;
}

// Long runs of one byte (zero) with a few scattered other bytes, as in sparse
// images or zero-padded sections; the new file adds as many marks again and
// lengthens one run. Every suffix shares a long prefix with many others.
BenchPair long_runs(uint64_t size, uint64_t seed) {
    Random random(seed);
    BenchPair pair;
    pair.old_data.assign(size, 0);
    uint64_t marks = std::max<uint64_t>(1, size / (128 * 1024));
    for (uint64_t m = 0; m < marks; ++m) {
        pair.old_data[random.between(0, size - 1)] = static_cast<uint8_t>(random.between(1, 255));
    }
    pair.new_data = pair.old_data;
    for (uint64_t m = 0; m < marks; ++m) {
        pair.new_data[random.between(0, size - 1)] = static_cast<uint8_t>(random.between(1, 255));
    }
    pair.new_data.insert(pair.new_data.begin() + static_cast<std::ptrdiff_t>(size / 2), 1000, 0);
    return pair;
}

// One short random pattern (13 bytes) repeated to the full size; the new file
// repeats it too, but in stretches whose phase changes every 4 to 64 KiB, as if a
// few bytes had been inserted or removed between them. Every position matches
// very long stretches of the old file.
BenchPair pattern_shift(uint64_t size, uint64_t seed) {
    Random random(seed);
    uint8_t pattern[13];
    fill_random(random, pattern, sizeof pattern);
    BenchPair pair;
    pair.old_data.resize(size);
    for (uint64_t i = 0; i < size; ++i) {
        pair.old_data[i] = pattern[i % sizeof pattern];
    }
    pair.new_data.reserve(size);
    uint64_t phase = 0;
    while (pair.new_data.size() < size) {
        uint64_t stretch =
            std::min<uint64_t>(random.between(4 * 1024, 64 * 1024), size - pair.new_data.size());
        phase = (phase + random.between(1, sizeof pattern - 1)) % sizeof pattern;
        for (uint64_t i = 0; i < stretch; ++i) {
            pair.new_data.push_back(pattern[(phase + i) % sizeof pattern]);
        }
    }
    return pair;
}

// Random data; the new file alternates 64 KiB stretches that are copied, that have
// every second byte replaced and that have every fourth byte replaced, so that
// long stretches agree only partly and no long exact match exists inside them.
BenchPair partial_agreement(uint64_t size, uint64_t seed) {
    Random random(seed);
    BenchPair pair;
    pair.old_data.resize(size);
    fill_random(random, pair.old_data.data(), size);
    pair.new_data = pair.old_data;
    const uint64_t stretch = 64 * 1024;
    for (uint64_t start = 0; start < size; start += stretch) {
        uint64_t every;
        switch ((start / stretch) % 4) {
        case 1:
            every = 2;
            break;
        case 3:
            every = 4;
            break;
        default:
            continue;
        }
        uint64_t end = std::min(size, start + stretch);
        for (uint64_t i = start; i < end; i += every) {
            pair.new_data[i] = static_cast<uint8_t>(pair.new_data[i] ^ (1 + random.next() % 255));
        }
    }
    return pair;
}

// An executable image padded with zero bytes to a fixed size, as firmware and
// disk images are: the code-like pair of exe_shift over the first three quarters,
// then a zero run to the full size, with one byte of the run changed in the new
// file. The run makes every suffix inside it share a prefix as long as the rest of
// the run with the one after it.
BenchPair padded_image(uint64_t size, uint64_t seed) {
    const uint64_t code = std::max<uint64_t>(1, size / 4 * 3);
    BenchPair pair = exe_shift(code, seed);
    const uint64_t run = size - code;
    pair.old_data.resize(pair.old_data.size() + run, 0);
    const uint64_t code_new = pair.new_data.size();
    pair.new_data.resize(code_new + run, 0);
    Random random(seed ^ 0x5A5A5A5A5A5A5A5Aull);
    if (run > 0) {
        pair.new_data[code_new + random.between(0, run - 1)] =
            static_cast<uint8_t>(random.between(1, 255));
    }
    return pair;
}

// A random block stored twice, the second copy with one changed byte every
// 128 KiB, as in an archive holding two revisions of one file; the new file has
// the same shape with other bytes of its second copy changed. Each suffix in
// either copy shares a prefix of up to 128 KiB with its twin in the other.
BenchPair near_duplicate(uint64_t size, uint64_t seed) {
    Random random(seed);
    const uint64_t half = size / 2;
    std::vector<uint8_t> block(half);
    fill_random(random, block.data(), half);
    const uint64_t changes = std::max<uint64_t>(1, half / (128 * 1024));
    // The block, then a copy of it (one byte longer for an odd size) with changes.
    auto twice = [&]() {
        std::vector<uint8_t> out = block;
        out.insert(out.end(), block.begin(), block.end());
        out.resize(size);
        for (uint64_t c = 0; c < changes && size > half; ++c) {
            uint64_t at = random.between(half, size - 1);
            out[at] = static_cast<uint8_t>(out[at] ^ (1 + random.next() % 255));
        }
        return out;
    };
    BenchPair pair;
    pair.old_data = twice();
    pair.new_data = twice();
    return pair;
}

// Flips bytes at eight random places of out, the same for the same random stream.
void change_eight_bytes(Random &random, std::vector<uint8_t> &out) {
    for (int c = 0; c < 8 && !out.empty(); ++c) {
        const uint64_t at = random.between(0, out.size() - 1);
        out[at] = static_cast<uint8_t>(out[at] ^ 0x20);
    }
}

// The Thue-Morse sequence as the characters 0 and 1: byte i is the parity of the
// bits of i. It holds no square longer than it must and every stretch of it recurs
// everywhere, so nearly every position of the new file matches old positions all
// over the file, at long lengths, and bzip2 sorts long equal contexts in every
// block. Only eight bytes change.
BenchPair thue_morse(uint64_t size, uint64_t seed) {
    Random random(seed);
    BenchPair pair;
    pair.old_data.resize(size);
    // The parity of i is that of i / 2, flipped when i is odd.
    for (uint64_t i = 0; i < size; ++i) {
        pair.old_data[i] = i == 0 ? '0' : static_cast<uint8_t>(pair.old_data[i / 2] ^ (i & 1));
    }
    pair.new_data = pair.old_data;
    change_eight_bytes(random, pair.new_data);
    return pair;
}

// The Fibonacci word (a -> ab, b -> a) over the characters a and b: the most
// repetitive string that is not periodic, whose stretches recur at every
// Fibonacci distance. Only eight bytes change.
BenchPair fibonacci_word(uint64_t size, uint64_t seed) {
    Random random(seed);
    BenchPair pair;
    // Each word is the one before followed by the one before that.
    std::vector<uint8_t> before = {'a'};
    std::vector<uint8_t> word = {'a', 'b'};
    while (word.size() < size) {
        std::vector<uint8_t> next = word;
        next.insert(next.end(), before.begin(), before.end());
        before.swap(word);
        word.swap(next);
    }
    word.resize(size);
    pair.old_data = word;
    pair.new_data = word;
    change_eight_bytes(random, pair.new_data);
    return pair;
}

} // namespace

const std::vector<PairFamily> &pair_families() {
    static const std::vector<PairFamily> families = {
        {"random-sparse", "random data, a small edit every 64 KiB", random_sparse},
        {"exe-shift", "code-like data, 4 KiB inserted, addresses behind it shifted", exe_shift},
        {"long-runs", "zero bytes with a few scattered marks; marks added, one run longer",
         long_runs},
        {"pattern-shift", "a 13-byte pattern repeated, phase changing every 4-64 KiB",
         pattern_shift},
        {"partial", "random data, stretches with every 2nd or 4th byte changed", partial_agreement},
        {"padded-image",
         "code-like data, then a zero run of a quarter of the size; one byte of the run changed",
         padded_image},
        {"near-duplicate",
         "a random block stored twice, the copy with a changed byte every 128 KiB", near_duplicate},
        {"thue-morse", "the Thue-Morse sequence as 0 and 1, eight bytes changed", thue_morse},
        {"fibonacci", "the Fibonacci word over a and b, eight bytes changed", fibonacci_word},
    };
    return families;
}

const PairFamily *find_pair_family(const std::string &name) {
    for (const PairFamily &f : pair_families()) {
        if (name == f.name) {
            return &f;
        }
    }
    return nullptr;
}

uint64_t pair_seed(const std::string &family, uint64_t size) {
    // FNV-1a of the name, mixed with the size.
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : family) {
        h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
    }
    return h ^ (size * 0x9E3779B97F4A7C15ull);
}
