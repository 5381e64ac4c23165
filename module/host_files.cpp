/* File handling shared by quorva_diff and quorva_patch. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "host_files.h"

extern "C" {
#include "ext/standard/url.h"
#include "fopen_wrappers.h"
#include "main/php_reentrancy.h"
#include "main/streams/php_stream_plain_wrapper.h"
#include "php_streams.h"
#include "zend_exceptions.h"
}

#ifndef PHP_WIN32
#include <sys/mman.h>
#include <sys/stat.h>
#endif

#include <string.h>

#ifdef ZEND_HAS_OOM
#ifdef __ELF__
// The fallible allocators arrived in patch releases that kept the module API number,
// so a module built on headers that have them also loads into the earlier patch
// releases of the same minor version, which lack them. Weak references resolve to
// null there, where a plain one would end the process at the first call; the host's
// pending out-of-memory state came in the same change, so it is read only when the
// allocators are there. Elsewhere the references are plain ones, and such a host
// refuses the module when it loads it, or fails at the first call.
#pragma weak _femalloc
#pragma weak _ferealloc
static bool host_defers_out_of_memory(void)
{
	return &_femalloc != nullptr && &_ferealloc != nullptr;
}
#else
static bool host_defers_out_of_memory(void)
{
	return true;
}
#endif
#endif

void *host_alloc_fallible(size_t size)
{
#ifdef ZEND_HAS_OOM
	if (host_defers_out_of_memory()) {
		return femalloc(size, 1);
	}
#endif
	return emalloc(size);
}

void *host_realloc_fallible(void *block, size_t size)
{
#ifdef ZEND_HAS_OOM
	if (host_defers_out_of_memory()) {
		return ferealloc(block, size, 1);
	}
#endif
	return erealloc(block, size);
}

bool host_memory_limited(void)
{
	// memory_limit=-1 is stored as -1, or as the largest value on hosts that keep it
	// unsigned.
	return PG(memory_limit) > 0 && PG(memory_limit) != ZEND_LONG_MAX;
}

void host_prefer_large_pages(void *memory, size_t size)
{
#ifdef MADV_HUGEPAGE
	// Only the whole large pages inside the block; the host's large blocks are
	// aligned to them anyway.
	constexpr uintptr_t large = uintptr_t{2} << 20;
	const uintptr_t from = (reinterpret_cast<uintptr_t>(memory) + large - 1) & ~(large - 1);
	const uintptr_t to = (reinterpret_cast<uintptr_t>(memory) + size) & ~(large - 1);
	if (to > from) {
		(void)madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
	}
#else
	(void)memory;
	(void)size;
#endif
}

bool host_out_of_memory(void)
{
#ifdef ZEND_HAS_OOM
	return host_defers_out_of_memory() && ZEND_HAS_OOM();
#else
	return false;
#endif
}

bool host_path_allowed(const char *path)
{
	if (PG(open_basedir) && *PG(open_basedir) && strlen(path) >= MAXPATHLEN) {
		// The host would warn about the length even when asked to stay quiet; a path
		// that long cannot be checked, so it counts as outside.
		return false;
	}
	return php_check_open_basedir_ex(path, 0) == 0;
}

/* The twin of host_path_allowed for a path resolved already (the output writer's
 * walk): the host's rule for a path it has resolved itself, applied to name as it
 * stands, with nothing looked up again. */
