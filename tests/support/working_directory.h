// SPDX-License-Identifier: MIT
/* A working directory for the life of an object, so that a command's
 * arguments can name files as typed. */
#ifndef TESTS_SUPPORT_WORKING_DIRECTORY_H
#define TESTS_SUPPORT_WORKING_DIRECTORY_H

#include <gtest/gtest.h>

#include <string>

namespace test_support {

/* Enters path; the directory it was in is entered again at the end, through
 * a descriptor so that neither its name nor its length matters. */
class working_directory {
public:
	explicit working_directory(const std::string &path);
	~working_directory();
	working_directory(const working_directory &) = delete;
	working_directory &operator=(const working_directory &) = delete;

	/* path is the working directory now. */
	::testing::AssertionResult entered() const;

private:
	std::string path_;
	int home_ = -1;
	int error_ = 0;
};

}

#endif
