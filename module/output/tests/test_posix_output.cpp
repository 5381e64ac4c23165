// The POSIX writer on a real temporary tree: what a committed file holds and which
// mode it gets, that a failure or an abandon leaves the name as it was and nothing
// beside it, which files are written in place, and what the host is asked.
#include "local_output.h"

#if QUORVA_OUTPUT_POSIX
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "output_test_host.h"
#include "temporary_tree.h"

namespace {

// Adds reading back and one-call writing to the temporary tree. contents() and status() look a
// name up below root_, while write_whole() hands it to the writer as given, so a relative name
// reaches the same place only through the host's working directory.
class PosixOutputTest : public TemporaryTree {
  protected:
	PosixOutputTest() : TemporaryTree("quorva-posix-output")
	{}

  public:
	std::string contents(const std::string &name) const
	{
		std::string out;
		const int fd = open(path(name).c_str(), O_RDONLY);
		if (fd < 0) {
			// A failed open for whatever reason reads as "<absent>". The open follows links, so a
			// link's name gives the contents of the file it leads to.
			return "<absent>";
		}
		char buffer[4096];
		ssize_t got;
		while ((got = read(fd, buffer, sizeof buffer)) > 0) {
			out.append(buffer, static_cast<size_t>(got));
		}
		close(fd);
		return out;
	}

	struct stat status(const std::string &name) const
	{
		struct stat result = {};
		// lstat reports a link itself, which the link checks need. The check is an EXPECT because
		// an ASSERT can't be used in a function that returns a value; after a failure the caller
		// gets a zeroed status.
		EXPECT_EQ(lstat(path(name).c_str(), &result), 0) << name;
		return result;
	}

