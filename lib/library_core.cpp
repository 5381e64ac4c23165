// The library's common parts: defaults, memory, errors, progress and the hash.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "library_internal.h"

namespace {

// All zero means a trailer is written, memory comes from malloc and free, and no progress is told.
// quorva_options_init copies this record and library_options lends it for null, so both give the
// same behaviour.
const quorva_options kDefaults = {0, 0, 0, nullptr, nullptr, nullptr};

} // namespace

const quorva_options *library_options(const quorva_options *options) {
    return options ? options : &kDefaults;
}

// The block carries no mark of its source, so it must go back through library_release with options
// that name the same allocator.
void *library_alloc(const quorva_options *options, size_t size) {
    const quorva_allocator *allocator = library_options(options)->allocator;
    if (size == 0) {
        size = 1; // every block is a real one, so that null always means refused
    }
    return allocator ? allocator->alloc(allocator->opaque, size) : malloc(size);
}

// Null is dropped before the allocator is reached, so callers can release a block that was
// refused.
void library_release(const quorva_options *options, void *block) {
    if (!block) {
        return;
    }
    const quorva_allocator *allocator = library_options(options)->allocator;
    if (allocator) {
        allocator->release(allocator->opaque, block);
    } else {
        free(block);
    }
}

// Returns the code it is given, so a caller can fail in one return statement. A message too long
// for the record is cut and still terminated. Paths go in as arguments, since a percent sign in
// the format would be interpreted.
quorva_result library_fail(quorva_error *error, quorva_result code, const char *format, ...) {
    if (error) {
        error->code = code;
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(error->message, sizeof error->message, format, arguments);
        va_end(arguments);
    }
    return code;
}

quorva_result library_succeed(quorva_error *error) {
    if (error) {
        error->code = QUORVA_OK;
        error->message[0] = '\0';
    }
    return QUORVA_OK;
}

// True means the callback asked to stop; with no callback the answer is false. Callers pass -1 for
// both amounts at stages that have no count.
bool library_progress(const quorva_options *options, quorva_stage stage, int64_t done,
                      int64_t total) {
    options = library_options(options);
    return options->progress && options->progress(options->progress_opaque, stage, done, total);
}

void library_hash(const uint8_t *bytes, size_t size, uint8_t out[16]) {
    static const uint8_t no_bytes[1] = {0};
    XXH128_canonical_t canonical;
    // The canonical form has a fixed byte order, so the stored hash is the same on every machine.
    // An empty input may come with a null pointer, which is swapped for a real one.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(size > 0 ? bytes : no_bytes, size));
    memcpy(out, canonical.digest, 16);
}

struct LibraryHasher {
    XXH3_state_t state;
    void *block; // the allocation that holds this record, aligned within it
};

LibraryHasher *library_hasher_begin(const quorva_options *options) {
    // The state wants a stricter alignment than an allocator promises.
    void *block = library_alloc(options, sizeof(LibraryHasher) + alignof(LibraryHasher));
    if (!block) {
        return nullptr;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    // Rounds up to a multiple of the alignment, a power of two. With an alignment of 64, address
    // 1000 becomes 1024, so the record starts 24 bytes in; the extra bytes allocated cover that
    // shift.
    const uintptr_t aligned = (address + alignof(LibraryHasher) - 1) &
                              ~static_cast<uintptr_t>(alignof(LibraryHasher) - 1);
    auto *hasher =
        reinterpret_cast<LibraryHasher *>(static_cast<char *>(block) + (aligned - address));
    hasher->block = block;
    XXH3_128bits_reset(&hasher->state);
    return hasher;
}

void library_hasher_update(LibraryHasher *hasher, const uint8_t *bytes, size_t size) {
    if (size > 0) {
        XXH3_128bits_update(&hasher->state, bytes, size);
    }
}

// Gives what library_hash gives for the same bytes in one piece. The record is not freed here;
// library_hasher_release does that.
void library_hasher_end(LibraryHasher *hasher, uint8_t out[16]) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&hasher->state));
    memcpy(out, canonical.digest, 16);
}

void library_hasher_release(const quorva_options *options, LibraryHasher *hasher) {
    if (hasher) {
        library_release(options, hasher->block);
    }
}

extern "C" {

const char *quorva_version(void) {
    return "1.0.0";
}

const char *quorva_result_name(quorva_result result) {
    switch (result) {
    case QUORVA_OK:
        return "success";
    case QUORVA_ERROR_ARGUMENT:
        return "invalid argument";
    case QUORVA_ERROR_DAMAGED:
        return "damaged patch";
    case QUORVA_ERROR_OLD_DIFFERS:
        return "wrong old file";
    case QUORVA_ERROR_NO_TRAILER:
        return "patch without trailer";
    case QUORVA_ERROR_IO:
        return "input or output failure";
    case QUORVA_ERROR_MEMORY:
        return "out of memory";
    case QUORVA_ERROR_STOPPED:
        return "stopped";
    case QUORVA_ERROR_INTERNAL:
        return "internal failure";
    }
    // Reached by a number outside the cases above, so the caller gets a string and not null.
    return "unknown result";
}

void quorva_options_init(quorva_options *options) {
    if (options) {
        *options = kDefaults;
    }
}

void quorva_free(const quorva_options *options, void *block) {
    library_release(options, block);
}

} // extern "C"
