// The POSIX writer when the system refuses what it asks: a mode it cannot give, a
// file system without unnamed files, a private directory that cannot be removed.
// The calls the writer makes are answered here, in this program, where a fault is
// armed, and passed to the kernel otherwise.
#include "local_output.h"

#if QUORVA_OUTPUT_POSIX && defined(__linux__)
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "output_test_host.h"
#include "temporary_tree.h"

namespace {

// The faults armed: each is 0 (none) or the errno its call answers with.
int fchmod_error = 0;
int unnamed_file_error = 0;
int directory_removal_error = 0;

} // namespace

// Defined in the program itself, this takes the place of the C library's function for the writer's
// calls too. It has to reach the kernel through syscall(), since calling fchmod here would call
// itself; syscall() also sets errno and returns -1 on failure, as the library function does.
extern "C" int fchmod(int fd, mode_t mode)
{
	if (fchmod_error != 0) {
		errno = fchmod_error;
		return -1;
	}
	return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

static int open_at(int directory, const char *path, int flags, va_list arguments)
{
	// The caller passes a mode only with O_CREAT or O_TMPFILE, and reading an argument that was
	// not passed is undefined. O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is
	// compared: a plain O_DIRECTORY open shares a bit with it but must not match.
	const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
	if (unnamed_file_error != 0 && (flags & O_TMPFILE) == O_TMPFILE) {
		errno = unnamed_file_error;
		return -1;
	}
	return static_cast<int>(syscall(SYS_openat, directory, path, flags, mode));
}

extern "C" int openat(int directory, const char *path, int flags, ...)
{
	va_list arguments;
	va_start(arguments, flags);
	const int fd = open_at(directory, path, flags, arguments);
	va_end(arguments);
	return fd;
}

// With large file offsets the headers can turn openat into openat64, so both names are answered,
// by the same body.
extern "C" int openat64(int directory, const char *path, int flags, ...)
{
	va_list arguments;
	va_start(arguments, flags);
	const int fd = open_at(directory, path, flags, arguments);
	va_end(arguments);
	return fd;
}

extern "C" int unlinkat(int directory, const char *path, int flags)
{
	// Only the removal of directories is refused; removing a file still reaches the kernel, so the
	// writer can empty its directory and then fail to remove it.
	if (directory_removal_error != 0 && (flags & AT_REMOVEDIR) != 0) {
		errno = directory_removal_error;
		return -1;
	}
	return static_cast<int>(syscall(SYS_unlinkat, directory, path, flags));
}

namespace {

class PosixOutputFaultTest : public TemporaryTree {
  protected:
	PosixOutputFaultTest() : TemporaryTree("quorva-posix-faults")
	{}

	void TearDown() override
	{
		// A failed ASSERT leaves the test at once with its fault still armed, so the faults are
		// cleared here, before the base class cleans up and the next test starts.
		fchmod_error = unnamed_file_error = directory_removal_error = 0;
		TemporaryTree::TearDown();
	}

  public:
	// What the name holds and its permission bits, as "<data> <octal bits>".
	std::string state(const std::string &name) const
	{
		struct stat status;
		const int fd = open(path(name).c_str(), O_RDONLY);
		if (fd < 0 || fstat(fd, &status) != 0) {
			return "<absent>";
		}
		char buffer[256];
		const ssize_t got = read(fd, buffer, sizeof buffer);
		close(fd);
		char bits[16];
		// The mask keeps the set-user-ID, set-group-ID and sticky bits, so a file of mode 04755
		// would show as " 4755".
		snprintf(bits, sizeof bits, " %o", static_cast<unsigned>(status.st_mode & 07777));
		return std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0) + bits;
	}
};

constexpr OutputMode kKeepMode = {false, 0, 0777};

TEST_F(PosixOutputFaultTest, RefusedModeFailsTheCommitUnlessTheBitsAreAlreadyThere)
{
	// Each case: the name's bits before (0: absent), the mode asked, whether the
	// call succeeds, and the name's state after it.
	struct Case {
		const char *what;
		mode_t before;
		OutputMode mode;
		NewFileResult result;
		const char *after;
	};
	const Case cases[] = {
		{"existing 640 kept", 0640, kKeepMode, NEW_FILE_NOT_WRITTEN, "old 640"},
		{"existing 644 given 600", 0644, {true, 0600, 0}, NEW_FILE_WRITTEN, "new 600"},
		{"existing given set-user-ID", 0755, {true, 04755, 0}, NEW_FILE_NOT_WRITTEN, "old 755"},
		{"absent, the umask's 644", 0, kKeepMode, NEW_FILE_NOT_WRITTEN, "<absent>"},
		{"absent, limited to 600", 0, {false, 0, 0600}, NEW_FILE_WRITTEN, "new 600"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Removes what the previous case left; where the name is already absent the failure does
		// not matter.
		unlink(path("target").c_str());
		if (c.before != 0) {
			put("target", "old", c.before);
		}
		for (const int error : {EIO, EPERM}) {
			LocalOutput out;
			ASSERT_TRUE(local_output_open(&out, host_.record(), "target", c.mode));
			ASSERT_TRUE(local_output_write(&out, reinterpret_cast<const uint8_t *>("new"), 3));
			// Armed for the commit alone, so opening and writing have already succeeded.
			fchmod_error = error;
			EXPECT_EQ(local_output_commit(&out), c.result);
			fchmod_error = 0;
			EXPECT_EQ(state("target"), c.after);
			EXPECT_EQ(leftovers(), std::vector<std::string>{});
			// A written file has replaced "old", so the second error would no longer start from
			// the case's state. A refused commit leaves that state, and the loop goes on.
			if (c.result == NEW_FILE_WRITTEN) {
				break;
			}
		}
	}
}

TEST_F(PosixOutputFaultTest, RefusedModeLeavesAFileWrittenInPlaceAsItWas)
{
	put("target", "old", 0644);
	ASSERT_EQ(link(path("target").c_str(), path("second").c_str()), 0);
	LocalOutput out;
	ASSERT_TRUE(local_output_open(&out, host_.record(), "target", {true, 0600, 0}));
	ASSERT_TRUE(local_output_write(&out, reinterpret_cast<const uint8_t *>("new"), 3));
	fchmod_error = EIO;
	EXPECT_EQ(local_output_commit(&out), NEW_FILE_NOT_WRITTEN);
	fchmod_error = 0;
	// Read through the other name of the same file: the refusal must come before the shared file
	// loses its data or its bits.
	EXPECT_EQ(state("second"), "old 644");
	EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(PosixOutputFaultTest, WithoutUnnamedFilesThePrivateDirectoryHoldsTheDataAndGoesAtTheCommit)
{
	unnamed_file_error = EOPNOTSUPP;
	put("target", "old", 0640);
	// Abandoning comes first because it leaves "old 640" for the commit to replace; the other
	// order would find "new" there.
	for (const bool commit : {false, true}) {
		SCOPED_TRACE(commit ? "committed" : "abandoned");
		LocalOutput out;
		ASSERT_TRUE(local_output_open(&out, host_.record(), "target", kKeepMode));
		ASSERT_TRUE(local_output_write(&out, reinterpret_cast<const uint8_t *>("new"), 3));
		EXPECT_EQ(leftovers().size(), 1u);
		if (commit) {
			EXPECT_EQ(local_output_commit(&out), NEW_FILE_WRITTEN);
		} else {
			local_output_abandon(&out);
		}
		EXPECT_EQ(state("target"), commit ? "new 640" : "old 640");
		EXPECT_EQ(leftovers(), std::vector<std::string>{});
	}
}

TEST_F(PosixOutputFaultTest, PrivateDirectoryThatCannotBeRemovedFailsTheCallBeforeTheRename)
{
	unnamed_file_error = EOPNOTSUPP;
	put("target", "old", 0640);
	LocalOutput out;
	ASSERT_TRUE(local_output_open(&out, host_.record(), "target", kKeepMode));
	ASSERT_TRUE(local_output_write(&out, reinterpret_cast<const uint8_t *>("new"), 3));
	directory_removal_error = EIO;
	EXPECT_EQ(local_output_commit(&out), NEW_FILE_NOT_WRITTEN);
	directory_removal_error = 0;
	EXPECT_EQ(state("target"), "old 640");
	// The directory that would not go is all that stays; the new file is gone.
	const std::vector<std::string> left = leftovers();
	ASSERT_EQ(left.size(), 1u);
	struct stat status;
	ASSERT_EQ(stat(path(left[0]).c_str(), &status), 0);
	EXPECT_TRUE(S_ISDIR(status.st_mode));
	// rmdir removes only an empty directory, so its success shows that no data file stayed inside.
	EXPECT_EQ(rmdir(path(left[0]).c_str()), 0);
}

} // namespace
#endif
