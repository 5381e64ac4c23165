// Replacing files on Windows, on real files in a directory of the test's own: a
// name is replaced whole by a move or, where that cannot be, written in place
// only when it still is the file that was checked; an abandoned write leaves the
// name as it was and nothing beside it. Built for Windows only (under wine here).
#include "windows_replacement.h"

#if QUORVA_OUTPUT_WINDOWS
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

unsigned long long counting_salt(const void *, int attempt)
{
	static unsigned long long next = 0x5eed;
	return next++ * 31 + static_cast<unsigned long long>(attempt);
}

// A salt that draws the same name on every attempt, as a broken random source might.
unsigned long long fixed_salt(const void *, int)
{
	return 0x1234;
}

class WindowsReplacementTest : public ::testing::Test {
  protected:
	void SetUp() override
	{
		wchar_t base[MAX_PATH];
		ASSERT_NE(GetTempPathW(MAX_PATH, base), 0u);
		directory_ = std::wstring(base) + L"quorva-replacement-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
					 std::to_wstring(counter_++);
		ASSERT_TRUE(CreateDirectoryW(directory_.c_str(), nullptr));
	}

	void TearDown() override
	{
		WIN32_FIND_DATAW entry;
		HANDLE find = FindFirstFileW((directory_ + L"\\*").c_str(), &entry);
		if (find != INVALID_HANDLE_VALUE) {
			do {
				const std::wstring name = entry.cFileName;
				if (name != L"." && name != L"..") {
					SetFileAttributesW((directory_ + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
					DeleteFileW((directory_ + L"\\" + name).c_str());
				}
			} while (FindNextFileW(find, &entry));
			FindClose(find);
		}
		RemoveDirectoryW(directory_.c_str());
	}

	std::wstring path(const wchar_t *name) const
	{
		return directory_ + L"\\" + name;
	}

	static void put(const std::wstring &file, const std::string &bytes)
	{
		HANDLE handle =
			CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
		ASSERT_NE(handle, INVALID_HANDLE_VALUE);
		DWORD written = 0;
		ASSERT_TRUE(WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
		CloseHandle(handle);
	}

	static std::string contents(const std::wstring &file)
	{
		HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
			nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (handle == INVALID_HANDLE_VALUE) {
			return "<absent>";
		}
		std::string bytes;
		char buffer[4096];
		DWORD got = 0;
		while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
			bytes.append(buffer, got);
		}
		CloseHandle(handle);
		return bytes;
	}

	static unsigned long long file_index(const std::wstring &file)
	{
		HANDLE handle = CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
			OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
		BY_HANDLE_FILE_INFORMATION information{};
		const bool known = handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &information);
		if (handle != INVALID_HANDLE_VALUE) {
			CloseHandle(handle);
		}
		return known ? (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow
					 : 0;
	}

	// Names in the directory other than the ones a test made itself.
	int entries() const
	{
		int count = 0;
		WIN32_FIND_DATAW entry;
		HANDLE find = FindFirstFileW((directory_ + L"\\*").c_str(), &entry);
		if (find != INVALID_HANDLE_VALUE) {
			do {
				const std::wstring name = entry.cFileName;
				count += name != L"." && name != L"..";
			} while (FindNextFileW(find, &entry));
			FindClose(find);
		}
		return count;
	}

	static WindowsCommit write_whole(const std::wstring &target, const std::string &bytes, bool through_stdio = false,
		bool give_read_only = false, bool read_only = false)
	{
		WindowsReplacement out;
		if (!windows_replacement_open(&out, target.c_str(), give_read_only, read_only, counting_salt, nullptr)) {
			return WINDOWS_NOT_CREATED;
		}
		bool written;
		if (through_stdio) {
			FILE *handle = windows_replacement_stdio(&out);
			written = handle && fwrite(bytes.data(), 1, bytes.size(), handle) == bytes.size();
		} else {
			written = windows_replacement_write(&out, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
		}
		if (!written) {
			windows_replacement_abandon(&out);
			return WINDOWS_NOT_WRITTEN;
		}
		return windows_replacement_commit(&out);
	}

	std::wstring directory_;
	static int counter_;
};

int WindowsReplacementTest::counter_ = 0;

TEST_F(WindowsReplacementTest, CreatesOrReplacesWholeAndLeavesNothingBeside)
{
	const std::wstring target = path(L"target");
	// A name that did not exist, written through the stdio handle and directly.
	for (const bool through_stdio : {true, false}) {
		DeleteFileW(target.c_str());
		EXPECT_EQ(write_whole(target, "fresh", through_stdio), WINDOWS_WRITTEN);
		EXPECT_EQ(contents(target), "fresh");
		EXPECT_EQ(entries(), 1);
	}
	// An existing file: a new file takes its name.
	const unsigned long long before = file_index(target);
	EXPECT_EQ(write_whole(target, "replaced"), WINDOWS_WRITTEN);
	EXPECT_EQ(contents(target), "replaced");
	EXPECT_NE(file_index(target), before);
	EXPECT_EQ(entries(), 1);
	// Empty data empties it the same way.
	EXPECT_EQ(write_whole(target, ""), WINDOWS_WRITTEN);
	EXPECT_EQ(contents(target), "");
}

TEST_F(WindowsReplacementTest, AbandonLeavesTheNameAsItWas)
{
	const std::wstring target = path(L"target");
	put(target, "precious");
	WindowsReplacement out;
	ASSERT_TRUE(windows_replacement_open(&out, target.c_str(), false, false, counting_salt, nullptr));
	ASSERT_TRUE(windows_replacement_write(&out, reinterpret_cast<const uint8_t *>("partial"), 7));
	ASSERT_NE(windows_replacement_stdio(&out), nullptr);
	windows_replacement_abandon(&out);
	EXPECT_EQ(contents(target), "precious");
	EXPECT_EQ(entries(), 1);
	// A name that did not exist stays absent.
	const std::wstring absent = path(L"absent");
	ASSERT_TRUE(windows_replacement_open(&out, absent.c_str(), false, false, counting_salt, nullptr));
	windows_replacement_abandon(&out);
	EXPECT_EQ(contents(absent), "<absent>");
	EXPECT_EQ(entries(), 1);
}

TEST_F(WindowsReplacementTest, FileWithSeveralNamesIsWrittenInPlace)
{
	const std::wstring target = path(L"target");
	const std::wstring partner = path(L"partner");
	put(target, "shared old");
	ASSERT_TRUE(CreateHardLinkW(partner.c_str(), target.c_str(), nullptr));
	const unsigned long long before = file_index(target);
	EXPECT_EQ(write_whole(target, "shared new"), WINDOWS_WRITTEN);
	EXPECT_EQ(contents(target), "shared new");
	EXPECT_EQ(contents(partner), "shared new");
	EXPECT_EQ(file_index(target), before);
	EXPECT_EQ(entries(), 2);
}

TEST_F(WindowsReplacementTest, ReadOnlyFileIsRefusedAndKept)
{
	const std::wstring target = path(L"target");
	put(target, "precious");
	ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
	EXPECT_EQ(write_whole(target, "written"), WINDOWS_NOT_CREATED);
	EXPECT_EQ(contents(target), "precious");
	EXPECT_EQ(entries(), 1);
}

TEST_F(WindowsReplacementTest, ReadOnlyAttributeFollowsTheModeGiven)
{
	const std::wstring target = path(L"target");
	// Given read-only: set after the data are in place; then given writable again.
	EXPECT_EQ(write_whole(target, "first", false, true, true), WINDOWS_WRITTEN);
	EXPECT_NE(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
	ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL));
	put(target, "old");
	ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
	EXPECT_EQ(write_whole(target, "second", false, true, false), WINDOWS_WRITTEN);
	const DWORD attributes = GetFileAttributesW(target.c_str());
	EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
	EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << "the replaced file's attributes are kept";
	EXPECT_EQ(contents(target), "second");
}

TEST_F(WindowsReplacementTest, NameHeldOpenAgainstReplacementIsWrittenInPlace)
{
	const std::wstring target = path(L"target");
	put(target, "old");
	// Another process's handle that lets others read and write, but not remove it.
	HANDLE holder = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
		OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	ASSERT_NE(holder, INVALID_HANDLE_VALUE);
	const unsigned long long before = file_index(target);
	EXPECT_EQ(write_whole(target, "new data"), WINDOWS_WRITTEN);
	CloseHandle(holder);
	EXPECT_EQ(contents(target), "new data");
	EXPECT_EQ(file_index(target), before);
	EXPECT_EQ(entries(), 1);
}

TEST_F(WindowsReplacementTest, RefusedWhereNoNameCanBeMadeOrTheNameIsADirectory)
{
	// Every temporary name taken: the same name drawn each time, already there.
	const std::wstring target = path(L"target");
	put(target, "precious");
	WindowsReplacement out;
	ASSERT_TRUE(windows_replacement_open(&out, target.c_str(), false, false, fixed_salt, nullptr));
	EXPECT_FALSE([&] {
		WindowsReplacement second;
		const bool opened = windows_replacement_open(&second, target.c_str(), false, false, fixed_salt, nullptr);
		if (opened) {
			windows_replacement_abandon(&second);
		}
		return opened;
	}());
	windows_replacement_abandon(&out);
	EXPECT_EQ(contents(target), "precious");
	// A directory, and a name in a directory that does not exist.
	ASSERT_TRUE(CreateDirectoryW(path(L"folder").c_str(), nullptr));
	EXPECT_EQ(write_whole(path(L"folder"), "x"), WINDOWS_NOT_CREATED);
	EXPECT_EQ(write_whole(path(L"missing\\target"), "x"), WINDOWS_NOT_CREATED);
	RemoveDirectoryW(path(L"folder").c_str());
	EXPECT_EQ(entries(), 1);
}

} // namespace
#endif