bool host_resolved_path_allowed(const char *name)
{
	if (!PG(open_basedir) || !*PG(open_basedir)) {
		return true;
	}
	if (!name) {
		return false;
	}
	const size_t name_length = strlen(name);
	char *list = estrdup(PG(open_basedir));
	bool inside = false;
	char *next = list;
	while (!inside && next && *next) {
		char *entry = next;
		next = strchr(entry, DEFAULT_DIR_SEPARATOR);
		if (next) {
			*next++ = '\0';
		}
		if (!*entry) {
			continue;
		}
		// "." is the script's working directory, as the host takes it.
		char local[MAXPATHLEN];
		if (strcmp(entry, ".") != 0 || !VCWD_GETCWD(local, sizeof local)) {
			snprintf(local, sizeof local, "%s", entry);
		}
		char base[MAXPATHLEN + 1];
		if (!expand_filepath(local, base)) {
			continue;
		}
		size_t length = strlen(base);
		if (length == 0 || length + 1 >= sizeof base) {
			continue;
		}
		// An entry names a directory: the path must be it or lie below it.
		if (entry[strlen(entry) - 1] != '/' || base[length - 1] != '/') {
			base[length++] = '/';
			base[length] = '\0';
		}
		inside =
			strncmp(base, name, length) == 0 || (length == name_length + 1 && strncmp(base, name, name_length) == 0);
	}
	efree(list);
	return inside;
}

/* Opens path as host_open_quiet describes, inside a quiet section. */
static php_stream *open_silently(const char *path, const char *mode)
{
	php_stream *stream = nullptr;
	const HostQuietOutcome outcome =
		host_quietly([&] { stream = php_stream_open_wrapper_ex(path, mode, 0, nullptr, nullptr); });
	if (outcome == HOST_QUIET_BAILED) {
		host_resume_bailout();
	}
	if (outcome == HOST_QUIET_WARNED && stream) {
		// The host had something to say: an unknown filter it left out, say, so
		// the stream is not the one asked for.
		php_stream_close(stream);
		return nullptr;
	}
	return stream;
}

/* Creates and frees each filter of a '|'-separated list; false when one cannot be
 * created. The list is decoded in place, as the filter wrapper decodes it. */
static bool filter_list_known(char *list)
{
	char *token = nullptr;
	for (char *name = php_strtok_r(list, "|", &token); name; name = php_strtok_r(nullptr, "|", &token)) {
		php_url_decode(name, strlen(name));
		php_stream_filter *filter = php_stream_filter_create(name, nullptr, 0);
		if (!filter) {
			return false;
		}
		php_stream_filter_free(filter);
	}
	return true;
}

/* True unless path is a php://filter URL (at any depth of its resource) naming a
 * filter that the host cannot create. The filter wrapper opens its resource before
 * it looks its filters up, so a write through an unknown filter would truncate the
 * resource first and only then fail; the filters are therefore looked up here,
 * with the same calls, before anything is opened. Call inside a quiet section. */
static bool filters_known(const char *path)
{
	constexpr char prefix[] = "php://filter/";
	constexpr size_t prefix_length = sizeof(prefix) - 1;
	if (strncasecmp(path, prefix, prefix_length) != 0) {
		return true;
	}
	// The chain lies between "php://filter" and the first "/resource=", which may
	// follow at once.
	const char *chain_start = path + prefix_length - 1;
	const char *resource = strstr(chain_start, "/resource=");
	if (!resource) {
		return true; // the wrapper refuses it without opening anything
	}
	char *chain = estrndup(chain_start, static_cast<size_t>(resource - chain_start));
	bool known = true;
	char *token = nullptr;
	for (char *part = php_strtok_r(chain, "/", &token); part && known; part = php_strtok_r(nullptr, "/", &token)) {
		php_url_decode(part, strlen(part));
		if (strncasecmp(part, "read=", 5) == 0) {
			known = filter_list_known(part + 5);
		} else if (strncasecmp(part, "write=", 6) == 0) {
			known = filter_list_known(part + 6);
		} else {
			known = filter_list_known(part);
		}
	}
	efree(chain);
	return known && filters_known(resource + strlen("/resource="));
}

/* filters_known inside a quiet section: false also when the host had something to
 * say while creating a filter. */
static bool filters_known_silently(const char *path)
{
	bool known = false;
	const HostQuietOutcome outcome = host_quietly([&] { known = filters_known(path); });
	if (outcome == HOST_QUIET_BAILED) {
		host_resume_bailout();
	}
	return outcome == HOST_QUIET_CLEAN && known;
}

