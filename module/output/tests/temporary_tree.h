// A real temporary tree for the POSIX writer's tests: made fresh for each test under
// /tmp with a umask of 022, removed with everything in it afterwards, with the host
// record whose working directory it is.
#ifndef QUORVA_TEMPORARY_TREE_H
#define QUORVA_TEMPORARY_TREE_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "output_test_host.h"

class TemporaryTree : public ::testing::Test {
  protected:
	explicit TemporaryTree(const char *prefix) : prefix_(prefix)
	{}

	void SetUp() override
	{
		std::string pattern = "/tmp/" + prefix_ + "-XXXXXX";
		ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
		char *real = realpath(pattern.c_str(), nullptr);
		ASSERT_NE(real, nullptr);
		root_ = real;
		free(real);
		host_.working_directory = root_;
		old_umask_ = umask(022);
	}

	void TearDown() override
	{
		umask(old_umask_);
		ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
	}

  public:
	std::string path(const std::string &name) const
	{
		return root_ + "/" + name;
	}

	void put(const std::string &name, const std::string &contents, mode_t mode = 0644) const
	{
		const int fd = open(path(name).c_str(), O_CREAT | O_TRUNC | O_WRONLY, mode);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
		ASSERT_EQ(fchmod(fd, mode), 0);
		close(fd);
	}

	// Every entry of the tree's top that a call made beside a name.
	std::vector<std::string> leftovers() const
	{
		std::vector<std::string> found;
		DIR *directory = opendir(root_.c_str());
		for (dirent *entry; directory && (entry = readdir(directory));) {
			if (std::string(entry->d_name).find(".quorva-") != std::string::npos) {
				found.push_back(entry->d_name);
			}
		}
		if (directory) {
			closedir(directory);
		}
		return found;
	}

	std::string prefix_;
	std::string root_;
	TestOutputHost host_;
	mode_t old_umask_ = 022;
};

#endif /* QUORVA_TEMPORARY_TREE_H */
