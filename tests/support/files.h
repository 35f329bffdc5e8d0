// SPDX-License-Identifier: MIT
/* Test helpers that need no simulated machine: scratch directories of real
 * files, argument vectors, lines and shell commands. */
#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <string>
#include <vector>

#include "tools/process/scratch.h"

namespace test_support {

/* A fresh directory, named after the running test, that is removed with
 * everything in it. parent "": the test's temporary directory. */
class scratch_dir : public process::scratch_dir {
public:
	explicit scratch_dir(const std::string &parent = "");
};

/* Argument vector view of a list of strings, as a command receives it:
 * argv()[argc()] is null. */
class arg_vector {
public:
	explicit arg_vector(const std::vector<std::string> &words);
	int argc() const { return (int)pointers_.size() - 1; }
	char **argv() { return pointers_.data(); }

private:
	std::vector<std::string> words_;
	std::vector<char *> pointers_;
};

std::string read_file(const std::string &path);

/* Some line holds part. */
bool has_line(const std::vector<std::string> &lines, const std::string &part);

/* Runs a shell command, its standard error left on the test's; returns its
 * exit status (-1 when it did not exit) and, if asked, its standard output. */
int shell(const std::string &command, std::string *out = nullptr);
/* The standard output of a shell command, whatever its status. */
std::string shell_output(const std::string &command);

}

#endif
