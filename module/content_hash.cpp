/* XXH3-128 of the data a patch is made from; see content_hash.h. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

extern "C" {
#include "php.h"

#include "ext/hash/php_hash.h"
}

#include "content_hash.h"

namespace {

const php_hash_ops *content_hash_ops()
{
	zend_string *name = zend_string_init(CONTENT_HASH_NAME, sizeof(CONTENT_HASH_NAME) - 1, 0);
	const php_hash_ops *ops = php_hash_fetch_ops(name);
	zend_string_release(name);
	return ops && ops->digest_size == PATCH_HASH_SIZE ? ops : nullptr;
}

} // namespace

bool content_hash_begin(ContentHasher *hasher)
{
	*hasher = ContentHasher{nullptr, nullptr, nullptr};
	const php_hash_ops *ops = content_hash_ops();
	if (!ops) {
		return false;
	}
	// The context is allocated here, not by php_hash_alloc_context: in later 8.4
	// releases that helper reads an alignment from the algorithm's table, which the
	// earlier releases of the same module API do not have (it reads past their table),
	// and gives memory that only php_hash_free_context, missing from other headers,
	// may free. 64 bytes is the most any algorithm's context asks for (XXH3's).
	constexpr uintptr_t kContextAlign = 64;
	hasher->block = static_cast<char *>(ecalloc(1, ops->context_size + kContextAlign));
	hasher->context =
		hasher->block + (kContextAlign - (reinterpret_cast<uintptr_t>(hasher->block) & (kContextAlign - 1)));
	hasher->ops = ops;
	ops->hash_init(hasher->context, nullptr);
	return true;
}

void content_hash_update(ContentHasher *hasher, const uint8_t *bytes, int64_t size)
{
	const auto *ops = static_cast<const php_hash_ops *>(hasher->ops);
	// One update per gigabyte keeps every count well inside what any size_t holds.
	constexpr int64_t kPiece = int64_t{1} << 30;
	for (int64_t at = 0; at < size; at += kPiece) {
		const int64_t piece = size - at < kPiece ? size - at : kPiece;
		ops->hash_update(hasher->context, bytes + at, static_cast<size_t>(piece));
	}
}

void content_hash_end(ContentHasher *hasher, uint8_t out[PATCH_HASH_SIZE])
{
	static_cast<const php_hash_ops *>(hasher->ops)->hash_final(out, hasher->context);
	content_hash_drop(hasher);
}

void content_hash_drop(ContentHasher *hasher)
{
	if (hasher->block) {
		efree(hasher->block);
	}
	*hasher = ContentHasher{nullptr, nullptr, nullptr};
}

bool content_hash(const uint8_t *bytes, int64_t size, uint8_t out[PATCH_HASH_SIZE])
{
	ContentHasher hasher;
	if (!content_hash_begin(&hasher)) {
		return false;
	}
	content_hash_update(&hasher, bytes, size);
	content_hash_end(&hasher, out);
	return true;
}
