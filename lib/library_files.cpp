// The library's files: reading an input whole, and writing an output through the
// module's crash-safe writer (module/output), so that its name holds either what it
// held before or all of the new data. "-" stands for the standard input or output
// where the command asks for it.
#ifdef _WIN32
#define _CRT_RAND_S // rand_s, the system's random numbers
#endif
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "body_compressor.h"
#include "library_internal.h"
#include "local_output.h"
#include "output_platform.h"

#if QUORVA_OUTPUT_WINDOWS
#include <io.h>
#include <wchar.h>
#include <windows.h>
#else
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#endif
#endif

namespace {

// With dash false, "-" is an ordinary file name, which is how quorva_diff_file and
// quorva_info_file treat it.
bool is_standard(const char *path, bool dash) {
    return dash && strcmp(path, "-") == 0;
}

#if QUORVA_OUTPUT_WINDOWS
// A UTF-8 path as Windows takes it; null when it is not valid UTF-8. Owned by the caller.
wchar_t *wide_path(const char *path) {
    // The length -1 makes the count include the terminating zero, so even an empty path gives 1,
    // and 0 means the conversion failed.
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (count <= 0) {
        return nullptr;
    }
    auto *wide = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * static_cast<size_t>(count)));
    if (wide &&
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, count) != count) {
        free(wide);
        return nullptr;
    }
    return wide;
}
#endif

} // namespace

FILE *library_open_read(const char *path, bool dash) {
    if (is_standard(path, dash)) {
#if QUORVA_OUTPUT_WINDOWS
        // Text mode would turn CR LF into LF and take Ctrl-Z as the end, which ruins binary data.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return stdin;
    }
#if QUORVA_OUTPUT_WINDOWS
    wchar_t *wide = wide_path(path);
    FILE *file = wide ? _wfopen(wide, L"rb") : nullptr;
    free(wide);
    return file;
#else
    // A directory opens, and then fails to read.
    return fopen(path, "rb");
#endif
}

// Standard input belongs to the process and stays open.
void library_close_read(FILE *file) {
    if (file && file != stdin) {
        fclose(file);
    }
}

// A directory counts as existing too, and a path that cannot be examined counts as missing.
bool library_file_exists(const char *path, bool dash) {
    if (is_standard(path, dash)) {
        return true;
    }
#if QUORVA_OUTPUT_WINDOWS
    wchar_t *wide = wide_path(path);
    struct _stat64 status;
    const bool exists = wide && _wstat64(wide, &status) == 0;
    free(wide);
    return exists;
#else
    struct stat status;
    return stat(path, &status) == 0;
#endif
}

