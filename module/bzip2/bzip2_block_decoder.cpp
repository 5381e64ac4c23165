/* A bzip2 block decoder of our own; see bzip2_block_decoder.h. Its twin is libbz2,
 * and Bzip2BlockDecoder's differential test (module/tests/test_bzip2_block_decoder.cpp)
 * and the decode_any_block fuzz target hold the two to the same bytes and refusals. */
#include "bzip2_block_decoder.h"

#include <stdlib.h>
#include <string.h>

#include "compiler_builtins.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint32_t kMostBlockBytes = 900000;
constexpr int kMostGroups = 6;
constexpr int kMostSymbols = 258;
constexpr int kMostSelectors = 18002;
constexpr int kLongestCode = 20;
constexpr int kGroupSymbols = 50;
// Codes up to this long are found by one look-up; longer ones by their lengths.
constexpr int kFastBits = 10;
// Runs of zero-rank symbols longer than this many digits are refused, as libbz2
// refuses them, whatever they would add up to.
constexpr uint32_t kLongestRunDigit = 2u * 1024u * 1024u;

// ---- checksum -----------------------------------------------------------------------

struct ChecksumTables {
	uint32_t t[8][256];
};

constexpr ChecksumTables make_checksum_tables()
{
	ChecksumTables tables{};
	for (uint32_t i = 0; i < 256; ++i) {
		uint32_t c = i << 24;
		for (int k = 0; k < 8; ++k) {
			c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
		}
		tables.t[0][i] = c;
	}
	for (int k = 1; k < 8; ++k) {
		for (uint32_t i = 0; i < 256; ++i) {
			const uint32_t c = tables.t[k - 1][i];
			tables.t[k][i] = (c << 8) ^ tables.t[0][c >> 24];
		}
	}
	return tables;
}

constexpr ChecksumTables kChecksum = make_checksum_tables();

// ---- bits ---------------------------------------------------------------------------

inline uint64_t load_big_endian64(const uint8_t *p)
{
	uint64_t v;
	memcpy(&v, p, 8);
	return quorva::byte_swap64(v);
}

/* The block's bits, most significant first, at least 56 of them in the window after
 * each refill. Past the end of the bytes it reads zero bits and counts them, so that
 * decoding stays within bounds and the block is refused once it is found to have
 * needed them. */
struct BitReader {
	const uint8_t *begin;
	const uint8_t *next;
	const uint8_t *end;
	uint64_t window; // the next count bits at its top; bits below them are zero or the
					 // stream's own next bits
	int count;
	uint64_t beyond; // zero bytes taken past the end
};

inline void refill(BitReader *r)
{
	if (r->end - r->next >= 8) {
		r->window |= load_big_endian64(r->next) >> r->count;
		const int take = (63 - r->count) >> 3;
		r->next += take;
		r->count += take * 8;
		return;
	}
	while (r->count <= 56) {
		uint64_t byte = 0;
		if (r->next < r->end) {
			byte = *r->next++;
		} else {
			++r->beyond;
		}
		r->window |= byte << (56 - r->count);
		r->count += 8;
	}
}

// The next n bits (1 to 32), taken.
inline uint32_t get_bits(BitReader *r, int n)
{
	if (r->count < n) {
		refill(r);
	}
	const uint32_t v = static_cast<uint32_t>(r->window >> (64 - n));
	r->window <<= n;
	r->count -= n;
	return v;
}

inline uint64_t bit_position(const BitReader *r)
{
	return (static_cast<uint64_t>(r->next - r->begin) + r->beyond) * 8 - static_cast<uint64_t>(r->count);
}

inline bool overran(const BitReader *r)
{
	return r->beyond > 0 && bit_position(r) > static_cast<uint64_t>(r->end - r->begin) * 8;
}

// ---- code tables --------------------------------------------------------------------

struct CodeTable {
	uint16_t fast[1 << kFastBits]; // symbol << 5 | code length, 0 for a longer code
	int32_t limit[kLongestCode + 2];
	int32_t base[kLongestCode + 2];
	uint16_t symbols[kMostSymbols]; // by code length, then by symbol
	int shortest;
	int alphabet;
};

struct Scratch {
	CodeTable tables[kMostGroups];
	uint8_t selectors[kMostSelectors];
};

enum BuildResult { kBuilt, kOverfull };

