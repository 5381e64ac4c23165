// The walk of a local path by descriptors, on a real tree of files and links: where
// each path leads (the directory's path with every link resolved, as open_basedir
// is judged on it, and the last name), which paths it refuses and why, and that
// what it holds stays the place it found when names are moved afterwards.
#include "path_walk.h"

#if QUORVA_OUTPUT_POSIX
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

class PathWalkTest : public ::testing::Test {
  protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/quorva-path-walk-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		char *real = realpath(pattern, nullptr);
		ASSERT_NE(real, nullptr);
		root_ = real;
		free(real);
		for (const char *directory : {"dir", "other"}) {
			ASSERT_EQ(mkdir((root_ + "/" + directory).c_str(), 0755), 0);
		}
		const int fd = open((root_ + "/dir/file").c_str(), O_CREAT | O_WRONLY, 0644);
		ASSERT_GE(fd, 0);
		close(fd);
		const std::pair<std::string, std::string> links[] = {
			{"dir/absolute", root_ + "/dir/file"},
			{"dir/relative", "file"},
			{"dir/up", "../other/target"},
			{"dir/dangling", "missing"},
			{"dir/loop", "loop"},
			{"dir/to-other", "../other"},
			{"dir/chain", "absolute"},
			{"dir/slash", "other/"},
		};
		for (const auto &[name, target] : links) {
			ASSERT_EQ(symlink(target.c_str(), (root_ + "/" + name).c_str()), 0) << name;
		}
	}

	void TearDown() override
	{
		(void)system(("rm -rf '" + root_ + "'").c_str());
	}

	std::string root_;
};

TEST_F(PathWalkTest, LeadsWhereTheSystemWouldAndResolvesEveryLink)
{
	struct Case {
		const char *path;      // below the tree
		const char *directory; // expected canonical directory below the tree
		const char *name;
		bool exists;
	};
	const Case cases[] = {
		{"dir/file", "/dir", "file", true},
		{"dir//./file", "/dir", "file", true},
		{"dir/absolute", "/dir", "file", true},
		{"dir/relative", "/dir", "file", true},
		{"dir/chain", "/dir", "file", true},
		{"dir/up", "/other", "target", false},
		{"dir/dangling", "/dir", "missing", false},
		{"dir/to-other/new", "/other", "new", false},
		// ".." after a link leaves where the link led, as the system takes it.
		{"dir/to-other/../dir/file", "/dir", "file", true},
		{"other/../dir/new", "/dir", "new", false},
	};
	for (const Case &c : cases) {
		WalkedPath walked;
		ASSERT_TRUE(walk_path((root_ + "/" + c.path).c_str(), &walked)) << c.path << ": errno " << errno;
		EXPECT_EQ(walked.canonical, root_ + c.directory) << c.path;
		EXPECT_STREQ(walked.name, c.name) << c.path;
		EXPECT_EQ(walked.exists, c.exists) << c.path;
		if (c.exists) {
			EXPECT_TRUE(S_ISREG(walked.status.st_mode)) << c.path;
		}
		walked_path_release(&walked);
	}
}

TEST_F(PathWalkTest, RefusesWhatNamesNoFileToWrite)
{
	const std::pair<const char *, int> cases[] = {
		{"dir/loop", ELOOP}, {"dir/file/below", ENOTDIR}, {"missing/new", ENOENT}, {"dir/", EISDIR}, {"dir/.", EISDIR},
		{"dir/..", EISDIR}, {"dir/to-other", EISDIR}, {"dir/to-other/", EISDIR},
		{"dir/slash", ENOENT}, // a link to "other/" below dir, which has none
	};
	for (const auto &[path, error] : cases) {
		WalkedPath walked;
		errno = 0;
		EXPECT_FALSE(walk_path((root_ + "/" + path).c_str(), &walked)) << path;
		EXPECT_EQ(errno, error) << path;
	}
	WalkedPath walked;
	EXPECT_FALSE(walk_path("relative/path", &walked));
	EXPECT_FALSE(walk_path(("/" + std::string(300, 'n')).c_str(), &walked));
	EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(PathWalkTest, HoldsThePlaceFoundWhenNamesAreMovedAfterwards)
{
	WalkedPath walked;
	ASSERT_TRUE(walk_path((root_ + "/dir/file").c_str(), &walked));
	// The directory is moved away and another put in its place, with a file of the
	// same name: the walk still holds the first, and the file it found.
	ASSERT_EQ(rename((root_ + "/dir").c_str(), (root_ + "/moved").c_str()), 0);
	ASSERT_EQ(mkdir((root_ + "/dir").c_str(), 0755), 0);
	const int planted = open((root_ + "/dir/file").c_str(), O_CREAT | O_WRONLY, 0644);
	ASSERT_GE(planted, 0);
	close(planted);
	struct stat found;
	ASSERT_EQ(fstatat(walked.directory, walked.name, &found, AT_SYMLINK_NOFOLLOW), 0);
	EXPECT_TRUE(same_file(found, walked.status));
	struct stat moved;
	ASSERT_EQ(stat((root_ + "/moved/file").c_str(), &moved), 0);
	EXPECT_TRUE(same_file(moved, walked.status));
	walked_path_release(&walked);
}

} // namespace
#endif
