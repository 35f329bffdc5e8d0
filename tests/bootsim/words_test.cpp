/* Command lines split into words as a shell splits them. */
#include <gtest/gtest.h>

#include "host/bootsim/bootsim.h"

namespace {

struct split_case {
	const char *line;
	std::vector<std::string> words;
	// Rows with false leave words empty, as the test does not compare the words of a line that is
	// refused.
	bool ok = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the line quoted and escaped, so
// tabs and backslashes stay visible in a failure.
void PrintTo(const split_case &c, std::ostream *os)
{
	*os << ::testing::PrintToString(std::string(c.line));
}

class split : public ::testing::TestWithParam<split_case> {};

TEST_P(split, gives_the_words_a_shell_would)
{
	// Starting with a stale word shows that a successful split replaces the vector's contents:
	// were it to append, even the blank line would fail.
	std::vector<std::string> words{"stale"};
	std::string error;
	bool ok = bootsim::split_words(GetParam().line, &words, &error);
	EXPECT_EQ(ok, GetParam().ok) << GetParam().line << ": " << error;
	if (ok) {
		EXPECT_EQ(words, GetParam().words) << GetParam().line;
	} else {
		EXPECT_FALSE(error.empty());
	}
}

// Inside double quotes a backslash goes only before a quote, a backslash or a dollar sign, so \n
// there keeps both characters. A # opens a comment only where a word starts: a#b stays whole.
INSTANTIATE_TEST_SUITE_P(cases, split, ::testing::Values(
	split_case{"", {}},
	split_case{"   \t ", {}},
	split_case{"linux /Image root=/dev/vda2", {"linux", "/Image", "root=/dev/vda2"}},
	split_case{"  linux\t/Image   ", {"linux", "/Image"}},
	split_case{"linux /Image 'a b  c'", {"linux", "/Image", "a b  c"}},
	split_case{"echo 'it\\s'", {"echo", "it\\s"}},
	split_case{"echo \"a 'b' c\"", {"echo", "a 'b' c"}},
	split_case{"echo 'say \"hi\"'", {"echo", "say \"hi\""}},
	split_case{"echo \"q\\\"q\" \"b\\\\s\" \"\\n\"", {"echo", "q\"q", "b\\s", "\\n"}},
	split_case{"echo \"\\$x\" \"$x\"", {"echo", "$x", "$x"}},
	split_case{"echo a\\ b \\'c\\' \\\\", {"echo", "a b", "'c'", "\\"}},
	split_case{"echo ab'cd'\"ef\"g", {"echo", "abcdefg"}},
	split_case{"echo '' \"\"", {"echo", "", ""}},
	split_case{"# a comment", {}},
	split_case{"linux /Image # the kernel", {"linux", "/Image"}},
	split_case{"echo a#b", {"echo", "a#b"}},
	split_case{"echo '#x' \\#y", {"echo", "#x", "#y"}},
	split_case{"echo 'open", {}, false},
	split_case{"echo \"open", {}, false},
	split_case{"echo \"open\\\"", {}, false},
	split_case{"echo trailing\\", {}, false}));

}
