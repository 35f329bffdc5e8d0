// SPDX-License-Identifier: MIT
#include "tests/support/working_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test_support {

// Enters a directory and keeps a descriptor on the one it left, through which the destructor
// returns. A failed step leaves its errno for entered to report.
working_directory::working_directory(const std::string &path) : path_(path)
{
	home_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (home_ < 0 || chdir(path.c_str()) != 0)
		error_ = errno;
}

working_directory::~working_directory()
{
	// Without a descriptor the constructor never tried chdir, so there is nothing to undo.
	if (home_ < 0)
		return;
	EXPECT_EQ(fchdir(home_), 0) << "cannot go back from " << path_ << ": " << strerror(errno);
	close(home_);
}

::testing::AssertionResult working_directory::entered() const
{
	if (error_)
		return ::testing::AssertionFailure() << "cannot enter " << path_ << ": " << strerror(error_);
	return ::testing::AssertionSuccess();
}

}
