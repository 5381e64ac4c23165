/* What the writer asks of the program it runs in: a source of random names, the
 * directory relative paths start from, and whether a path may be written at all.
 * A plain record of functions, so that a host written in C fills it as easily as
 * the PHP module does; each field is called only on the platform its comment names
 * and may be null on the other. */
#ifndef QUORVA_OUTPUT_HOST_H
#define QUORVA_OUTPUT_HOST_H

#include <stddef.h>
#include <wchar.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Every callback gets the record itself, so that the host finds its state in
 * opaque, which the writer never touches. */
typedef struct OutputHost {
	void *opaque;

	/* Fills bytes[0 .. size) from the system's secure random source; false when
	 * there is none, and the writer then draws a predictable name, which its
	 * exclusive creation keeps safe. Both platforms. */
	bool (*random_bytes)(const struct OutputHost *host, void *bytes, size_t size);

	/* POSIX: writes the absolute directory that a relative path is taken from into
	 * out[0 .. size), with its terminating NUL; false when it is unknown or does not
	 * fit. A host with threads of its own working directories gives the caller's. */
	bool (*working_directory)(const struct OutputHost *host, char *out, size_t size);

	/* POSIX: whether the file at name may be written. name is absolute, with every
	 * link on its way already resolved by the writer, and must be judged as it
	 * stands, without a lookup of its own, since a link swapped in meanwhile would
	 * change what it says. name is null for a file that has no path (a pipe held by
	 * the process): allowed only where the host restricts no path. */
	bool (*resolved_path_allowed)(const struct OutputHost *host, const char *name);

	/* Windows: path (as the caller gave it) made absolute, checked against what the
	 * host allows, and given as a wide string that the writer frees with free();
	 * null when it is refused or cannot be converted. */
	wchar_t *(*windows_target)(const struct OutputHost *host, const char *path);
} OutputHost;

#endif /* QUORVA_OUTPUT_HOST_H */
