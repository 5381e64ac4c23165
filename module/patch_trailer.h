/* The trailer as the functions write and check it: the sizes and hashes of the data
 * a patch was made from, compared with the data at hand. */
#ifndef QUORVA_PATCH_TRAILER_H
#define QUORVA_PATCH_TRAILER_H

#include <stddef.h>
#include <stdint.h>

#include "delta.h"

/* Fills out with the trailer of a patch from old to new_data. Returns false when the
 * host cannot hash. */
bool trailer_make(
	const uint8_t *old, int64_t old_size, const uint8_t *new_data, int64_t new_size, uint8_t out[PATCH_TRAILER_SIZE]);

typedef enum TrailerVerdict {
	TRAILER_AGREES,      /* a trailer whose sizes and hashes both data match */
	TRAILER_ABSENT,      /* no trailer, or one of a later version: nothing to check */
	TRAILER_DAMAGED,     /* the trailer's magic, but no intact trailer, or one whose new
							size is not the header's */
	TRAILER_OLD_DIFFERS, /* the old data is not the one the patch was made from */
	TRAILER_NEW_DIFFERS  /* the rebuilt data is not the one the patch was made for */
} TrailerVerdict;

/* Whether old is the data the trailer was made from: its size, then its hash. */
bool trailer_old_agrees(const PatchTrailer *trailer, const uint8_t *old, int64_t old_size);

/* Checks the tail, the tail_count bytes found after the bzip2 stream, whose last
 * min(tail_count, PATCH_TRAILER_MAX_SIZE) are at tail_last, against the old data and
 * the data rebuilt from it, in that order: the trailer itself (patch_tail_classify),
 * the old data's size and hash, the new data's hash. When the old data was already
 * found to agree with a trailer of the very bytes of the tail (checked_tail,
 * checked_count; null for none), it is not hashed again. new_hash, where given, is
 * the new data's hash as it was computed while they were written out, and new_data
 * is then not read. */
TrailerVerdict trailer_check(const uint8_t *tail_last, int64_t tail_count, const uint8_t *old, int64_t old_size,
	const uint8_t *new_data, int64_t new_size, const uint8_t *checked_tail = nullptr, int64_t checked_count = 0,
	const uint8_t *new_hash = nullptr);

/* The last bytes read of a stream of unknown length, and their count: what the
 * readers keep of the tail, reading it to its end, for patch_tail_classify. */
#define TAIL_KEEPER_CHUNK (64 * 1024)
typedef struct TailKeeper {
	uint8_t bytes[PATCH_TRAILER_MAX_SIZE + TAIL_KEEPER_CHUNK]; // the last kept, oldest first
	size_t kept;
	int64_t count; // bytes given in all
} TailKeeper;

void tail_keeper_start(TailKeeper *keeper);

/* Where the next at most TAIL_KEEPER_CHUNK bytes are to be read; tail_keeper_took
 * then counts the n read there. */
uint8_t *tail_keeper_room(TailKeeper *keeper);
void tail_keeper_took(TailKeeper *keeper, size_t n);

/* Keeps count bytes from elsewhere, in pieces. */
void tail_keeper_add(TailKeeper *keeper, const uint8_t *bytes, size_t count);

/* The last min(last_count, kept) bytes kept. */
const uint8_t *tail_keeper_last(const TailKeeper *keeper, int64_t last_count);

#endif /* QUORVA_PATCH_TRAILER_H */
