// A host for the writer's tests: a working directory of its own, a random source
// that can be made to fail, and a record of every path it was asked to judge.
#ifndef QUORVA_OUTPUT_TEST_HOST_H
#define QUORVA_OUTPUT_TEST_HOST_H

#include "output_host.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

struct TestOutputHost {
	std::string working_directory;
	bool allow = true;
	bool random_works = true;
	unsigned long long next_random = 0x5eed;
	std::vector<std::string> judged; // the paths asked about; "<none>" for a null one

	const OutputHost *record()
	{
		record_ = {this, random_bytes, working_directory_of, resolved_path_allowed, nullptr};
		return &record_;
	}

  private:
	static TestOutputHost *self(const OutputHost *host)
	{
		return static_cast<TestOutputHost *>(host->opaque);
	}

	static bool random_bytes(const OutputHost *host, void *bytes, size_t size)
	{
		TestOutputHost *test = self(host);
		if (!test->random_works) {
			return false;
		}
		for (size_t i = 0; i < size; i++) {
			test->next_random = test->next_random * 6364136223846793005ull + 1442695040888963407ull;
			static_cast<unsigned char *>(bytes)[i] = static_cast<unsigned char>(test->next_random >> 56);
		}
		return true;
	}

	static bool working_directory_of(const OutputHost *host, char *out, size_t size)
	{
		const std::string &directory = self(host)->working_directory;
		if (directory.empty() || directory.size() + 1 > size) {
			return false;
		}
		memcpy(out, directory.c_str(), directory.size() + 1);
		return true;
	}

	static bool resolved_path_allowed(const OutputHost *host, const char *name)
	{
		self(host)->judged.push_back(name ? name : "<none>");
		return self(host)->allow;
	}

	OutputHost record_ = {};
};

#endif