/* The canonical code of the given lengths (1 to 20 each): codes of each length in
 * order of their symbols, shorter lengths first, as libbz2 assigns them. Lengths
 * that claim more codes than exist leave libbz2 reading entries of its own memory
 * that no code defines, so such a table is libbz2's to decode. */
BuildResult build_table(CodeTable *t, const uint8_t *lengths, int alphabet)
{
	int counts[kLongestCode + 2] = {};
	int shortest = kLongestCode;
	int longest = 1;
	uint32_t kraft = 0;
	for (int i = 0; i < alphabet; ++i) {
		const int n = lengths[i];
		++counts[n];
		shortest = n < shortest ? n : shortest;
		longest = n > longest ? n : longest;
		kraft += 1u << (kLongestCode - n);
	}
	if (kraft > (1u << kLongestCode)) {
		return kOverfull;
	}
	int at = 0;
	for (int n = shortest; n <= longest; ++n) {
		for (int i = 0; i < alphabet; ++i) {
			if (lengths[i] == n) {
				t->symbols[at++] = static_cast<uint16_t>(i);
			}
		}
	}
	// limit[n]: the last code of length n; base[n]: the code of length n that the
	// first symbol of that length would have had if it were number 0.
	int32_t code = 0;
	int before = 0;
	for (int n = 0; n < kLongestCode + 2; ++n) {
		t->limit[n] = 0;
		t->base[n] = 0;
	}
	for (int n = shortest; n <= longest; ++n) {
		t->base[n] = code - before;
		code += counts[n];
		before += counts[n];
		t->limit[n] = code - 1;
		code <<= 1;
	}
	memset(t->fast, 0, sizeof t->fast);
	for (int index = 0; index < alphabet; ++index) {
		const int symbol = t->symbols[index];
		const int n = lengths[symbol];
		if (n > kFastBits) {
			break;
		}
		const uint32_t first = static_cast<uint32_t>(index + t->base[n]) << (kFastBits - n);
		const uint32_t last = first + (1u << (kFastBits - n));
		const uint16_t entry = static_cast<uint16_t>(symbol << 5 | n);
		for (uint32_t e = first; e < last; ++e) {
			t->fast[e] = entry;
		}
	}
	t->shortest = shortest;
	t->alphabet = alphabet;
	return kBuilt;
}

// A symbol of table t, or -1 for bits that are no code of it. The window holds at
// least 21 bits.
inline int decode_symbol(BitReader *r, const CodeTable *t)
{
	const uint16_t entry = t->fast[r->window >> (64 - kFastBits)];
	if (entry != 0) {
		const int n = entry & 31;
		r->window <<= n;
		r->count -= n;
		return entry >> 5;
	}
	for (int n = t->shortest > kFastBits ? t->shortest : kFastBits + 1; n <= kLongestCode; ++n) {
		const int32_t code = static_cast<int32_t>(r->window >> (64 - n));
		if (code <= t->limit[n]) {
			const int32_t index = code - t->base[n];
			if (index < 0 || index >= t->alphabet) {
				return -1;
			}
			r->window <<= n;
			r->count -= n;
			return t->symbols[index];
		}
	}
	return -1;
}

// ---- the block ----------------------------------------------------------------------

