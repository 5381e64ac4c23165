/* A host string written before its length is known; see growing_string.h. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "growing_string.h"
#include "host_files.h"

uint64_t growing_capacity(uint64_t capacity, uint64_t wanted, uint64_t limit)
{
	uint64_t grown = capacity > 0 ? 2 * capacity : wanted;
	if (grown > limit) {
		grown = limit;
	}
	return grown < wanted ? wanted : grown;
}

uint8_t *growing_string_reserve(GrowingString *growing, size_t size, size_t limit)
{
	if (growing->string && size <= growing->capacity) {
		return reinterpret_cast<uint8_t *>(ZSTR_VAL(growing->string));
	}
	const auto capacity = static_cast<size_t>(growing_capacity(growing->capacity, size, limit));
	// The host string's header and its terminating zero byte come on top.
	if (capacity > SIZE_MAX - ZEND_MM_ALIGNMENT - _ZSTR_HEADER_SIZE - 1) {
		return nullptr;
	}
	void *block = host_realloc_fallible(growing->string, ZEND_MM_ALIGNED_SIZE(_ZSTR_STRUCT_SIZE(capacity)));
	if (!block) {
		return nullptr;
	}
	growing->string = static_cast<zend_string *>(block);
	growing->capacity = capacity;
	return reinterpret_cast<uint8_t *>(ZSTR_VAL(growing->string));
}

zend_string *growing_string_finish(GrowingString *growing, size_t length)
{
	if (!growing->string) {
		return ZSTR_EMPTY_ALLOC();
	}
	// The header that zend_string_alloc gives a string of request memory.
	zend_string *string = growing->string;
	GC_SET_REFCOUNT(string, 1);
	GC_TYPE_INFO(string) = GC_STRING;
	ZSTR_H(string) = 0;
	ZSTR_LEN(string) = length;
	ZSTR_VAL(string)[length] = '\0';
	growing->string = nullptr;
	growing->capacity = 0;
	return string;
}

void growing_string_release(GrowingString *growing)
{
	if (growing->string) {
		efree(growing->string);
	}
	growing->string = nullptr;
	growing->capacity = 0;
}
