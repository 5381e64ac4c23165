/* Crash-safe replacement of a file on Windows; see windows_replacement.h. */
#include "windows_replacement.h"

#if QUORVA_OUTPUT_WINDOWS
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace {

// Names a crash may leave behind are never looked at again; a name that is taken
// is simply drawn anew.
constexpr int NAME_ATTEMPTS = 16;
// At most this much of the name goes into the temporary name, leaving room in one
// path component (255 characters) for what surrounds it.
constexpr size_t NAME_KEPT = 128;

HANDLE handle_of(const WindowsReplacement *out)
{
	return static_cast<HANDLE>(out->file);
}

bool is_separator(wchar_t c)
{
	return c == L'/' || c == L'\\';
}

wchar_t *copy_of(const wchar_t *text)
{
	const size_t length = wcslen(text);
	wchar_t *copy = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
	if (copy) {
		memcpy(copy, text, (length + 1) * sizeof(wchar_t));
	}
	return copy;
}

WindowsFileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION &information)
{
	return {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

bool same_identity(const WindowsFileIdentity &a, const WindowsFileIdentity &b)
{
	return a.volume == b.volume && a.index_high == b.index_high && a.index_low == b.index_low;
}

/* The identity of what path leads to, links followed, through a handle that asks
 * for no access and lets everyone else do anything. */
bool identity_at(const wchar_t *path, WindowsFileIdentity *identity)
{
	HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
		FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (file == INVALID_HANDLE_VALUE) {
		return false;
	}
	BY_HANDLE_FILE_INFORMATION information;
	const bool known = GetFileInformationByHandle(file, &information) != 0;
	CloseHandle(file);
	if (known) {
		*identity = identity_of(information);
	}
	return known;
}

/* "<directory>.<name>.quorva-<16 hex digits>" beside target; null when it does not fit. */
wchar_t *temporary_path(const wchar_t *target, unsigned long long salt)
{
	size_t directory = wcslen(target);
	while (directory > 0 && !is_separator(target[directory - 1])) {
		directory--;
	}
	const wchar_t *name = target + directory;
	const size_t kept = wcslen(name) < NAME_KEPT ? wcslen(name) : NAME_KEPT;
	const size_t size = directory + kept + 32;
	wchar_t *path = static_cast<wchar_t *>(malloc(size * sizeof(wchar_t)));
	if (!path) {
		return nullptr;
	}
	memcpy(path, target, directory * sizeof(wchar_t));
	swprintf(path + directory, size - directory, L".%.*ls.quorva-%016llx", static_cast<int>(kept), name, salt);
	return path;
}

void close_file(WindowsReplacement *out)
{
	if (out->handle) {
		fclose(out->handle);
		out->handle = nullptr;
	}
	if (out->file) {
		CloseHandle(handle_of(out));
		out->file = nullptr;
	}
}

void release(WindowsReplacement *out)
{
	close_file(out);
	if (out->temporary) {
		DeleteFileW(out->temporary);
		free(out->temporary);
		out->temporary = nullptr;
	}
	free(out->target);
	out->target = nullptr;
}

/* What the name holds now: false when it cannot be looked at. *exists tells
 * whether it holds anything; with it, *information is of the name's own entry
 * (a link itself, not what it leads to). */
bool look_at(const wchar_t *target, bool *exists, BY_HANDLE_FILE_INFORMATION *information, bool *disk_file)
{
	HANDLE file = CreateFileW(target, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
		FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (file == INVALID_HANDLE_VALUE) {
		*exists = false;
		return GetLastError() == ERROR_FILE_NOT_FOUND;
	}
	*exists = true;
	const bool known = GetFileInformationByHandle(file, information) != 0;
	*disk_file = GetFileType(file) == FILE_TYPE_DISK;
	CloseHandle(file);
	return known;
}

/* Opens the name itself for writing, and keeps it only when it is the file that
 * was checked (or, where there was none, one it creates itself); an existing file
 * is emptied only then. */
bool open_in_place(WindowsReplacement *out)
{
	HANDLE file = CreateFileW(out->target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
		out->existed ? OPEN_EXISTING : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (file == INVALID_HANDLE_VALUE) {
		return false;
	}
	BY_HANDLE_FILE_INFORMATION information;
	const bool disk_file = GetFileType(file) == FILE_TYPE_DISK;
	bool kept = true;
	if (out->existed) {
		kept = GetFileInformationByHandle(file, &information) != 0 &&
			   same_identity(identity_of(information), out->identity);
	}
	if (kept && disk_file) {
		kept = SetEndOfFile(file) != 0; // at offset 0: emptied
	}
	if (!kept) {
		CloseHandle(file);
		return false;
	}
	out->file = file;
	return true;
}

/* Makes the new file beside the name. */
bool create_temporary(WindowsReplacement *out, WindowsSalt salt, const void *salt_context)
{
	for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++) {
		wchar_t *path = temporary_path(out->target, salt(salt_context, attempt));
		if (!path) {
			return false;
		}
		// Shared for deleting, so that the move may rename it while it is open.
		HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
			nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (file != INVALID_HANDLE_VALUE) {
			out->file = file;
			out->temporary = path;
			return true;
		}
		const DWORD error = GetLastError();
		free(path);
		if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
			return false;
		}
	}
	return false;
}

/* The attributes the complete file is given. */
DWORD final_attributes(const WindowsReplacement *out)
{
	DWORD attributes = out->existed
						   ? out->attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
												   FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_READONLY)
						   : 0;
	if (out->give_read_only) {
		attributes = out->read_only ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~FILE_ATTRIBUTE_READONLY;
	}
	return attributes;
}

bool set_attributes(HANDLE file, DWORD attributes)
{
	FILE_BASIC_INFO basic;
	if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
		return false;
	}
	basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
	return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

/* Flushes the stdio handle and the file to disk. */
bool flush(WindowsReplacement *out)
{
	bool complete = true;
	if (out->handle) {
		complete = fclose(out->handle) == 0;
		out->handle = nullptr;
	}
	return FlushFileBuffers(handle_of(out)) != 0 && complete;
}

/* Where the move cannot replace the name (another process holds it open without
 * letting it be replaced), the complete new file is copied into the name in place,
 * which then fails or succeeds as any write in place would. */
WindowsCommit copy_in_place(WindowsReplacement *out)
{
	HANDLE source = handle_of(out);
	out->file = nullptr;
	if (SetFilePointer(source, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !open_in_place(out)) {
		CloseHandle(source);
		release(out);
		return WINDOWS_NOT_CREATED;
	}
	constexpr DWORD chunk = 1 << 16;
	char *buffer = static_cast<char *>(malloc(chunk));
	bool copied = buffer != nullptr;
	while (copied) {
		DWORD got = 0;
		if (!ReadFile(source, buffer, chunk, &got, nullptr)) {
			copied = false;
		} else if (got == 0) {
			break;
		} else {
			copied = windows_replacement_write(out, reinterpret_cast<const uint8_t *>(buffer), got);
		}
	}
	free(buffer);
	CloseHandle(source);
	copied = copied && FlushFileBuffers(handle_of(out)) != 0;
	if (copied && out->give_read_only) {
		(void)set_attributes(handle_of(out), final_attributes(out));
	}
	copied = CloseHandle(handle_of(out)) != 0 && copied;
	out->file = nullptr;
	release(out);
	return copied ? WINDOWS_WRITTEN : WINDOWS_NOT_WRITTEN;
}

} // namespace

bool windows_replacement_open(WindowsReplacement *out, const wchar_t *target, bool give_read_only, bool read_only,
	WindowsSalt salt, const void *salt_context)
{
	out->file = nullptr;
	out->handle = nullptr;
	out->temporary = nullptr;
	out->existed = false;
	out->attributes = 0;
	out->identity = {0, 0, 0};
	out->give_read_only = give_read_only;
	out->read_only = read_only;
	out->target = copy_of(target);
	if (!out->target) {
		return false;
	}
	BY_HANDLE_FILE_INFORMATION information;
	bool disk_file = true;
	if (!look_at(out->target, &out->existed, &information, &disk_file)) {
		release(out);
		return false;
	}
	bool in_place = false;
	if (out->existed) {
		// A read-only file refuses any write, as the system refuses one in place and
		// a move over it.
		if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
			release(out);
			return false;
		}
		out->attributes = information.dwFileAttributes;
		out->identity = identity_of(information);
		// A link is written in place, through itself, to the file it leads to;
		// that file is the one checked. So is a file with several names, and one
		// that is not a disk file.
		if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
			in_place = true;
			if (!identity_at(out->target, &out->identity)) {
				release(out);
				return false;
			}
		}
		in_place = in_place || information.nNumberOfLinks > 1 || !disk_file;
	}
	const bool opened = in_place ? open_in_place(out) : create_temporary(out, salt, salt_context);
	if (!opened) {
		release(out);
		return false;
	}
	return true;
}

