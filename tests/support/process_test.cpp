// SPDX-License-Identifier: MIT
/* The child runner when its caller was started with standard descriptors
 * closed: the child still gets its input, and what it writes on each stream
 * comes back from that stream. */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tools/process/process.h"

namespace {

struct closed_case {
	const char *what;
	std::vector<int> closed;
};

void PrintTo(const closed_case &c, std::ostream *os)
{
	*os << c.what;
}

/* What the runner gave a caller in a child of ours, told back through
 * memory that outlives that child's descriptors. */
struct told {
	int code;
	char out[64];
	char err[64];
};

void copy_text(char (&to)[64], const std::string &from)
{
	strncpy(to, from.c_str(), sizeof to - 1);
}

class closed_stdio : public ::testing::TestWithParam<closed_case> {};

TEST_P(closed_stdio, a_child_s_streams_are_its_own)
{
	process::shared<told> report;
	process::outcome caller = process::run([&] {
		for (int fd : GetParam().closed)
			close(fd);
		process::options how;
		how.input = "in\n";
		process::outcome r = process::run_shell("cat; echo out; echo err >&2", how);
		report->code = r.code();
		copy_text(report->out, r.out);
		copy_text(report->err, r.err);
		return 0;
	});
	ASSERT_EQ(caller.code(), 0) << caller.err;
	EXPECT_EQ(report->code, 0);
	EXPECT_STREQ(report->out, "in\nout\n");
	EXPECT_STREQ(report->err, "err\n");
}

INSTANTIATE_TEST_SUITE_P(cases, closed_stdio, ::testing::Values(
	closed_case{"none", {}},
	closed_case{"input", {0}},
	closed_case{"output", {1}},
	closed_case{"error", {2}},
	closed_case{"output_and_error", {1, 2}},
	closed_case{"input_and_error", {0, 2}},
	closed_case{"all_three", {0, 1, 2}}),
	[](const auto &info) { return std::string(info.param.what); });

}
