/* The diff file's body reader; see patch_body.h. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "patch_body.h"

extern "C" {
#include "main/streams/php_stream_plain_wrapper.h"
}

#include <bzlib.h>
#include <sys/stat.h>
#ifndef PHP_WIN32
#include <unistd.h>
#endif

#include "host_files.h"
#include "host_quiet.h"

namespace {

// Left free under the memory limit beside the files and the workers.
constexpr int64_t kLimitMargin = 4 * 1024 * 1024;

// Bytes from the handle's position to the end of its file; -1 when unknown.
int64_t bytes_left(FILE *handle)
{
	struct stat status;
	const long at = ftell(handle);
	if (at < 0 || fstat(fileno(handle), &status) != 0 || !S_ISREG(status.st_mode)) {
		return -1;
	}
	return static_cast<int64_t>(status.st_size) - at;
}

// Whether memory of size bytes may be taken beside the files without bringing the
// request nearer to its limit than the plain reading would.
bool fits_the_limit(size_t size, int64_t old_size, int64_t new_size)
{
	if (!host_memory_limited()) {
		return true;
	}
	const int64_t free_bytes = static_cast<int64_t>(PG(memory_limit)) - static_cast<int64_t>(zend_memory_usage(0));
	return free_bytes - old_size - new_size - kLimitMargin > static_cast<int64_t>(size);
}

// Once the request's time limit has passed, the workers stop and the reading fails,
// before the host's hard limit would end the process in mid-call.
int32_t timed_out(void *)
{
	return host_poll() ? 1 : 0;
}

} // namespace

bool patch_body_open(PatchBody *body, FILE *handle, int *bz_error)
{
	*bz_error = bzip2_body_open(&body->body, bzip2_file_input(&body->file, handle));
	body->opened = *bz_error == BZ_OK;
	body->memory = nullptr;
	return body->opened;
}

void patch_body_start_workers(
	PatchBody *body, php_stream *stream, FILE *handle, int64_t old_size, int64_t new_size, int threads)
{
	if (!body->opened || stream->wrapper != &php_plain_files_wrapper || !php_stream_is(stream, PHP_STREAM_IS_STDIO) ||
		php_stream_is_filtered(stream)) {
		return;
	}
	const int wanted = bzip2_body_workers_for(bytes_left(handle), new_size, threads);
	threads = patch_body_threads_that_fit(wanted, old_size, new_size);
	// Without workers, the reading thread decodes the blocks itself, with the block
	// decoder, where its memory fits.
	if (threads < 2) {
		threads = patch_body_reading_thread_fits(old_size, new_size) ? 0 : -1;
	}
	if (threads >= 0) {
		body->memory = emalloc(bzip2_parallel_memory_size(threads));
		host_prefer_large_pages(body->memory, bzip2_parallel_memory_size(threads));
		if (bzip2_parallel_body_start(&body->body, threads, body->memory, Bzip2Stop{nullptr, timed_out})) {
			return;
		}
		efree(body->memory);
		body->memory = nullptr;
	}
	if (wanted == 0) {
		return;
	}
	body->memory = emalloc(bzip2_read_ahead_memory_size());
	if (!bzip2_read_ahead_start(&body->body, body->memory)) {
		efree(body->memory);
		body->memory = nullptr;
	}
}

int patch_body_threads_that_fit(int threads, int64_t old_size, int64_t new_size)
{
	while (threads >= 2 && !fits_the_limit(bzip2_parallel_memory_size(threads), old_size, new_size)) {
		--threads;
	}
	return threads;
}

bool patch_body_reading_thread_fits(int64_t old_size, int64_t new_size)
{
	return fits_the_limit(bzip2_parallel_memory_size(0), old_size, new_size);
}

uint64_t patch_whole_without_limit(void)
{
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE) && SIZE_MAX > UINT32_MAX
	const long pages = sysconf(_SC_PHYS_PAGES);
	const long page = sysconf(_SC_PAGESIZE);
	if (pages <= 0 || page <= 0) {
		return 0;
	}
	const uint64_t quarter = static_cast<uint64_t>(pages) / 4 * static_cast<uint64_t>(page);
	return quarter < (uint64_t{1} << 30) ? quarter : uint64_t{1} << 30;
#else
	return 0;
#endif
}

bool patch_new_data_whole(int64_t new_size)
{
	return new_size > 0 && (host_memory_limited() || static_cast<uint64_t>(new_size) <= patch_whole_without_limit());
}

void patch_body_close(PatchBody *body)
{
	bzip2_body_close(&body->body);
	body->opened = false;
	if (body->memory) {
		efree(body->memory);
		body->memory = nullptr;
	}
}
