// SPDX-License-Identifier: MIT
/* Kernel command-line composition: sizes, quoting, escaping and cut lines. */
#include <cstring>

#include "cmdline/cmdline.h"
#include "tests/loader/arm64/linux/module_machine.h"

namespace {

using kernel_test::module_machine;

// Checks how kernel arguments become one command line: the bytes each needs, which are written
// when the buffer is short, and that the resulting text is handed to verification. Single
// arguments go through arg_escape_size(); whole lists go through kernel_cmdline_length(), whose
// result is the buffer size for an uncut line, and then kernel_cmdline_compose(). The composing
// tests run on module_machine because they read the recorded measurements and inject a refusal.
struct escape_case {
	const char *name;
	const char *arg;
	// Bytes of the argument with its backslashes and surrounding quotes, but without separator or
	// NUL: "a b" is 3 + 2 = 5.
	uint32_t size;
	int quoted;
};

void PrintTo(const escape_case &c, std::ostream *os)
{
	*os << c.name;
}

class escape_size : public ::testing::TestWithParam<escape_case> {};

TEST_P(escape_size, counts_escapes_and_quotes)
{
	const auto &c = GetParam();
	// Starts at a value that is neither 0 nor 1, so a flag left unwritten is noticed.
	int quoted = -1;
	EXPECT_EQ(arg_escape_size(c.arg, &quoted), c.size);
	EXPECT_EQ(quoted, c.quoted);
	// The flag is optional: a null pointer must give the same size.
	EXPECT_EQ(arg_escape_size(c.arg, nullptr), c.size);
}

// A space brings quotes, while quotes and backslashes bring one backslash each. The quoted value
// has 14 bytes, plus 2 backslashes and 2 outer quotes: 18.
INSTANTIATE_TEST_SUITE_P(table, escape_size, ::testing::Values(
	escape_case{"path", "/vmlinuz", 8, 0},
	escape_case{"root", "root=/dev/sda1", 14, 0},
	escape_case{"space", "a b", 5, 1},
	escape_case{"double_quote", "x\"y", 4, 0},
	escape_case{"single_quote", "it's", 5, 0},
	escape_case{"backslash", "a\\b", 4, 0},
	escape_case{"quoted_value", "say=\"hi there\"", 18, 1},
	escape_case{"lone_space", " ", 3, 1},
	escape_case{"empty", "", 0, 0},
	escape_case{"tab_and_newline", "a\tb\nc", 5, 0},
	escape_case{"high_byte_then_quote", "\xe9\"", 3, 0},
	/* Neighbours of the escaped bytes in the bit test. */
	escape_case{"bytes_around_escapes", "!#&([]", 6, 0}),
	[](const auto &info) { return std::string(info.param.name); });

struct compose_case {
	const char *name;
	std::vector<const char *> args;
	uint64_t size;			/* 0: kernel_cmdline_length of the args */
	uint32_t length;		/* kernel_cmdline_length */
	const char *text;
};

void PrintTo(const compose_case &c, std::ostream *os)
{
	*os << c.name;
}

// The escaped sizes are 8, 14, 5 and 4, together 31; three spaces and the NUL make 35.
const std::vector<const char *> example = {"/vmlinuz", "root=/dev/sda1", "a b", "x\"y"};

class compose : public module_machine, public ::testing::WithParamInterface<compose_case> {};

TEST_P(compose, writes_the_leading_arguments_that_fit)
{
	const auto &c = GetParam();
	int argc = static_cast<int>(c.args.size());
	EXPECT_EQ(kernel_cmdline_length(argc, c.args.data()), c.length);

	uint64_t size = c.size ? c.size : c.length;
	const size_t slack = 16;
	// The buffer is longer than the size passed on, and its fill pattern exposes a write past that
	// size as well as remains of an argument that was dropped.
	std::vector<char> buf(size + slack, '\xaa');
	EXPECT_EQ(kernel_cmdline_compose(argc, c.args.data(), buf.data(), size, 0), 0);

	// Bounded by the whole buffer, so a missing NUL cannot make the scan run on.
	size_t written = strnlen(buf.data(), buf.size()) + 1;
	EXPECT_EQ(std::string(buf.data()), c.text);
	ASSERT_LE(written, size);
	for (size_t i = written; i < buf.size(); i++) {
		ASSERT_EQ(buf[i], '\xaa') << "byte " << i << " written past the NUL";
	}
	if (!c.size) {
		EXPECT_EQ(written, c.length) << "a full composition fills its buffer";
	}

	/* The text is verified even when it was cut. */
	ASSERT_FALSE(bootsim::measurements().empty());
	EXPECT_EQ(bootsim::measurements().back().kind, 0);
	EXPECT_EQ(bootsim::measurements().back().text, c.text);
}

// Arguments are kept or dropped whole. With 34 bytes the first three need 30 with the NUL, and the
// fourth would need 35. Composition stops at the first that does not fit: "/vmlinuz x" would need
// only 11 of 12 bytes, yet x is left out.
INSTANTIATE_TEST_SUITE_P(table, compose, ::testing::Values(
	compose_case{"example", example, 0, 35, "/vmlinuz root=/dev/sda1 \"a b\" x\\\"y"},
	compose_case{"cut_at_34", example, 34, 35, "/vmlinuz root=/dev/sda1 \"a b\""},
	compose_case{"cut_at_8", example, 8, 35, ""},
	compose_case{"cut_at_1", example, 1, 35, ""},
	compose_case{"later_argument_left_out_though_it_fits",
		     {"/vmlinuz", "much-too-long-argument", "x"}, 12, 34, "/vmlinuz"},
	compose_case{"no_arguments", {}, 0, 1, ""},
	compose_case{"empty_argument_inside", {"/k", "", "x"}, 0, 6, "/k  x"},
	compose_case{"empty_argument_last", {"/k", ""}, 0, 4, "/k "},
	compose_case{"only_empty_argument", {""}, 0, 1, ""},
	compose_case{"tab_and_newline_unquoted", {"a\tb", "c\nd"}, 0, 8, "a\tb c\nd"},
	compose_case{"high_byte_kept", {"\xe9\""}, 0, 4, "\xe9\\\""},
	compose_case{"file_name_with_space", {"/boot/my kernel", "quiet"}, 0, 24,
		     "\"/boot/my kernel\" quiet"},
	compose_case{"quote_before_the_name", {"say=\"hi there\""}, 0, 19,
		     "\"say=\\\"hi there\\\"\""},
	compose_case{"single_quote_and_backslash", {"it's", "a\\b"}, 0, 11, "it\\'s a\\\\b"}),
	[](const auto &info) { return std::string(info.param.name); });

TEST(cmdline_length, is_one_without_arguments)
{
	const char *none[] = {nullptr};
	EXPECT_EQ(kernel_cmdline_length(0, none), 1u);
	// A negative count behaves like zero: only the NUL is counted.
	EXPECT_EQ(kernel_cmdline_length(-3, none), 1u);
	EXPECT_EQ(kernel_cmdline_length64(0, none), 1u);
}

using verification = module_machine;

TEST_F(verification, kind_is_handed_on_and_a_refusal_is_returned)
{
	const char *args[] = {"/k", "quiet"};
	char buf[16];

	EXPECT_EQ(kernel_cmdline_compose(2, args, buf, sizeof(buf), 7), 0);
	ASSERT_EQ(bootsim::measurements().size(), 1u);
	EXPECT_EQ(bootsim::measurements()[0].kind, 7);

	// Calls are counted from the start of the test, so the successful verification above was
	// number 1 and the next one fails.
	ASSERT_TRUE(test_support::add_fault("string_verify:2"));
	int r = kernel_cmdline_compose(2, args, buf, sizeof(buf), 0);
	EXPECT_NE(r, 0);
	EXPECT_EQ(r, current_error);
	EXPECT_STREQ(buf, "/k quiet") << "a refused text stays in the buffer";
}

}