// On success the caller owns file->bytes and gives it back with library_release and the same
// options; an empty file still yields a real block with size 0. On failure bytes stays null,
// though regular and mode may already be set.
LibraryRead library_read_file(const char *path, bool dash, const quorva_options *options,
                              LibraryFile *file) {
    *file = LibraryFile{nullptr, 0, false, 0};
    FILE *handle = library_open_read(path, dash);
    if (!handle) {
        return LIBRARY_NOT_OPENED;
    }
    // A regular file's size is known, and the whole of it is taken at once; anything
    // else (a pipe) grows as it is read.
    size_t capacity = 64 * 1024;
#if QUORVA_OUTPUT_WINDOWS
    struct _stat64 status;
    const bool known = _fstat64(_fileno(handle), &status) == 0 && (status.st_mode & _S_IFREG);
    if (known) {
        file->regular = true;
        file->mode = (status.st_mode & _S_IWRITE) ? 0666 : 0444;
    }
#else
    struct stat status;
    const bool known = fstat(fileno(handle), &status) == 0 && S_ISREG(status.st_mode);
    if (known) {
        file->regular = true;
        file->mode = static_cast<unsigned int>(status.st_mode & 07777);
    }
#endif
    // A regular file of 65536 bytes gets a capacity of 65537: the first read takes it all, and the
    // next asks for the spare byte and gets 0, so the block never doubles. The size is only a
    // starting point, since a file that grows meanwhile goes on into the doubling below.
    if (known && static_cast<uint64_t>(status.st_size) + 1 > capacity) {
        if (static_cast<uint64_t>(status.st_size) >= SIZE_MAX) {
            library_close_read(handle);
            return LIBRARY_REFUSED;
        }
        capacity = static_cast<size_t>(status.st_size) + 1; // one more to see the end
    }
    auto *bytes = static_cast<uint8_t *>(library_alloc(options, capacity));
    size_t size = 0;
    bool refused = bytes == nullptr;
    bool failed = refused;
    while (!failed) {
        // Room must be made before the read: a request for 0 bytes would return 0 and be taken for
        // the end of the file.
        if (size == capacity) {
            const size_t grown = capacity > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity;
            auto *larger = static_cast<uint8_t *>(library_alloc(options, grown));
            // The capacity stays the same only when it is already SIZE_MAX, where no larger block
            // can be asked for.
            if (!larger || grown == capacity) {
                library_release(options, larger);
                failed = refused = true;
                break;
            }
            memcpy(larger, bytes, size);
            library_release(options, bytes);
            bytes = larger;
            capacity = grown;
        }
        const size_t got = fread(bytes + size, 1, capacity - size, handle);
        size += got;
        // A short read is not yet the end; only a read of nothing is, and ferror then tells an
        // error from the end. It has to be asked before the handle is closed.
        if (got == 0) {
            failed = ferror(handle) != 0;
            break;
        }
    }
    library_close_read(handle);
    if (failed) {
        library_release(options, bytes);
        return refused ? LIBRARY_REFUSED : LIBRARY_NOT_READ;
    }
    file->bytes = bytes;
    file->size = size;
    return LIBRARY_READ;
}

namespace {

// What the writer asks of its host: the library restricts no path of its own.
bool host_random_bytes(const OutputHost *, void *bytes, size_t size) {
#if QUORVA_OUTPUT_WINDOWS
    auto *out = static_cast<uint8_t *>(bytes);
    for (size_t i = 0; i < size; i++) {
        unsigned int number = 0;
        if (rand_s(&number) != 0) {
            return false;
        }
        out[i] = static_cast<uint8_t>(number);
    }
    return true;
#elif defined(__linux__)
    // GRND_NONBLOCK makes the call fail, not wait, when the system has no randomness ready yet. A
    // partial fill counts as failure too.
    return getrandom(bytes, size, GRND_NONBLOCK) == static_cast<ssize_t>(size);
#else
    (void)bytes;
    (void)size;
    return false; // the writer then draws a predictable name, which exclusive creation keeps safe
#endif
}

#if QUORVA_OUTPUT_POSIX
bool host_working_directory(const OutputHost *, char *out, size_t size) {
    return getcwd(out, size) != nullptr;
}

bool host_path_allowed(const OutputHost *, const char *) {
    return true;
}
#else
// Gives a block from malloc, or null when the path is not valid UTF-8 or cannot be made absolute.
wchar_t *host_windows_target(const OutputHost *, const char *path) {
    wchar_t *wide = wide_path(path);
    wchar_t *absolute = wide ? _wfullpath(nullptr, wide, 0) : nullptr;
    free(wide);
    return absolute;
}
#endif

// The entries go by position, and the callbacks that belong to the other platform are null.
const OutputHost library_output_host = {
    nullptr,
    host_random_bytes,
#if QUORVA_OUTPUT_POSIX
    host_working_directory,
    host_path_allowed,
    nullptr,
#else
    nullptr, nullptr,           host_windows_target,
#endif
};

} // namespace

// An output file: the crash-safe writer's, or the standard output, behind a buffer
// that gathers the compressor's small writes.
struct LibraryOutput {
    bool standard;
    // Once set it stays set: later writes are refused and the commit cannot report success.
    bool failed;
    LocalOutput local;
    size_t buffered;
    uint8_t buffer[64 * 1024];
};

