/* The options arrays of the diff and patch functions: one reader for all of them. */
#ifndef QUORVA_DIFF_OPTIONS_H
#define QUORVA_DIFF_OPTIONS_H

extern "C" {
#include "php.h"
}

#include <stdint.h>

struct DiffOptions {
	bool trailer = true;          // append the trailer (sizes and hashes of both data)
	int32_t threads = 0;          // at most this many threads for the call; 0: one per usable core
	bool require_trailer = false; // refuse to apply a patch without a trailer
	zval *progress = nullptr;     // the progress callable, in the options array; null: none
};

/* The keys each function takes; any other is unknown to it. */
enum DiffOptionKey : unsigned {
	DIFF_OPTION_TRAILER = 1u << 0,         // "trailer": bool
	DIFF_OPTION_THREADS = 1u << 1,         // "threads": int >= 1, or null for the default
	DIFF_OPTION_REQUIRE_TRAILER = 1u << 2, // "require_trailer": bool
	DIFF_OPTION_PROGRESS = 1u << 3,        // "progress": a callable or null, checked by host_watch_begin
};
constexpr unsigned kDiffOptionKeys = DIFF_OPTION_TRAILER | DIFF_OPTION_THREADS | DIFF_OPTION_PROGRESS;
constexpr unsigned kPatchOptionKeys = DIFF_OPTION_THREADS | DIFF_OPTION_REQUIRE_TRAILER | DIFF_OPTION_PROGRESS;

/* Reads options (the argument numbered arg_num) into *out, taking the keys in keys
 * (DiffOptionKey bits). A key outside them or a threads below 1 throws the host's
 * ValueError, a value of the wrong type its TypeError, and false is returned. */
bool diff_options_read(HashTable *options, uint32_t arg_num, DiffOptions *out, unsigned keys = kDiffOptionKeys);

#endif /* QUORVA_DIFF_OPTIONS_H */
