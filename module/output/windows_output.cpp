/* Local output files on Windows: the path made absolute and judged by the host,
 * then replaced through windows_replacement.h. */
#include "local_output.h"

#if QUORVA_OUTPUT_WINDOWS
#include <stdlib.h>
#include <windows.h>

namespace {

unsigned long long draw_salt(const void *context, int attempt)
{
	const OutputHost *host = static_cast<const OutputHost *>(context);
	unsigned long long salt = 0;
	if (!host->random_bytes(host, &salt, sizeof salt)) {
		// Exclusive creation keeps a predictable name safe; it only collides more.
		salt = (static_cast<unsigned long long>(GetCurrentProcessId()) << 8) + static_cast<unsigned>(attempt);
	}
	return salt;
}

} // namespace

bool local_output_open(LocalOutput *out, const OutputHost *host, const char *path, OutputMode mode, bool replace_only)
{
	// Only the write behind the data's production asks for a replacement alone, and
	// there is none here.
	if (replace_only) {
		return false;
	}
	out->host = host;
	out->mode = mode;
	out->handle = nullptr;
	wchar_t *target = host->windows_target(host, path);
	if (!target) {
		return false;
	}
	// The host's change of mode on Windows gives the read-only attribute to a mode
	// without the owner's write bit, and takes it away from one with it.
	const bool opened =
		windows_replacement_open(&out->replacement, target, mode.give, (mode.mode & 0200) == 0, draw_salt, host);
	free(target);
	return opened;
}

FILE *local_output_stdio(LocalOutput *out)
{
	return windows_replacement_stdio(&out->replacement);
}

bool local_output_write(LocalOutput *out, const uint8_t *data, size_t size)
{
	return windows_replacement_write(&out->replacement, data, size);
}

bool local_output_write_behind(LocalOutput *, const uint8_t *)
{
	// The data go whole through local_output_write.
	return false;
}

void local_output_produced(LocalOutput *, size_t)
{}

bool local_output_write_rest(LocalOutput *, size_t)
{
	return false;
}

NewFileResult local_output_commit(LocalOutput *out)
{
	switch (windows_replacement_commit(&out->replacement)) {
		case WINDOWS_WRITTEN:
			return NEW_FILE_WRITTEN;
		case WINDOWS_NOT_CREATED:
			return NEW_FILE_NOT_CREATED;
		case WINDOWS_NOT_WRITTEN:
			break;
	}
	return NEW_FILE_NOT_WRITTEN;
}

void local_output_abandon(LocalOutput *out)
{
	windows_replacement_abandon(&out->replacement);
}
#endif
