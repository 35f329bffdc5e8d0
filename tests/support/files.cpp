// SPDX-License-Identifier: MIT
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tools/process/process.h"

namespace test_support {

namespace {

/* "SUITE.TEST" of the running test, '/' made '_', for a file name. */
std::string test_name()
{
	auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
	// Outside a running test gtest has no test info, hence the fixed name.
	std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
	// Names of parameterized tests contain slashes, which would read as directories in a path.
	for (char &c : name)
		if (c == '/')
			c = '_';
	return name;
}

}

scratch_dir::scratch_dir(const std::string &parent)
	: process::scratch_dir(parent.empty() ? ::testing::TempDir() : parent, test_name())
{
}

arg_vector::arg_vector(const std::vector<std::string> &words) : words_(words)
{
	// The pointers go into the object's own copies, so they hold only while words_ stays
	// unchanged.
	for (auto &w : words_)
		pointers_.push_back(w.data());
	pointers_.push_back(nullptr);
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream bytes;
	// A file that cannot be opened yields an empty string, the same as an empty file.
	bytes << in.rdbuf();
	return bytes.str();
}

bool has_line(const std::vector<std::string> &lines, const std::string &part)
{
	for (const auto &line : lines)
		if (line.find(part) != std::string::npos)
			return true;
	return false;
}

int shell(const std::string &command, std::string *out)
{
	process::outcome done = process::run_shell(command, { .pass_stderr = true });
	// Output is handed over even when the command failed, which shell_output relies on.
	if (out)
		*out = done.out;
	return done.exited() ? done.code() : -1;
}

std::string shell_output(const std::string &command)
{
	std::string out;
	shell(command, &out);
	return out;
}

}