namespace {

// Does not set failed itself; both callers do so when it returns false.
bool write_through(LibraryOutput *out, const uint8_t *bytes, size_t size) {
    if (out->standard) {
        return fwrite(bytes, 1, size, stdout) == size;
    }
    return local_output_write(&out->local, bytes, size);
}

// The buffer is emptied even on failure. Those bytes are lost, but failed then keeps the output
// from being committed.
bool flush_buffer(LibraryOutput *out) {
    if (out->buffered > 0 && !out->failed) {
        out->failed = !write_through(out, out->buffer, out->buffered);
    }
    out->buffered = 0;
    return !out->failed;
}

} // namespace

LibraryOutput *library_output_open(const char *path, bool dash, LibraryOutputMode mode,
                                   bool replace_only) {
    // Standard output is no existing file that could be replaced.
    if (replace_only && is_standard(path, dash)) {
        return nullptr;
    }
    // The zeroed record starts with an empty buffer and no failure.
    auto *out = static_cast<LibraryOutput *>(calloc(1, sizeof(LibraryOutput)));
    if (!out) {
        return nullptr;
    }
    if (is_standard(path, dash)) {
#if QUORVA_OUTPUT_WINDOWS
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        out->standard = true;
        return out;
    }
    const OutputMode output_mode = {mode.give, mode.mode, mode.limit};
    if (!local_output_open(&out->local, &library_output_host, path, output_mode, replace_only)) {
        free(out);
        return nullptr;
    }
    return out;
}

bool library_output_write(LibraryOutput *out, const uint8_t *bytes, size_t size) {
    if (out->failed) {
        return false;
    }
    if (size >= sizeof out->buffer) {
        // What is buffered came earlier, so it must go out before a large piece is written past
        // the buffer.
        if (flush_buffer(out) && !write_through(out, bytes, size)) {
            out->failed = true;
        }
        return !out->failed;
    }
    // With 60000 bytes buffered, a piece of 10000 would make 70000, over 65536, so the 60000 go
    // out first and the piece starts the buffer afresh. After a flush it fits, because larger
    // pieces were handled above.
    if (out->buffered + size > sizeof out->buffer && !flush_buffer(out)) {
        return false;
    }
    memcpy(out->buffer + out->buffered, bytes, size);
    out->buffered += size;
    return true;
}

// Frees out whatever the result, so each output ends in exactly one call of this or of
// library_output_abandon.
NewFileResult library_output_commit(LibraryOutput *out) {
    NewFileResult result;
    const bool flushed = flush_buffer(out);
    if (out->standard) {
        result = flushed && fflush(stdout) == 0 && !ferror(stdout) ? NEW_FILE_WRITTEN
                                                                   : NEW_FILE_NOT_WRITTEN;
    } else if (!flushed) {
        // Data that could not all be written must not take over the name, so the file is given up
        // and not committed.
        local_output_abandon(&out->local);
        result = NEW_FILE_NOT_WRITTEN;
    } else {
        result = local_output_commit(&out->local);
    }
    free(out);
    return result;
}

// Bytes already sent to standard output cannot be taken back; those still in out->buffer are
// dropped.
void library_output_abandon(LibraryOutput *out) {
    if (out->standard) {
        fflush(stdout);
    } else {
        local_output_abandon(&out->local);
    }
    free(out);
}

namespace {

int output_body_write(void *opaque, const uint8_t *bytes, size_t length) {
    return library_output_write(static_cast<LibraryOutput *>(opaque), bytes, length) ? 0 : -1;
}

// Writes nothing out: the last bytes may still sit in the buffer after library_write_patch
// succeeds, and an error in writing them shows only in library_output_commit.
int output_body_flush(void *) {
    return 0;
}

} // namespace

// The result borrows output, which must outlive it and still has to be committed or abandoned by
// its owner.
BodyOutput library_output_body(LibraryOutput *output) {
    return BodyOutput{output, output_body_write, output_body_flush};
}
