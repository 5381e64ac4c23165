/* A host string whose bytes are written before their length is known: the patch that
 * quorva_diff_string() compresses, the new data that quorva_patch_string() rebuilds.
 * It is the returned string itself, so the bytes are never copied. */
#ifndef QUORVA_GROWING_STRING_H
#define QUORVA_GROWING_STRING_H

extern "C" {
#include "php.h"
}

#include <stddef.h>
#include <stdint.h>

struct GrowingString {
	zend_string *string; // null until the first reserve; its header is set by finish
	size_t capacity;     // bytes of data the block has room for
};

/* The capacity a buffer of capacity bytes grows to for wanted bytes: doubling, which
 * keeps the copies linear in all, but never beyond limit (the last step stops at
 * the final size), and never below wanted. The one rule of every buffer the module
 * writes before its length is known. */
uint64_t growing_capacity(uint64_t capacity, uint64_t wanted, uint64_t limit);

/* Makes room for at least size bytes of data, keeping those written so far: doubling,
 * but never beyond limit (when size <= limit). Returns the start of the data, which
 * may move, or null when the host refuses the memory (see host_alloc_fallible). */
uint8_t *growing_string_reserve(GrowingString *growing, size_t size, size_t limit);

/* The string of the first length bytes written (length <= capacity), given to the
 * caller; the growing string is empty again. With nothing reserved it is the host's
 * interned empty string, so it is returned with RETURN_STR, which tells the two
 * apart. */
zend_string *growing_string_finish(GrowingString *growing, size_t length);

/* Gives back what the growing string holds; it is empty again. */
void growing_string_release(GrowingString *growing);

#endif /* QUORVA_GROWING_STRING_H */
