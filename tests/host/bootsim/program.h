// SPDX-License-Identifier: MIT
/* The bootsim program run as a user runs it: in a scratch directory, with a
 * time limit, and with the descriptor limit the caller chooses. */
#ifndef TESTS_BOOTSIM_PROGRAM_H
#define TESTS_BOOTSIM_PROGRAM_H

#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"

namespace program_test {

/* code(): exit status, 128 + signal, or -1 when it could not run. */
using result = test_support::outcome;

struct invocation {
	std::vector<std::string> args{};
	std::string input{};
	int timeout_seconds = 60;
	rlim_t nofile = 0;	/* soft and hard RLIMIT_NOFILE in the child; 0 keeps the caller's */
};

inline bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

/* Runs bootsim in dir; a run past its time limit is killed and reported. */
inline result run(const test_support::scratch_dir &dir, const invocation &how)
{
	return test_support::run_program(BOOTSIM_PROGRAM, how.args,
					 { .directory = dir.path(),
					   .input = how.input,
					   .nofile = how.nofile,
					   .timeout_seconds = how.timeout_seconds });
}

}

#endif
