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

// Reports all or nothing: 0 only when fwrite took every byte, so a short write, as on a full disk,
// fails the body.
int write_to_handle(void *opaque, const uint8_t *bytes, size_t length)
{
	auto *file = static_cast<DiffOutput *>(opaque);
	if (host_poll()) {
		return -1;
	}
	host_watch_add_done(static_cast<int64_t>(length));
	// libbz2's stdio writer refuses a handle that has already failed; so does this.
	bool complete = false;
	// complete starts false, so a guarded call that a fatal error cuts short also ends as -1.
	host_guarded(
		file->guard, [&] { complete = !ferror(file->handle) && fwrite(bytes, 1, length, file->handle) == length; });
	return complete ? 0 : -1;
}

int flush_handle(void *opaque)
{
	auto *file = static_cast<DiffOutput *>(opaque);
	if (host_poll()) {
		return -1;
	}
	bool flushed = false;
	host_guarded(file->guard, [&] { flushed = fflush(file->handle) == 0 && !ferror(file->handle); });
	return flushed ? 0 : -1;
}

} // namespace

BodyOutput diff_body_file_output(DiffOutput *file)
{
	return BodyOutput{file, write_to_handle, flush_handle};
}

BodyCompressor *diff_body_open(BodyOutput output, const BodyCompressorShare &share, int *bz_error)
{
	*bz_error = BZ_OK;
	void *memory = host_alloc_fallible(body_compressor_memory_size(share.most));
	// *bz_error is still BZ_OK here, which tells a refused allocation from an error of libbz2's
	// own.
	if (!memory) {
		return nullptr;
	}
	BodyCompressor *compressor = body_compressor_open_staged(memory, share.most, share.first, output, bz_error);
	if (!compressor) {
		// No compressor took over the block, so it is freed here and not through diff_body_close.
		efree(memory);
	}
	return compressor;
}

int diff_body_close(BodyCompressor *compressor, bool abandon)
{
	// The compressor lives at the start of its memory.
	const int error = body_compressor_close(compressor, abandon);
	// Freed only after the close has returned, since the compressor's state lies in this very
	// block.
	efree(compressor);
	return error;
}