/* Reads the tables and the symbols, leaving the block's last column in bytes. */
int read_block(Bzip2BlockDecoder *d, BitReader *r, int level, uint32_t *length, uint32_t *origin, uint32_t counts[256])
{
	Scratch *scratch = static_cast<Scratch *>(d->tables);
	refill(r);
	if (((static_cast<uint64_t>(get_bits(r, 24)) << 24) | get_bits(r, 24)) != kBlockMagic) {
		return BZIP2_BLOCK_REFUSED;
	}
	d->stored_checksum = get_bits(r, 32);
	if (get_bits(r, 1) != 0) {
		// Randomised blocks are long out of use; libbz2 still reads them.
		return BZIP2_BLOCK_FALLBACK;
	}
	const uint32_t most = 100000u * static_cast<uint32_t>(level);
	*origin = get_bits(r, 24);
	if (*origin > 10 + most) {
		return BZIP2_BLOCK_REFUSED;
	}

	uint8_t in_use[256];
	int used = 0;
	const uint32_t groups16 = get_bits(r, 16);
	for (int g = 0; g < 16; ++g) {
		if (groups16 & (0x8000u >> g)) {
			const uint32_t bits = get_bits(r, 16);
			for (int j = 0; j < 16; ++j) {
				if (bits & (0x8000u >> j)) {
					in_use[used++] = static_cast<uint8_t>(g * 16 + j);
				}
			}
		}
	}
	if (used == 0) {
		return BZIP2_BLOCK_REFUSED;
	}
	const int alphabet = used + 2;

	const int groups = static_cast<int>(get_bits(r, 3));
	if (groups < 2 || groups > kMostGroups) {
		return BZIP2_BLOCK_REFUSED;
	}
	int selectors = static_cast<int>(get_bits(r, 15));
	if (selectors < 1) {
		return BZIP2_BLOCK_REFUSED;
	}
	// Selectors beyond the most a block can use are read and dropped, as libbz2 does.
	for (int i = 0; i < selectors; ++i) {
		int j = 0;
		while (get_bits(r, 1) != 0) {
			if (++j >= groups) {
				return BZIP2_BLOCK_REFUSED;
			}
		}
		if (i < kMostSelectors) {
			scratch->selectors[i] = static_cast<uint8_t>(j);
		}
		if ((i & 1023) == 0 && overran(r)) {
			return BZIP2_BLOCK_REFUSED;
		}
	}
	if (selectors > kMostSelectors) {
		selectors = kMostSelectors;
	}
	{
		uint8_t order[kMostGroups] = {0, 1, 2, 3, 4, 5};
		for (int i = 0; i < selectors; ++i) {
			const int j = scratch->selectors[i];
			const uint8_t g = order[j];
			for (int k = j; k > 0; --k) {
				order[k] = order[k - 1];
			}
			order[0] = g;
			scratch->selectors[i] = g;
		}
	}

	bool overfull = false;
	for (int t = 0; t < groups; ++t) {
		uint8_t lengths[kMostSymbols];
		int current = static_cast<int>(get_bits(r, 5));
		for (int i = 0; i < alphabet; ++i) {
			for (;;) {
				if (current < 1 || current > kLongestCode) {
					return BZIP2_BLOCK_REFUSED;
				}
				if (get_bits(r, 1) == 0) {
					break;
				}
				current += get_bits(r, 1) == 0 ? 1 : -1;
				if (overran(r)) {
					return BZIP2_BLOCK_REFUSED;
				}
			}
			lengths[i] = static_cast<uint8_t>(current);
		}
		if (overran(r)) {
			return BZIP2_BLOCK_REFUSED;
		}
		overfull = build_table(&scratch->tables[t], lengths, alphabet) == kOverfull || overfull;
	}
	if (overfull) {
		return BZIP2_BLOCK_FALLBACK;
	}

	// The symbols: move-to-front ranks, with runs of the front byte spelled in
	// bijective base 2 by the two lowest symbols, and an end symbol.
	uint8_t front[256];
	memcpy(front, in_use, static_cast<size_t>(used));
	memset(counts, 0, 256 * sizeof counts[0]);
	uint8_t *bytes = d->bytes;
	const int end_symbol = used + 1;
	uint32_t n = 0;
	uint32_t run = 0;
	uint32_t digit = 1;
	int next_selector = 0;
	int group_left = 0;
	const CodeTable *table = nullptr;
	for (;;) {
		if (group_left == 0) {
			if (next_selector >= selectors || overran(r)) {
				return BZIP2_BLOCK_REFUSED;
			}
			table = &scratch->tables[scratch->selectors[next_selector++]];
			group_left = kGroupSymbols;
		}
		--group_left;
		if (r->count < kLongestCode + 1) {
			refill(r);
		}
		const int symbol = decode_symbol(r, table);
		if (symbol < 0) {
			return BZIP2_BLOCK_REFUSED;
		}
		if (symbol <= 1) {
			if (digit >= kLongestRunDigit) {
				return BZIP2_BLOCK_REFUSED;
			}
			run += digit << symbol;
			digit <<= 1;
			continue;
		}
		if (digit != 1) {
			if (run > most - n) {
				return BZIP2_BLOCK_REFUSED;
			}
			const uint8_t b = front[0];
			memset(bytes + n, b, run);
			counts[b] += run;
			n += run;
			run = 0;
			digit = 1;
		}
		if (symbol == end_symbol) {
			break;
		}
		if (n >= most) {
			return BZIP2_BLOCK_REFUSED;
		}
		const int rank = symbol - 1;
		const uint8_t b = front[rank];
		memmove(front + 1, front, static_cast<size_t>(rank));
		front[0] = b;
		bytes[n++] = b;
		++counts[b];
	}
	if (overran(r) || *origin >= n) {
		return BZIP2_BLOCK_REFUSED;
	}
	*length = n;
	return BZIP2_BLOCK_OK;
}

