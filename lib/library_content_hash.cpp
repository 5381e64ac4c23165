// The trailer's hash for the library's build of the module's trailer code: XXH3-128
// from the xxHash library, the same bytes as the host's hash('xxh128', ...).
#include "content_hash.h"

#include "library_internal.h"

bool content_hash(const uint8_t *bytes, int64_t size, uint8_t out[PATCH_HASH_SIZE]) {
    if (size < 0) {
        return false;
    }
    library_hash(bytes, static_cast<size_t>(size), out);
    return true;
}
