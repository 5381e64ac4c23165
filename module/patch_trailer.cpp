/* Writing and checking a patch's trailer; see patch_trailer.h. */
#include "patch_trailer.h"

#include <string.h>

#include "content_hash.h"

// A trailer carries the size and content hash of both the old and the new data. It is built here
// from the two buffers and compared later with the data at hand. trailer_check classifies the tail
// first, then tests the old data, then the new, so its verdict names the first failure. A
// TailKeeper gathers a tail of unknown length: start it once, pair each tail_keeper_room with a
// tail_keeper_took, then ask tail_keeper_last for the end.
bool trailer_make(
	const uint8_t *old, int64_t old_size, const uint8_t *new_data, int64_t new_size, uint8_t out[PATCH_TRAILER_SIZE])
{
	PatchTrailer trailer;
	trailer.old_size = old_size;
	trailer.new_size = new_size;
	if (!content_hash(old, old_size, trailer.old_hash) || !content_hash(new_data, new_size, trailer.new_hash)) {
		return false;
	}
	patch_trailer_write(&trailer, out);
	return true;
}

bool trailer_old_agrees(const PatchTrailer *trailer, const uint8_t *old, int64_t old_size)
{
	// The size first: a wrong old file of another length needs no hashing.
	uint8_t hash[PATCH_HASH_SIZE];
	// A hash that cannot be computed counts as disagreement, so trailer_check answers
	// TRAILER_OLD_DIFFERS for it.
	return trailer->old_size == old_size && content_hash(old, old_size, hash) &&
		   memcmp(hash, trailer->old_hash, PATCH_HASH_SIZE) == 0;
}

TrailerVerdict trailer_check(const uint8_t *tail_last, int64_t tail_count, const uint8_t *old, int64_t old_size,
	const uint8_t *new_data, int64_t new_size, const uint8_t *checked_tail, int64_t checked_count,
	const uint8_t *new_hash)
{
	PatchTrailer trailer;
	switch (patch_tail_classify(tail_last, tail_count, new_size, &trailer)) {
		case PATCH_TAIL_VALID:
			break;
		case PATCH_TAIL_NONE:
		case PATCH_TAIL_LATER:
			return TRAILER_ABSENT;
		default:
			return TRAILER_DAMAGED;
	}
	// A valid trailer is the whole tail, so all of it lies at tail_last.
	const bool old_checked = checked_tail && checked_count == tail_count &&
							 memcmp(checked_tail, tail_last, static_cast<size_t>(tail_count)) == 0;
	if (!old_checked && !trailer_old_agrees(&trailer, old, old_size)) {
		return TRAILER_OLD_DIFFERS;
	}
	uint8_t hash[PATCH_HASH_SIZE];
	if (new_hash) {
		memcpy(hash, new_hash, PATCH_HASH_SIZE);
	} else if (!content_hash(new_data, new_size, hash)) {
		return TRAILER_NEW_DIFFERS;
	}
	return memcmp(hash, trailer.new_hash, PATCH_HASH_SIZE) == 0 ? TRAILER_AGREES : TRAILER_NEW_DIFFERS;
}

void tail_keeper_start(TailKeeper *keeper)
{
	keeper->kept = 0;
	keeper->count = 0;
}

uint8_t *tail_keeper_room(TailKeeper *keeper)
{
	return keeper->bytes + keeper->kept;
}

void tail_keeper_took(TailKeeper *keeper, size_t n)
{
	keeper->kept += n;
	keeper->count += static_cast<int64_t>(n);
	// Dropping the oldest bytes leaves room for another full chunk. With kept at the maximum and n
	// = 10, the bytes from offset 10 move to the front; the ranges can overlap, hence memmove.
	if (keeper->kept > PATCH_TRAILER_MAX_SIZE) {
		memmove(keeper->bytes, keeper->bytes + (keeper->kept - PATCH_TRAILER_MAX_SIZE), PATCH_TRAILER_MAX_SIZE);
		keeper->kept = PATCH_TRAILER_MAX_SIZE;
	}
}

void tail_keeper_add(TailKeeper *keeper, const uint8_t *bytes, size_t count)
{
	// No piece may exceed the room behind the kept bytes: 150000 bytes go in as 65536, 65536 and
	// 18928.
	while (count > 0) {
		const size_t n = count < TAIL_KEEPER_CHUNK ? count : TAIL_KEEPER_CHUNK;
		memcpy(tail_keeper_room(keeper), bytes, n);
		tail_keeper_took(keeper, n);
		bytes += n;
		count -= n;
	}
}

const uint8_t *tail_keeper_last(const TailKeeper *keeper, int64_t last_count)
{
	const size_t n = last_count < static_cast<int64_t>(keeper->kept) ? static_cast<size_t>(last_count) : keeper->kept;
	return keeper->bytes + (keeper->kept - n);
}
