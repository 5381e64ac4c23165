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
	// The context is allocated here, not by php_hash_alloc_context: in later 8.4
	// releases that helper reads an alignment from the algorithm's table, which the
	// earlier releases of the same module API do not have (it reads past their table),
	// and gives memory that only php_hash_free_context, missing from other headers,
	// may free. 64 bytes is the most any algorithm's context asks for (XXH3's).
	constexpr uintptr_t kContextAlign = 64;
	char *block = static_cast<char *>(ecalloc(1, ops->context_size + kContextAlign));
	void *context = block + (kContextAlign - (reinterpret_cast<uintptr_t>(block) & (kContextAlign - 1)));
	ops->hash_init(context, nullptr);
	// One update per gigabyte keeps every count well inside what any size_t holds.
	constexpr int64_t kPiece = int64_t{1} << 30;
	for (int64_t at = 0; at < size; at += kPiece) {
		const int64_t piece = size - at < kPiece ? size - at : kPiece;
		ops->hash_update(context, bytes + at, static_cast<size_t>(piece));
	}
	ops->hash_final(out, context);
	efree(block);
	return true;
}
