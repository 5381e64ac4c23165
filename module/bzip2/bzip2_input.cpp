/* The inputs of a bzip2 stream from a file and from memory; see bzip2_input.h. */
#include "bzip2_input.h"

#include <string.h>
#include <sys/stat.h>

namespace {

int64_t file_read(void *opaque, uint8_t *destination, size_t length)
{
	auto *file = static_cast<Bzip2FileInput *>(opaque);
	const size_t count = fread(destination, 1, length, file->handle);
	return count == 0 && ferror(file->handle) ? -1 : static_cast<int64_t>(count);
}

bool file_rewind(void *opaque)
{
	auto *file = static_cast<Bzip2FileInput *>(opaque);
	return fseek(file->handle, file->start, SEEK_SET) == 0;
}

int64_t memory_read(void *opaque, uint8_t *destination, size_t length)
{
	auto *memory = static_cast<Bzip2MemoryInput *>(opaque);
	const size_t left = memory->size - memory->given;
	const size_t count = length < left ? length : left;
	if (count > 0) {
		memcpy(destination, memory->bytes + memory->given, count);
	}
	memory->given += count;
	return static_cast<int64_t>(count);
}

bool memory_rewind(void *opaque)
{
	static_cast<Bzip2MemoryInput *>(opaque)->given = 0;
	return true;
}

} // namespace

Bzip2Input bzip2_file_input(Bzip2FileInput *file, FILE *handle)
{
	// A handle over anything but a regular file is not asked its position: a host's
	// stream behind it may not know one, and say so.
	struct stat status;
	const int descriptor = fileno(handle);
	file->handle = handle;
	file->start = descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) ? ftell(handle) : -1;
	return Bzip2Input{file, file_read, file->start >= 0 ? file_rewind : nullptr};
}

Bzip2Input bzip2_memory_input(Bzip2MemoryInput *memory, const uint8_t *bytes, size_t size)
{
	memory->bytes = bytes;
	memory->size = size;
	memory->given = 0;
	return Bzip2Input{memory, memory_read, memory_rewind};
}
