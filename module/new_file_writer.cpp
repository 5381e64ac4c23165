/* Writing the files the functions produce: a plain local file through the
 * platform's local output, which replaces it whole where it can; anything else in
 * place through the stream layer. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "new_file_writer.h"

extern "C" {
#include "fopen_wrappers.h"
#include "main/streams/php_stream_plain_wrapper.h"
#include "php_streams.h"
#ifdef PHP_WIN32
#include "win32/ioutil.h"
#endif
// From PHP 8.4 the random extension's main header holds C that is not C++; its
// byte source has a header of its own.
#if PHP_VERSION_ID >= 80400
#include "ext/random/php_random_csprng.h"
#elif PHP_VERSION_ID >= 80200
#include "ext/random/php_random.h"
#else
#include "ext/standard/php_random.h"
#endif
}

namespace {

bool writer_random_bytes(const OutputHost *, void *bytes, size_t size)
{
	return php_random_bytes_silent(bytes, size) == SUCCESS;
}

/* The script's working directory, which a thread-safe host keeps apart from the
 * process's. */
bool writer_working_directory(const OutputHost *, char *out, size_t size)
{
	return VCWD_GETCWD(out, size) != nullptr;
}

#ifdef PHP_WIN32
/* The path made absolute and judged as the host does, in the wide form the system
 * takes. */
wchar_t *writer_windows_target(const OutputHost *, const char *path)
{
	char expanded[MAXPATHLEN];
	if (!expand_filepath(path, expanded) || !host_path_allowed(expanded)) {
		return nullptr;
	}
	return php_win32_ioutil_any_to_w(expanded);
}
#endif

/* host_resolved_path_allowed, the twin of host_path_allowed. */
bool writer_path_allowed(const OutputHost *, const char *name)
{
	return host_resolved_path_allowed(name);
}

const OutputHost php_output_host = {
	nullptr,
	writer_random_bytes,
	writer_working_directory,
	writer_path_allowed,
#ifdef PHP_WIN32
	writer_windows_target,
#else
	nullptr,
#endif
};

} // namespace

bool output_open(OutputFile *out, const char *path, OutputMode mode)
{
	const char *local_path = nullptr;
	out->local = php_stream_locate_url_wrapper(path, &local_path, 0) == &php_plain_files_wrapper;
	return out->local ? local_output_open(&out->local_file, &php_output_host, local_path, mode)
					  : stream_output_open(&out->stream_file, path);
}

FILE *output_stdio(OutputFile *out)
{
	return out->local ? local_output_stdio(&out->local_file) : stream_output_stdio(&out->stream_file);
}

bool output_write(OutputFile *out, const uint8_t *data, size_t size)
{
	return out->local ? local_output_write(&out->local_file, data, size)
					  : stream_output_write(&out->stream_file, data, size);
}

NewFileResult output_commit(OutputFile *out)
{
	return out->local ? local_output_commit(&out->local_file) : stream_output_commit(&out->stream_file);
}

void output_abandon(OutputFile *out, bool bailing)
{
	if (out->local) {
		local_output_abandon(&out->local_file);
	} else {
		stream_output_abandon(&out->stream_file, bailing);
	}
}

namespace {

/* A regular old file gives its permission bits; any other (a device) gives none, so
 * that a file created anew gets the umask's bits as any other would. */
OutputMode mode_from_old(unsigned int old_mode)
{
	if (S_ISREG(old_mode)) {
		return {true, old_mode, 0};
	}
	return {false, 0, 0777};
}

} // namespace

bool output_open_replacement(OutputFile *out, const char *path, unsigned int old_mode)
{
	const char *local_path = nullptr;
	if (php_stream_locate_url_wrapper(path, &local_path, 0) != &php_plain_files_wrapper) {
		return false;
	}
	out->local = true;
	return local_output_open(&out->local_file, &php_output_host, local_path, mode_from_old(old_mode), true);
}

NewFileResult write_new_file(const char *path, const uint8_t *data, size_t size, unsigned int old_mode)
{
	OutputFile out;
	if (!output_open(&out, path, mode_from_old(old_mode))) {
		return NEW_FILE_NOT_CREATED;
	}
	if (!output_write(&out, data, size)) {
		output_abandon(&out);
		return NEW_FILE_NOT_WRITTEN;
	}
	return output_commit(&out);
}