php_stream *host_open_quiet(const char *path, const char *mode)
{
	// The host's file opener warns about a local path outside open_basedir even when
	// asked for no warning, so such a path is refused here first, quietly.
	// The lookup itself warns about a wrapper it does not know, which refuses the path.
	if (PG(open_basedir) && *PG(open_basedir)) {
		const char *local_path = nullptr;
		php_stream_wrapper *wrapper = nullptr;
		const HostQuietOutcome outcome =
			host_quietly([&] { wrapper = php_stream_locate_url_wrapper(path, &local_path, 0); });
		if (outcome == HOST_QUIET_BAILED) {
			host_resume_bailout();
		}
		if (outcome != HOST_QUIET_CLEAN || (wrapper == &php_plain_files_wrapper && !host_path_allowed(local_path))) {
			return nullptr;
		}
	}
	// Opening for writing truncates the filter's resource before an unknown filter
	// is noticed; reading loses nothing, and the open itself refuses it.
	if (strpbrk(mode, "wax+") && !filters_known_silently(path)) {
		return nullptr;
	}
	php_stream *stream = open_silently(path, mode);
	if (!stream) {
		return nullptr;
	}
	// A stream that cannot be written at all (data:, or a filter over one) would
	// only fail every write, with a notice of the host's: it is refused as one
	// that does not open for writing.
	if (strpbrk(mode, "wax+") && !stream->ops->write) {
		php_stream_close(stream);
		return nullptr;
	}
	stream->flags |= PHP_STREAM_FLAG_SUPPRESS_ERRORS;
	return stream;
}

/* Bytes of a string of length bytes, or SIZE_MAX when that does not fit. */
static size_t contents_block_size(size_t length)
{
	const size_t header = _ZSTR_STRUCT_SIZE(0);
	return length > SIZE_MAX - header - ZEND_MM_ALIGNMENT ? SIZE_MAX : ZEND_MM_ALIGNED_SIZE(_ZSTR_STRUCT_SIZE(length));
}

/* A string of length bytes for a file's contents, taken the way the host takes the
 * buffer of its own file reads: past the memory limit it is null with the host's
 * out-of-memory error pending (host_alloc_fallible), so that an input of any size
 * ends the request with the ordinary "Allowed memory size" error. Kept out of line
 * so that its locals stay clear of the caller's long-jump setup. */
static zend_never_inline zend_string *contents_alloc(size_t length)
{
	auto *data = static_cast<zend_string *>(host_alloc_fallible(contents_block_size(length)));
	if (!data) {
		return nullptr;
	}
	// A file's contents are read in one go, into pages that are all new.
	host_prefer_large_pages(data, contents_block_size(length));
	GC_SET_REFCOUNT(data, 1);
	GC_TYPE_INFO(data) = GC_STRING;
	ZSTR_H(data) = 0;
	ZSTR_LEN(data) = length;
	return data;
}

/* Grows contents_alloc's string to length bytes, or returns null and leaves it as it
 * was. */
static zend_string *contents_extend(zend_string *data, size_t length)
{
	auto *grown = static_cast<zend_string *>(host_realloc_fallible(data, contents_block_size(length)));
	if (!grown) {
		return nullptr;
	}
	ZSTR_LEN(grown) = length;
	return grown;
}

/* Reads stream to its end into *data, which holds *capacity bytes and grows as
 * needed; *length receives the bytes read. False on a read error, or when the
 * memory limit refuses more room (the host's error is then pending). */
static bool read_all(php_stream *stream, zend_string **data, size_t *capacity, size_t *length)
{
	for (;;) {
		if (*length == *capacity) {
			const size_t wanted = *capacity + *capacity / 2;
			zend_string *grown = contents_extend(*data, wanted);
			if (!grown) {
				return false;
			}
			*data = grown;
			*capacity = wanted;
		}
		const ssize_t count = php_stream_read(stream, ZSTR_VAL(*data) + *length, *capacity - *length);
		if (count < 0) {
			return false;
		}
		if (count == 0) {
			return true;
		}
		*length += static_cast<size_t>(count);
	}
}

