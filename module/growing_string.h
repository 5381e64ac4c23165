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
