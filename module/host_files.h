/* File handling shared by quorva_diff and quorva_patch. */
#ifndef QUORVA_HOST_FILES_H
#define QUORVA_HOST_FILES_H

extern "C" {
#include "php.h"
}

#include "host_quiet.h"
#include "output_result.h"

#include <stdint.h>

/* Opens path through the stream layer with no host warning, no include-path search
 * and no context, and keeps the host silent about read and write errors on the
 * stream: the callers report every failure themselves. Null when it does not open,
 * when the host has a warning while opening it (a path outside open_basedir behind
 * another wrapper, a stream filter it does not know and would leave out), and for a
 * mode that writes, when the stream cannot be written at all. */
php_stream *host_open_quiet(const char *path, const char *mode);

/* Reads the whole file at path into *contents and closes it again. *contents is
 * null when nothing was read. A read error, a plain file (read without a filter)
 * shorter than its status says, or a warning of the host's while it is read,
 * refuses the file; a filtered stream or another wrapper's is read to its end
 * whatever size the file beneath it has. A directory is refused like a file that
 * does not open, since reading one yields no data and would pass for an empty file.
 * Returns false (and *contents stays null) when the file is refused, and also when
 * the memory limit refuses room for it: the host's out-of-memory error is then
 * pending (host_out_of_memory), and the caller reports nothing of its own. With mode,
 * *mode receives the st_mode of the file read, or 0 where its stream cannot tell. */
bool host_read_whole(const char *path, zend_string **contents, unsigned int *mode = nullptr);

/* The bytes of contents read by host_read_whole: a valid pointer even when there
 * are none, as the engine wants. */
const uint8_t *host_contents_bytes(const zend_string *contents);
int64_t host_contents_size(const zend_string *contents);

/* Releases contents read by host_read_whole; null is allowed. */
void host_release_contents(zend_string *contents);

/* True when the local path lies inside open_basedir (or none is set). Never warns. */
bool host_path_allowed(const char *path);

/* host_path_allowed for an absolute path whose links are all resolved already,
 * judged as it stands without a lookup (the OutputHost rule of output_host.h);
 * null, a file without a path, lies inside only where no open_basedir is set. */
bool host_resolved_path_allowed(const char *name);

/* File status of a local path, as PHP's stat() sees it: a path outside
 * open_basedir fails, quietly and whether or not it exists, so that a failure
 * says nothing about what lies outside. Returns false on failure. */
bool host_stat_local(const char *path, zend_stat_t *status);

/* Request memory for the large buffers of one call. Where the host can defer its
 * out-of-memory error until the call returns, an allocation past the memory limit
 * returns null with that error pending: the caller then gives back what it holds
 * and returns without a message of its own, and the host ends the request with its
 * fatal error. Elsewhere the host ends the request at once, by a long jump, and this
 * never returns null. */
void *host_alloc_fallible(size_t size);

/* host_alloc_fallible for a block that grows: the bytes of block (null for none)
 * move to a block of size bytes, or null is returned and block stays as it was. */
void *host_realloc_fallible(void *block, size_t size);

/* True when the host enforces a memory limit on this request. */
bool host_memory_limited(void);

/* Asks the system to back size bytes at memory, a block just taken from the host,
 * with large pages where it offers them on request, so that filling it takes a
 * fault every 2 MiB instead of every 4 KiB. Only a hint: the bytes are the same. */
void host_prefer_large_pages(void *memory, size_t size);

/* True when the host has an out-of-memory error pending for this request. */
bool host_out_of_memory(void);

#endif /* QUORVA_HOST_FILES_H */