FILE *windows_replacement_stdio(WindowsReplacement *out)
{
	if (out->handle) {
		return out->handle;
	}
	HANDLE copy = nullptr;
	if (!DuplicateHandle(
			GetCurrentProcess(), handle_of(out), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
		return nullptr;
	}
	const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY | _O_WRONLY);
	if (fd < 0) {
		CloseHandle(copy);
		return nullptr;
	}
	out->handle = _fdopen(fd, "wb");
	if (!out->handle) {
		_close(fd);
	}
	return out->handle;
}

bool windows_replacement_write(WindowsReplacement *out, const uint8_t *data, size_t size)
{
	constexpr size_t largest_write = size_t{1} << 30;
	while (size > 0) {
		const DWORD piece = static_cast<DWORD>(size < largest_write ? size : largest_write);
		DWORD written = 0;
		if (!WriteFile(handle_of(out), data, piece, &written, nullptr) || written == 0) {
			return false;
		}
		data += written;
		size -= written;
	}
	return true;
}

WindowsCommit windows_replacement_commit(WindowsReplacement *out)
{
	if (!flush(out)) {
		release(out);
		return WINDOWS_NOT_WRITTEN;
	}
	if (!out->temporary) {
		if (out->give_read_only) {
			(void)set_attributes(handle_of(out), final_attributes(out));
		}
		const bool closed = CloseHandle(handle_of(out)) != 0;
		out->file = nullptr;
		release(out);
		return closed ? WINDOWS_WRITTEN : WINDOWS_NOT_WRITTEN;
	}
	// The read-only attribute waits until the move has been made, since a move may
	// not replace a name with a read-only file on every system.
	const DWORD attributes = final_attributes(out);
	(void)set_attributes(handle_of(out), attributes & ~FILE_ATTRIBUTE_READONLY);
	if (!MoveFileExW(out->temporary, out->target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
		const DWORD error = GetLastError();
		if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
			// The name is held open, or not to be removed, by someone else.
			return copy_in_place(out);
		}
		release(out);
		return WINDOWS_NOT_WRITTEN;
	}
	// The handle still holds the file now at the name.
	free(out->temporary);
	out->temporary = nullptr;
	if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
		(void)set_attributes(handle_of(out), attributes);
	}
	release(out);
	return WINDOWS_WRITTEN;
}

void windows_replacement_abandon(WindowsReplacement *out)
{
	release(out);
}
#endif
