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

#endif /* QUORVA_CONTENT_HASH_H */
