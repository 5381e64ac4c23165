/* Where the compressed bytes of one bzip2 stream come from: the one input every
 * reading of the codec takes (bzip2_source.h), whether a file or memory holds the
 * stream, and whether the stream is decoded during the reads, ahead of them or in
 * blocks on workers. Free of any PHP include. */
#ifndef QUORVA_BZIP2_INPUT_H
#define QUORVA_BZIP2_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* The stream's bytes, read in order. Each function gets opaque; they are called on
 * one thread at a time. */
typedef struct Bzip2Input {
	void *opaque;
	/* Up to length (at least 1) of the stream's next bytes into destination: the
	 * count, 0 at the end of the input, -1 when reading failed. */
	int64_t (*read)(void *opaque, uint8_t *destination, size_t length);
	/* Puts the input back at the stream's first byte, so that it is read again;
	 * false when it cannot be. Null for an input that can never go back. */
	bool (*rewind)(void *opaque);
} Bzip2Input;

/* A stream in a stdio handle, from its position now on. */
typedef struct Bzip2FileInput {
	FILE *handle;
	long start; // the stream's first byte in the file
} Bzip2FileInput;

/* The input over file, which must stay valid while it is read: handle read from its
 * position with fread. It can go back only where the handle is a regular file whose
 * position is known; its rewind is null otherwise. */
Bzip2Input bzip2_file_input(Bzip2FileInput *file, FILE *handle);

/* A stream held in memory. */
typedef struct Bzip2MemoryInput {
	const uint8_t *bytes;
	size_t size;
	size_t given; // bytes read so far
} Bzip2MemoryInput;

/* The input over size bytes at bytes, which must stay valid and unchanged while it
 * is read; memory must stay valid too. */
Bzip2Input bzip2_memory_input(Bzip2MemoryInput *memory, const uint8_t *bytes, size_t size);

#endif /* QUORVA_BZIP2_INPUT_H */