	// Opens name, writes data and commits; the result of the commit, or
	// NEW_FILE_NOT_CREATED when the open fails.
	NewFileResult write_whole(const std::string &name, const std::string &data, OutputMode mode)
	{
		LocalOutput out;
		if (!local_output_open(&out, host_.record(), name.c_str(), mode)) {
			return NEW_FILE_NOT_CREATED;
		}
		if (!local_output_write(&out, reinterpret_cast<const uint8_t *>(data.data()), data.size())) {
			// An output that was opened must be ended by an abandon or a commit; after a failed
			// write only the abandon leaves the old file in place.
			local_output_abandon(&out);
			return NEW_FILE_NOT_WRITTEN;
		}
		return local_output_commit(&out);
	}
};

// No bits given, and a limit that takes nothing away: an existing file keeps its bits, and a new
// one gets 0666 less the umask of 022, so 0644. With a limit of 0600 instead, the same new file
// gets 0600.
constexpr OutputMode kKeepMode = {false, 0, 0777};

TEST_F(PosixOutputTest, CommitPutsTheDataInTheNamesPlaceWithItsMode)
{
	// Each case: how the tree is made, the name written, the mode asked, the name
	// that then holds the data, and its permission bits.
	struct Case {
		const char *what;
		// A plain function pointer, so the lambdas capture nothing and get the fixture as their
		// argument.
		void (*make)(PosixOutputTest *);
		const char *name;
		OutputMode mode;
		const char *holder;
		mode_t bits;
	};
	const Case cases[] = {
		{"absent, the umask's bits", [](PosixOutputTest *) {}, "target", kKeepMode, "target", 0644},
		{"absent, within the limit", [](PosixOutputTest *) {}, "target", {false, 0, 0600}, "target", 0600},
		{"absent, given bits", [](PosixOutputTest *) {}, "target", {true, 0640, 0}, "target", 0640},
		{"existing keeps its bits", [](PosixOutputTest *t) { t->put("target", "old", 0640); }, "target", kKeepMode,
			"target", 0640},
		{"existing given set-user-ID", [](PosixOutputTest *t) { t->put("target", "old", 0755); }, "target",
			{true, 04755, 0}, "target", 04755},
		{"through a link, the link stays",
			[](PosixOutputTest *t) {
				t->put("file", "old", 0600);
				// A failing ASSERT here returns from the lambda only; the test goes on with the
				// case.
				ASSERT_EQ(symlink("file", t->path("link").c_str()), 0);
			},
			"link", kKeepMode, "file", 0600},
		{"a link to nothing creates what it names",
			[](PosixOutputTest *t) { ASSERT_EQ(symlink("named", t->path("link").c_str()), 0); }, "link", kKeepMode,
			"named", 0644},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Empties the tree but keeps root_, which is the host's working directory. The second
		// pattern takes the dot names without matching "." and "..", and -f keeps a pattern that
		// matches nothing from being an error.
		ASSERT_EQ(system(("rm -rf '" + root_ + "'/* '" + root_ + "'/.[!.]*").c_str()), 0);
		c.make(this);
		// access comes first because status() records a test failure for a name that is absent.
		const bool was_link = access(path(c.name).c_str(), F_OK) == 0 && S_ISLNK(status(c.name).st_mode);
		EXPECT_EQ(write_whole(c.name, "the new data", c.mode), NEW_FILE_WRITTEN);
		EXPECT_EQ(contents(c.holder), "the new data");
		// The mask of 07777 keeps the set-user-ID bit in the comparison, so 04755 isn't mistaken
		// for 0755.
		EXPECT_EQ(status(c.holder).st_mode & 07777, c.bits);
		if (was_link) {
			EXPECT_TRUE(S_ISLNK(status(c.name).st_mode));
		}
		EXPECT_EQ(leftovers(), std::vector<std::string>{});
	}
}

TEST_F(PosixOutputTest, ReplacementTakesTheNameOnlyAtTheCommit)
{
	put("target", "old data", 0640);
	// The inode number tells a replacement from a rewrite: it must differ after the commit here,
	// and stay the same where a file is written in place.
	const ino_t before = status("target").st_ino;
	LocalOutput out;
	ASSERT_TRUE(local_output_open(&out, host_.record(), "target", kKeepMode));
	const std::string data(100000, 'n');
	ASSERT_TRUE(local_output_write(&out, reinterpret_cast<const uint8_t *>(data.data()), data.size()));
	EXPECT_EQ(contents("target"), "old data");
	EXPECT_EQ(local_output_commit(&out), NEW_FILE_WRITTEN);
	EXPECT_EQ(contents("target"), data);
	EXPECT_NE(status("target").st_ino, before);
	EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(PosixOutputTest, AbandonLeavesTheNameAsItWasAndNothingBeside)
{
	for (const bool existing : {true, false}) {
		SCOPED_TRACE(existing ? "existing" : "absent");
		// The result is ignored since the first pass finds nothing to remove; the second pass
		// needs it, because the first leaves "old data" under the name.
		unlink(path("target").c_str());
		if (existing) {
			put("target", "old data");
		}
		LocalOutput out;
		ASSERT_TRUE(local_output_open(&out, host_.record(), "target", kKeepMode));
		ASSERT_TRUE(local_output_write(&out, reinterpret_cast<const uint8_t *>("partial"), 7));
		local_output_abandon(&out);
		EXPECT_EQ(contents("target"), existing ? "old data" : "<absent>");
		EXPECT_EQ(leftovers(), std::vector<std::string>{});
	}
}

TEST_F(PosixOutputTest, HardLinkedFileIsWrittenInPlaceOnlyOnceTheDataAreComplete)
{
	put("target", "old data", 0600);
	// With a second name on the file, putting a new file in the place of "target" would leave
	// "second" on the old data, so the writer has to keep the inode.
	ASSERT_EQ(link(path("target").c_str(), path("second").c_str()), 0);
	const ino_t before = status("target").st_ino;

	// Abandoned before the commit: both names keep the old data.
	LocalOutput out;
	ASSERT_TRUE(local_output_open(&out, host_.record(), "target", kKeepMode));
	ASSERT_TRUE(local_output_write(&out, reinterpret_cast<const uint8_t *>("partial"), 7));
	EXPECT_EQ(contents("second"), "old data");
	local_output_abandon(&out);
	EXPECT_EQ(contents("second"), "old data");
	EXPECT_EQ(leftovers(), std::vector<std::string>{});

	EXPECT_EQ(write_whole("target", "the new data", kKeepMode), NEW_FILE_WRITTEN);
	EXPECT_EQ(status("target").st_ino, before);
	EXPECT_EQ(contents("second"), "the new data");
	EXPECT_EQ(status("second").st_mode & 07777, 0600u);
	EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(PosixOutputTest, WriteBehindWritesWhatIsProducedAndCommitsItWhole)
{
	put("target", "old data");
	std::vector<uint8_t> data(5u << 20);
	for (size_t i = 0; i < data.size(); i++) {
		// Neighbouring blocks of 4096 bytes differ, so a block written one place off shows: byte 0
		// is 0, while byte 4096 is 28672 + 1, which is 1 in eight bits.
		data[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
	}
	LocalOutput out;
	ASSERT_TRUE(local_output_open(&out, host_.record(), "target", kKeepMode, true));
	ASSERT_TRUE(local_output_write_behind(&out, data.data()));
	// The count passed is the total complete so far, not an increment. It runs from 0 to 5100000
	// of 5242880 bytes, which leaves the last 142880 to local_output_write_rest.
	for (size_t complete = 0; complete < data.size(); complete += 300000) {
		local_output_produced(&out, complete);
	}
	EXPECT_EQ(contents("target"), "old data");
	ASSERT_TRUE(local_output_write_rest(&out, data.size()));
	EXPECT_EQ(local_output_commit(&out), NEW_FILE_WRITTEN);
	EXPECT_EQ(contents("target"), std::string(data.begin(), data.end()));
	EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(PosixOutputTest, AskForAReplacementAloneRefusesAFileToBeWrittenInPlace)
{
	put("target", "old data");
	ASSERT_EQ(link(path("target").c_str(), path("second").c_str()), 0);
	LocalOutput out;
	// The last argument accepts a replacement only, so the second link makes the open itself fail.
	// Nothing is abandoned after a failed open.
	EXPECT_FALSE(local_output_open(&out, host_.record(), "target", kKeepMode, true));
	EXPECT_EQ(contents("target"), "old data");
	EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(PosixOutputTest, HostJudgesTheResolvedPathAndGivesTheWorkingDirectory)
{
	ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
	ASSERT_EQ(symlink("real", path("via").c_str()), 0);

	// A relative name is taken from the host's directory, not the process's.
	EXPECT_EQ(write_whole("via/file", "data", kKeepMode), NEW_FILE_WRITTEN);
	EXPECT_EQ(contents("real/file"), "data");
	// Comparing the whole list shows that the host was asked exactly once, and about the directory
	// behind the link. root_ went through realpath in SetUp, so the strings match even where /tmp
	// is itself a link.
	EXPECT_EQ(host_.judged, std::vector<std::string>{path("real/file")});

	// A refusal creates nothing.
	host_.allow = false;
	EXPECT_EQ(write_whole(path("via/other"), "data", kKeepMode), NEW_FILE_NOT_CREATED);
	EXPECT_EQ(contents("real/other"), "<absent>");
	EXPECT_EQ(host_.judged.back(), path("real/other"));

	// Without a working directory a relative name cannot be placed.
	host_.allow = true;
	host_.working_directory.clear();
	EXPECT_EQ(write_whole("other", "data", kKeepMode), NEW_FILE_NOT_CREATED);
}

TEST_F(PosixOutputTest, BrokenRandomSourceStillGivesEveryCallANameOfItsOwn)
{
	// Both outputs are open at once below, so they need different temporary names although the
	// host gives no random bytes. The later commit wins: "second" holds the name until first is
	// committed.
	host_.random_works = false;
	put("target", "old data");
	LocalOutput first;
	ASSERT_TRUE(local_output_open(&first, host_.record(), "target", kKeepMode));
	// The second call draws the same first name, finds it taken and draws again.
	EXPECT_EQ(write_whole("target", "second", kKeepMode), NEW_FILE_WRITTEN);
	ASSERT_TRUE(local_output_write(&first, reinterpret_cast<const uint8_t *>("first"), 5));
	EXPECT_EQ(local_output_commit(&first), NEW_FILE_WRITTEN);
	EXPECT_EQ(contents("target"), "first");
	EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(PosixOutputTest, FailedWriteLeavesTheNameAsItWas)
{
	// A file size limit makes the writes past it fail (EFBIG), as a full disk would.
	put("target", "old data");
	struct sigaction ignore = {}, previous = {};
	ignore.sa_handler = SIG_IGN;
	// By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG. It is
	// ignored before the limit is set and restored after the limit is lifted.
	ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
	struct rlimit limit = {}, saved = {};
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	limit.rlim_cur = 4096;
	// Only the soft limit is lowered, because a process without privilege couldn't raise a lowered
	// hard limit again.
	limit.rlim_max = saved.rlim_max;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	// The result is kept and checked after the limit is lifted, since the limit binds the whole
	// process, including a test log sent to a file. The 10000 bytes can't fit in 4096.
	const NewFileResult result = write_whole("target", std::string(10000, 'x'), kKeepMode);
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
	ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);
	EXPECT_EQ(result, NEW_FILE_NOT_WRITTEN);
	EXPECT_EQ(contents("target"), "old data");
	EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

} // namespace
#endif