/* Undoes the block sort. Each link packs the byte to write with the position of the
 * next link, so a step is one load; the block is walked from both ends at once, so
 * that the two walks' cache misses overlap. Links of a block that a real encoder
 * never writes may form several cycles; then the two walks do not meet, and the
 * block is walked again from its start alone, as libbz2 walks it. */
void undo_sort(Bzip2BlockDecoder *d, uint32_t n, uint32_t origin, const uint32_t counts[256])
{
	uint32_t starts[256];
	uint32_t sum = 0;
	for (int b = 0; b < 256; ++b) {
		starts[b] = sum;
		sum += counts[b];
	}
	uint32_t *forward = d->forward;
	uint32_t *backward = d->backward;
	uint8_t *bytes = d->bytes;
	for (uint32_t i = 0; i < n; ++i) {
		const uint32_t b = bytes[i];
		const uint32_t j = starts[b]++;
		forward[j] = (i << 8) | b;
		backward[i] = (j << 8) | b;
	}
	const uint32_t half = n / 2;
	uint32_t p = origin;
	uint32_t q = origin;
	uint32_t k = 0;
	uint32_t m = n;
	while (k < half) {
		const uint32_t e = forward[p];
		const uint32_t f = backward[q];
		bytes[k++] = static_cast<uint8_t>(e);
		bytes[--m] = static_cast<uint8_t>(f);
		p = e >> 8;
		q = f >> 8;
	}
	if (m > k) {
		const uint32_t f = backward[q];
		bytes[--m] = static_cast<uint8_t>(f);
		q = f >> 8;
	}
	if (p != q) {
		p = origin;
		for (k = 0; k < n; ++k) {
			const uint32_t e = forward[p];
			bytes[k] = static_cast<uint8_t>(e);
			p = e >> 8;
		}
	}
}

constexpr size_t kLinksBytes = 2 * kMostBlockBytes * sizeof(uint32_t);
constexpr size_t kHugePage = 2 * 1024 * 1024;

/* The links are walked at random, a TLB miss per step in pages of 4 KiB; where the
 * system offers pages of 2 MiB for the asking, the links take them. */
void *links_alloc()
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
	const size_t size = (kLinksBytes + kHugePage - 1) / kHugePage * kHugePage;
	void *p = nullptr;
	if (posix_memalign(&p, kHugePage, size) != 0) {
		return nullptr;
	}
	madvise(p, size, MADV_HUGEPAGE);
	return p;
#else
	return malloc(kLinksBytes);
#endif
}

void links_free(void *p)
{
	free(p);
}

} // namespace

uint32_t bzip2_checksum_update(uint32_t checksum, const uint8_t *bytes, size_t length)
{
	const auto &t = kChecksum.t;
	while (length >= 8) {
		uint32_t head;
		memcpy(&head, bytes, 4);
		checksum ^= __builtin_bswap32(head);
		checksum = t[7][checksum >> 24] ^ t[6][(checksum >> 16) & 0xff] ^ t[5][(checksum >> 8) & 0xff] ^
				   t[4][checksum & 0xff] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
		bytes += 8;
		length -= 8;
	}
	while (length-- > 0) {
		checksum = (checksum << 8) ^ t[0][(checksum >> 24) ^ *bytes++];
	}
	return checksum;
}

static_assert(
	2 * kMostBlockBytes * sizeof(uint32_t) + kMostBlockBytes + sizeof(Scratch) + 64 <= kBzip2BlockDecoderBytes,
	"the decoder's buffers fit its memory");

void bzip2_block_decoder_place(Bzip2BlockDecoder *decoder, void *memory)
{
	memset(decoder, 0, sizeof *decoder);
	uint8_t *at = static_cast<uint8_t *>(memory);
	decoder->forward = reinterpret_cast<uint32_t *>(at);
	decoder->backward = decoder->forward + kMostBlockBytes;
	at += 2 * kMostBlockBytes * sizeof(uint32_t);
	decoder->tables = at;
	at += (sizeof(Scratch) + 63) / 64 * 64;
	decoder->bytes = at;
}

