/* The hash a patch's trailer carries of the old and the new data: XXH3-128, through
 * the host's hash extension, so that it is byte for byte what the script's
 * hash('xxh128', $data, true) gives. */
#ifndef QUORVA_CONTENT_HASH_H
#define QUORVA_CONTENT_HASH_H

#include <stdint.h>

#include "delta.h"

/* The name of the hash as the host's hash() knows it. */
#define CONTENT_HASH_NAME "xxh128"

/* Hashes size bytes at bytes (a valid pointer even when size is 0) into out.
 * Returns false when the host has no such hash. */
bool content_hash(const uint8_t *bytes, int64_t size, uint8_t out[PATCH_HASH_SIZE]);

/* The same hash over data that comes in pieces: content_hash_begin, then
 * content_hash_update for each piece in order, then content_hash_end, which gives
 * what content_hash gives over all the pieces joined. The state is request memory;
 * content_hash_drop gives it back without a result, for a call that fails first.
 * Either ends the hasher; dropping one already ended, or never begun, does nothing. */
struct ContentHasher {
	char *block;   // request memory holding the state; null when not begun
	void *context; // the state, aligned within block
	const void *ops;
};

/* Returns false, with nothing held, when the host has no such hash. */
bool content_hash_begin(ContentHasher *hasher);
void content_hash_update(ContentHasher *hasher, const uint8_t *bytes, int64_t size);
void content_hash_end(ContentHasher *hasher, uint8_t out[PATCH_HASH_SIZE]);
void content_hash_drop(ContentHasher *hasher);

#endif /* QUORVA_CONTENT_HASH_H */
