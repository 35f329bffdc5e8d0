// SPDX-License-Identifier: MIT
/* The current error and its message, and debug output by condition word. */
#include "tests/host/core/test_host.h"

namespace {

using core_test::core;
using core_test::host;

// Drives the error record and the debug output through the core fixture and reads the results back
// from the test host: err and debug hold what was printed, live the blocks not yet freed, allocs
// the allocations made. Setting alloc_fail_from makes allocations fail from that one on and 0 lets
// them succeed again, which is how the tests reach the paths without memory.
TEST_F(core, error_raise_records_the_formatted_message_and_returns_the_code)
{
	EXPECT_EQ(error_raise(ERR_BAD_IMAGE, "premature end of file %s", "/Image"), ERR_BAD_IMAGE);
	EXPECT_EQ(current_error, ERR_BAD_IMAGE);
	EXPECT_STREQ(core_error_message(), "premature end of file /Image");
	/* A message may be made from the one it replaces. */
	error_raise(ERR_FILE_READ, "%s, again", core_error_message());
	EXPECT_STREQ(core_error_message(), "premature end of file /Image, again");
	core_error_clear();
	EXPECT_EQ(current_error, 0);
	EXPECT_STREQ(core_error_message(), "");
}

/* Without memory the message is cut, never lost, and nothing leaks. */
TEST_F(core, a_message_without_memory_is_cut_to_fit)
{
	std::string name(1000, 'n');
	host().alloc_fail_from = 1;
	EXPECT_EQ(error_raise(ERR_OUT_OF_MEMORY, "out of memory for %s", name.c_str()), ERR_OUT_OF_MEMORY);
	std::string first = core_error_message();
	// 255 characters are kept: the 18 of "out of memory for " and 237 of the name.
	EXPECT_EQ(first, ("out of memory for " + name).substr(0, 255));
	// The argument is the cut message itself, read while its replacement is made and still without
	// memory: its 18 characters of text and two of the name make the 20 asked for.
	error_raise(ERR_FILE_READ, "%.20s!", core_error_message());
	EXPECT_STREQ(core_error_message(), "out of memory for nn!");
	host().alloc_fail_from = 0;
	error_raise(ERR_FILE_READ, "%s", name.c_str());
	EXPECT_EQ(core_error_message(), name);
	// The one live block belongs to the full message, so clearing the error must free it.
	EXPECT_EQ(host().live.size(), 1u);
	core_error_clear();
	EXPECT_TRUE(host().live.empty());
}

struct debug_case {
	const char *what;
	const char *enabled;	/* the "debug" variable, null: unset */
	// Null stands for output without a condition, which only "all" enables.
	const char *condition;
	bool shown;
};

void PrintTo(const debug_case &c, std::ostream *os)
{
	*os << c.what;
}

class debug : public core, public ::testing::WithParamInterface<debug_case> {};

TEST_P(debug, shows_only_enabled_conditions)
{
	// Null leaves the variable unset, a different case from the empty string in the row "off".
	if (GetParam().enabled) {
		ASSERT_EQ(core_set("debug", GetParam().enabled), 0);
	}
	debug_print("loader/arm64/linux", 42, GetParam().condition, "kernel numpages: %lld\n", 18LL);
	const std::string line = "loader/arm64/linux:42: kernel numpages: 18\n";
	if (GetParam().shown)
		EXPECT_EQ(host().debug, std::vector<std::string>{line});
	else
		EXPECT_TRUE(host().debug.empty());
	EXPECT_EQ(host().out + host().err, "");
	EXPECT_EQ(current_error, 0);
}

INSTANTIATE_TEST_SUITE_P(cases, debug, ::testing::Values(
	debug_case{"unset", nullptr, "linux", false},
	debug_case{"off", "", "linux", false},
	debug_case{"its_word", "linux", "linux", true},
	debug_case{"all", "all", "linux", true},
	debug_case{"one_of_a_list", "fdt,linux", "linux", true},
	debug_case{"last_after_empty_words", ",,fdt,,linux", "linux", true},
	debug_case{"another_word", "fdt", "linux", false},
	debug_case{"prefix_is_not_the_word", "lin", "linux", false},
	debug_case{"longer_is_not_the_word", "linuxx", "linux", false},
	debug_case{"no_condition_only_with_all", "linux", nullptr, false},
	debug_case{"no_condition_with_all", "fdt,all", nullptr, true}),
	[](const auto &info) { return std::string(info.param.what); });

TEST_F(core, a_debug_line_without_memory_is_still_one_line)
{
	ASSERT_EQ(core_set("debug", "linux"), 0);
	// Counting from the allocations made so far, core_set's included, makes the very next one
	// fail.
	host().alloc_fail_from = host().allocs + 1;
	debug_print(nullptr, 7, "linux", "%s\n", "text");
	EXPECT_EQ(host().debug, std::vector<std::string>{"?:7: text\n"});
}

/* Cut short for want of memory, a printed line still ends: the next one
 * does not continue it. */
TEST_F(core, a_line_cut_short_without_memory_still_ends_its_line)
{
	ASSERT_EQ(core_set("debug", "linux"), 0);
	const std::string name(1000, 'n');
	host().alloc_fail_from = host().allocs + 1;
	core_print(CORE_ERR, "linuxload.cfg:%u: error: file '%s' not found\n", 3u, name.c_str());
	core_print(CORE_ERR, "next\n");
	debug_print("loader/linux", 9, "linux", "newc name %s\n", name.c_str());
	host().alloc_fail_from = 0;
	std::string first = "linuxload.cfg:3: error: file '" + name;
	// 254 characters of text and the newline make 255: the 30 before the name and 224 of it, with
	// the closing quote and "not found" lost.
	EXPECT_EQ(host().err, first.substr(0, 254) + "\nnext\n");
	ASSERT_EQ(host().debug.size(), 1u);
	EXPECT_EQ(host().debug[0], ("loader/linux:9: newc name " + name).substr(0, 254) + "\n");
}

}
