/* XXH3-128 of the data a patch is made from; see content_hash.h. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

extern "C" {
#include "php.h"
#include "ext/hash/php_hash.h"
}

#include "content_hash.h"

bool content_hash(const uint8_t *bytes, int64_t size, uint8_t out[PATCH_HASH_SIZE])
{
    zend_string *name = zend_string_init(CONTENT_HASH_NAME, sizeof(CONTENT_HASH_NAME) - 1, 0);
    const php_hash_ops *ops = php_hash_fetch_ops(name);
    zend_string_release(name);
    if (!ops || ops->digest_size != PATCH_HASH_SIZE) {
        return false;
    }
    void *context = php_hash_alloc_context(ops);
    ops->hash_init(context, nullptr);
    // One update per gigabyte keeps every count well inside what any size_t holds.
    constexpr int64_t kPiece = int64_t{1} << 30;
    for (int64_t at = 0; at < size; at += kPiece) {
        const int64_t piece = size - at < kPiece ? size - at : kPiece;
        ops->hash_update(context, bytes + at, static_cast<size_t>(piece));
    }
    ops->hash_final(out, context);
    efree(context);
    return true;
}