/* Reads stream to its end into *contents (null when there is nothing), as
 * php_stream_copy_to_mem would, except that a read error, or a plain file that
 * ends before the size its status gave, is a failure: that reading stops quietly
 * at the first failed read and passes what it has for the whole file. */
static bool read_to_end(php_stream *stream, zend_string **contents)
{
	constexpr size_t step = 8192;
	php_stream_statbuf status;
	const bool sized = php_stream_stat(stream, &status) == 0 && S_ISREG(status.sb.st_mode) && status.sb.st_size > 0;
	const size_t file_size = sized ? static_cast<size_t>(status.sb.st_size) : 0;
	// Only a plain file read as it is promises the bytes its status counts: a
	// filter, or a wrapper over another file, may make the data shorter or longer
	// than the file beneath, so there the size only guides the first allocation.
	const bool plain = php_stream_is(stream, PHP_STREAM_IS_STDIO) && !php_stream_is_filtered(stream);
	const size_t expected = plain ? file_size : 0;
	// A plain file is read straight into the contents, in as few reads as the
	// kernel allows, instead of through the stream's buffer of 8 KiB a read.
	if (plain) {
		php_stream_set_option(stream, PHP_STREAM_OPTION_READ_BUFFER, PHP_STREAM_BUFFER_NONE, nullptr);
	}
	// Room for the file's bytes and one step more, so that the end shows without
	// a further allocation.
	size_t capacity = file_size > SIZE_MAX - step ? SIZE_MAX : file_size + step;
	zend_string *data = contents_alloc(capacity);
	if (!data) {
		return false;
	}
	size_t length = 0;
	bool read = false;
	const HostQuietOutcome outcome = host_quietly([&] { read = read_all(stream, &data, &capacity, &length); });
	if (outcome == HOST_QUIET_BAILED) {
		host_resume_bailout();
	}
	if (outcome != HOST_QUIET_CLEAN || !read || length < expected) {
		zend_string_efree(data);
		return false;
	}
	if (length == 0) {
		zend_string_efree(data);
		*contents = nullptr;
		return true;
	}
	data = zend_string_truncate(data, length, 0);
	ZSTR_VAL(data)[length] = '\0';
	*contents = data;
	return true;
}

bool host_read_whole(const char *path, zend_string **contents, unsigned int *mode)
{
	*contents = nullptr;
	if (mode) {
		*mode = 0;
	}
	php_stream *stream = host_open_quiet(path, "rb");
	if (!stream) {
		return false;
	}
	// Asked of the open stream, not of the path, so that it is the file being read
	// that is judged. Streams that cannot tell are read as they are.
	php_stream_statbuf status;
	if (php_stream_stat(stream, &status) == 0) {
		if (S_ISDIR(status.sb.st_mode)) {
			php_stream_close(stream);
			return false;
		}
		if (mode) {
			*mode = static_cast<unsigned int>(status.sb.st_mode);
		}
	}
	const bool complete = read_to_end(stream, contents);
	php_stream_close(stream);
	return complete;
}

const uint8_t *host_contents_bytes(const zend_string *contents)
{
	static const uint8_t no_bytes[1] = {0};
	return contents ? reinterpret_cast<const uint8_t *>(ZSTR_VAL(contents)) : no_bytes;
}

int64_t host_contents_size(const zend_string *contents)
{
	return contents ? static_cast<int64_t>(ZSTR_LEN(contents)) : 0;
}

void host_release_contents(zend_string *contents)
{
	if (contents) {
		zend_string_release(contents);
	}
}

bool host_stat_local(const char *path, zend_stat_t *status)
{
	return host_path_allowed(path) && VCWD_STAT(path, status) == 0;
}
