// SPDX-License-Identifier: MIT
/* Command lines split into words as a shell splits them. */
#include <random>

#include "tests/host/core/test_host.h"
#include "tests/support/quoting.h"

namespace {

using core_test::core;
using core_test::host;

// One row of the table. When problem is null the line must split into exactly words; when it is
// set the split must fail with that text, and words is not looked at.
struct split_case {
	std::string line;
	std::vector<std::string> words;
	const char *problem = nullptr;	/* the syntax error, if any */
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// split_case. PrintToString escapes control bytes and NULs, which keeps a failing row readable.
void PrintTo(const split_case &c, std::ostream *os)
{
	*os << ::testing::PrintToString(c.line);
}

class split : public core_test::core, public ::testing::WithParamInterface<split_case> {};

TEST_P(split, gives_the_words_a_shell_would)
{
	const split_case &c = GetParam();
	// argc starts at 7 so that the check for 0 after a syntax error passes only if the failing
	// split itself clears the count.
	core_words words{7, nullptr};
	const char *problem = nullptr;
	// The length goes along with the pointer, so a NUL inside the line reaches the splitter
	// instead of ending the line early.
	int result = core_split_words(c.line.data(), c.line.size(), &words, &problem);
	if (c.problem) {
		EXPECT_EQ(result, ERR_BAD_SYNTAX);
		EXPECT_STREQ(problem, c.problem);
		EXPECT_EQ(words.argc, 0);
		EXPECT_EQ(words.argv, nullptr);
		EXPECT_TRUE(host().live.empty());
		return;
	}
	ASSERT_EQ(result, 0) << problem;
	EXPECT_EQ(std::vector<std::string>(words.argv, words.argv + words.argc), c.words);
	// The vector ends in a null pointer that argc does not count. A blank line gives argc 0 and
	// still a vector, whose first entry is that null pointer.
	EXPECT_EQ(words.argv[words.argc], nullptr);
	/* Words and vector in one block, freed as one. */
	EXPECT_EQ(host().live.size(), 1u);
	core_words_free(&words);
	EXPECT_TRUE(host().live.empty());
}

using namespace std::string_literals;

// Rows holding a NUL need the s suffix: it keeps the literal's full length, where conversion from
// a plain literal would stop at the first NUL.
INSTANTIATE_TEST_SUITE_P(cases, split, ::testing::Values(
	split_case{"", {}},
	split_case{"   \t ", {}},
	split_case{"linux /Image root=/dev/vda2", {"linux", "/Image", "root=/dev/vda2"}},
	split_case{"  linux\t/Image   ", {"linux", "/Image"}},
	split_case{"a\rb\nc", {"a", "b", "c"}},
	split_case{"linux /Image 'a b  c'", {"linux", "/Image", "a b  c"}},
	split_case{"echo 'it\\s'", {"echo", "it\\s"}},
	split_case{"echo \"a 'b' c\"", {"echo", "a 'b' c"}},
	split_case{"echo 'say \"hi\"'", {"echo", "say \"hi\""}},
	split_case{"echo \"q\\\"q\" \"b\\\\s\" \"\\n\"", {"echo", "q\"q", "b\\s", "\\n"}},
	split_case{"echo \"\\$x\" \"$x\" \"\\`\"", {"echo", "$x", "$x", "`"}},
	split_case{"echo a\\ b \\'c\\' \\\\", {"echo", "a b", "'c'", "\\"}},
	/* A backslash outside quotes keeps even a newline; inside double
	 * quotes a backslash-newline is dropped. */
	split_case{"echo a\\\nb \"c\\\nd\"", {"echo", "a\nb", "cd"}},
	split_case{"echo ab'cd'\"ef\"g", {"echo", "abcdefg"}},
	split_case{"echo '' \"\"", {"echo", "", ""}},
	split_case{"echo ''#x", {"echo", "#x"}},
	split_case{"# a comment", {}},
	split_case{"linux /Image # the kernel", {"linux", "/Image"}},
	split_case{"echo a#b", {"echo", "a#b"}},
	split_case{"echo '#x' \\#y", {"echo", "#x", "#y"}},
	split_case{"echo \xc3\xa9 \xff\x01", {"echo", "\xc3\xa9", "\xff\x01"}},
	split_case{"echo 'open", {}, "unterminated single quote"},
	split_case{"echo \"open", {}, "unterminated double quote"},
	split_case{"echo \"open\\\"", {}, "unterminated double quote"},
	split_case{"echo \"open\\", {}, "unterminated double quote"},
	split_case{"echo trailing\\", {}, "backslash at the end of the line"},
	/* A NUL anywhere, even quoted or in a comment, refuses the line. */
	split_case{"linux Image\0evil root=x"s, {}, "NUL byte in the line"},
	split_case{"linux 'Image\0'"s, {}, "NUL byte in the line"},
	split_case{"linux Image # \0"s, {}, "NUL byte in the line"},
	split_case{"\0"s, {}, "NUL byte in the line"}));

/* A shell would read these words back from the line. */
std::string quoted(const std::string &word, std::mt19937 &random)
{
	switch (random() % 3) {
	case 0:
		return test_support::single_quoted(word);
	case 1:
		return test_support::double_quoted(word);
	default:
		return test_support::backslashed(word);
	}
}

TEST_F(core, quoted_words_split_back_to_themselves)
{
	// A fixed seed, so that a failing round comes back on the next run.
	std::mt19937 random(12345);
	for (int round = 0; round < 2000; round++) {
		std::vector<std::string> words(random() % 6);
		std::string line;
		for (auto &w : words) {
			w.resize(random() % 8);
			// Bytes run from 1 to 255. Zero is left out because a NUL is refused even inside
			// quotes.
			for (auto &c : w)
				c = char(1 + random() % 255);
			// Every word gets its separator in front, so an empty word still shows as a quoted
			// piece of its own, and no words at all give an empty line.
			line += (random() % 2 ? " \t" : " ") + quoted(w, random);
		}
		core_words split;
		const char *problem = nullptr;
		ASSERT_EQ(core_split_words(line.data(), line.size(), &split, &problem), 0) << problem;
		EXPECT_EQ(std::vector<std::string>(split.argv, split.argv + split.argc), words)
			<< ::testing::PrintToString(line);
		core_words_free(&split);
	}
}

TEST_F(core, huge_lines_and_deep_quoting_split_in_one_block)
{
	std::string many;
	for (int i = 0; i < 300000; i++)
		many += "w ";
	core_words split;
	const char *problem = nullptr;
	ASSERT_EQ(core_split_words(many.data(), many.size(), &split, &problem), 0);
	EXPECT_EQ(split.argc, 300000);
	EXPECT_STREQ(split.argv[299999], "w");
	core_words_free(&split);

	// Quoted pieces with no blank between them join, so 'a'"b"'a' and so on is a single word with
	// one character from each piece.
	std::string deep;
	for (int i = 0; i < 200000; i++)
		deep += i % 2 ? "\"b\"" : "'a'";
	ASSERT_EQ(core_split_words(deep.data(), deep.size(), &split, &problem), 0);
	ASSERT_EQ(split.argc, 1);
	EXPECT_EQ(strlen(split.argv[0]), 200000u);
	core_words_free(&split);
	// Two splits, two allocations: one block each, whether it holds 300000 words or one long one.
	EXPECT_EQ(host().allocs, 2u);
}

TEST_F(core, a_line_without_memory_for_its_words_is_out_of_memory)
{
	// Makes the very first allocation fail; 0 turns the failures off again.
	host().alloc_fail_from = 1;
	core_words split{3, nullptr};
	const char *problem = nullptr;
	EXPECT_EQ(core_split_words("a b", 3, &split, &problem), ERR_OUT_OF_MEMORY);
	EXPECT_STREQ(problem, "out of memory");
	EXPECT_EQ(split.argc, 0);
	EXPECT_EQ(split.argv, nullptr);
	/* Only the line's own length counts: what follows it is not read. */
	host().alloc_fail_from = 0;
	// Length 3 covers just "a b". Reading one byte further would meet the open quote and fail as a
	// syntax error.
	ASSERT_EQ(core_split_words("a b'unterminated", 3, &split, &problem), 0);
	EXPECT_EQ(split.argc, 2);
	core_words_free(&split);
}

}
