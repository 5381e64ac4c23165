/* How much of memory_limit a diff or an apply of two sizes takes at the most: the one
 * place that adds up what each call holds, so that a change to one of them (the
 * apply's decoding threads, a new file streamed to disk) is made here once. */
#ifndef QUORVA_MEMORY_ESTIMATE_H
#define QUORVA_MEMORY_ESTIMATE_H

#include <stdint.h>

/* Request memory that quorva_diff() or quorva_diff_string() takes at its peak for
 * inputs of these sizes, whatever their bytes: the inputs (the file form's copies,
 * or the string form's patch as it grows), the engine's blocks with the structures
 * for long runs and repeats at their largest, and the compressor of threads
 * threads (0: one per usable core). */
uint64_t diff_memory_estimate(int64_t old_size, int64_t new_size, int32_t threads);

/* The same for quorva_patch() or quorva_patch_string() of a patch that rebuilds
 * new_size bytes from old_size bytes: both data, and the memory the reading thread
 * decodes the body's blocks with. Decoding threads are started only where the limit
 * leaves room for them beside this, so the apply never needs more. */
uint64_t patch_memory_estimate(int64_t old_size, int64_t new_size);

#endif /* QUORVA_MEMORY_ESTIMATE_H */
