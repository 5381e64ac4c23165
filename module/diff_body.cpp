/* The diff file's body compressor; see diff_body.h. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

extern "C" {
#include "php.h"
}

#include <bzlib.h>

#include "diff_body.h"
#include "host_files.h"

namespace {

// Block size 9 holds 900 000 bytes before its run-length step; a body no longer
// than that is compressed whole at the close, where no walk is left to overlap.
constexpr int64_t kOneBlock = 900000;

int write_to_handle(void *opaque, const uint8_t *bytes, size_t length)
{
    // libbz2's stdio writer refuses a handle that has already failed; so does this.
    auto *handle = static_cast<FILE *>(opaque);
    return !ferror(handle) && fwrite(bytes, 1, length, handle) == length ? 0 : -1;
}

int flush_handle(void *opaque)
{
    auto *handle = static_cast<FILE *>(opaque);
    return fflush(handle) == 0 && !ferror(handle) ? 0 : -1;
}

} // namespace

BodyOutput diff_body_file_output(FILE *handle)
{
    return BodyOutput{handle, write_to_handle, flush_handle};
}

BodyCompressor *diff_body_open(BodyOutput output, int64_t new_size, bool may_thread, int *bz_error)
{
    *bz_error = BZ_OK;
    const bool threaded = may_thread && new_size > kOneBlock && body_compressor_cores() > 1;
    void *memory = host_alloc_fallible(body_compressor_memory_size(threaded));
    if (!memory) {
        return nullptr;
    }
    BodyCompressor *compressor = body_compressor_open(memory, threaded, output, bz_error);
    if (!compressor) {
        efree(memory);
    }
    return compressor;
}

int diff_body_close(BodyCompressor *compressor, bool abandon)
{
    // The compressor lives at the start of its memory.
    const int error = body_compressor_close(compressor, abandon);
    efree(compressor);
    return error;
}