bool bzip2_block_decoder_init(Bzip2BlockDecoder *decoder)
{
	memset(decoder, 0, sizeof *decoder);
	decoder->links = links_alloc();
	decoder->forward = static_cast<uint32_t *>(decoder->links);
	decoder->backward = decoder->forward + kMostBlockBytes;
	decoder->bytes = static_cast<uint8_t *>(malloc(kMostBlockBytes));
	decoder->tables = malloc(sizeof(Scratch));
	if (!decoder->links || !decoder->bytes || !decoder->tables) {
		bzip2_block_decoder_free(decoder);
		return false;
	}
	return true;
}

void bzip2_block_decoder_free(Bzip2BlockDecoder *decoder)
{
	links_free(decoder->links);
	free(decoder->bytes);
	free(decoder->tables);
	memset(decoder, 0, sizeof *decoder);
}

int bzip2_block_decode(
	Bzip2BlockDecoder *decoder, const uint8_t *bytes, size_t length, uint64_t bit, int level, uint64_t *end_bit)
{
	decoder->length = decoder->at = decoder->run_left = 0;
	decoder->refused = true;
	if (level < 1 || level > 9 || bit / 8 >= length) {
		return BZIP2_BLOCK_REFUSED;
	}
	BitReader r;
	r.begin = bytes;
	r.next = bytes + bit / 8;
	r.end = bytes + length;
	r.window = 0;
	r.count = 0;
	r.beyond = 0;
	refill(&r);
	r.window <<= bit % 8;
	r.count -= static_cast<int>(bit % 8);

	uint32_t n = 0;
	uint32_t origin = 0;
	uint32_t counts[256];
	const int result = read_block(decoder, &r, level, &n, &origin, counts);
	if (result != BZIP2_BLOCK_OK) {
		return result;
	}
	*end_bit = bit_position(&r);
	undo_sort(decoder, n, origin, counts);
	decoder->length = n;
	decoder->checksum = 0xffffffffu;
	decoder->refused = false;
	return BZIP2_BLOCK_OK;
}

/* The last run-length step: four equal bytes are followed by a count of further
 * copies. A block that ends on four equal bytes lacks that count, and libbz2 refuses
 * it (having written what came before). */
int bzip2_block_write(Bzip2BlockDecoder *d, uint8_t *destination, size_t room, size_t *written)
{
	uint8_t *out = destination;
	uint8_t *const out_end = destination + room;
	const uint8_t *bytes = d->bytes;
	const uint32_t n = d->length;
	uint32_t at = d->at;
	while (!d->refused) {
		if (d->run_left > 0) {
			const size_t space = static_cast<size_t>(out_end - out);
			const size_t copies = d->run_left < space ? d->run_left : space;
			memset(out, d->run_byte, copies);
			out += copies;
			d->run_left -= static_cast<uint32_t>(copies);
			if (d->run_left > 0) {
				break;
			}
		}
		// Single bytes up to the next four equal ones.
		while (out < out_end && at + 3 < n) {
			const uint8_t b = bytes[at];
			if (bytes[at + 1] == b && bytes[at + 2] == b && bytes[at + 3] == b) {
				break;
			}
			*out++ = b;
			++at;
		}
		if (out == out_end || at + 3 >= n) {
			while (out < out_end && at < n) {
				*out++ = bytes[at++];
			}
			break;
		}
		if (at + 4 == n) {
			d->refused = true;
			break;
		}
		d->run_byte = bytes[at];
		d->run_left = 4u + bytes[at + 4];
		at += 5;
	}
	d->at = at;
	*written = static_cast<size_t>(out - destination);
	d->checksum = bzip2_checksum_update(d->checksum, destination, *written);
	if (d->refused) {
		return BZIP2_BLOCK_REFUSED;
	}
	if (at < n || d->run_left > 0) {
		return BZIP2_BLOCK_MORE;
	}
	if (~d->checksum != d->stored_checksum) {
		d->refused = true;
		return BZIP2_BLOCK_REFUSED;
	}
	return BZIP2_BLOCK_OK;
}
