/* The options array of quorva_diff_string(). */
#ifndef QUORVA_DIFF_OPTIONS_H
#define QUORVA_DIFF_OPTIONS_H

extern "C" {
#include "php.h"
}

#include <stdint.h>

struct DiffOptions {
	bool trailer = true; // append the trailer (sizes and hashes of both data)
	int32_t threads = 0; // at most this many threads for the call; 0: one per usable core
};

/* Reads options (the argument numbered arg_num) into *out. Known keys: "trailer"
 * (bool) and "threads" (int >= 1, or null for the default). An unknown key or a
 * threads below 1 throws the host's ValueError, a value of the wrong type its
 * TypeError, and false is returned. */
bool diff_options_read(HashTable *options, uint32_t arg_num, DiffOptions *out);

#endif /* QUORVA_DIFF_OPTIONS_H */
