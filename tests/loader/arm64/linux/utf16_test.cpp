// SPDX-License-Identifier: MIT
/* UTF-8 to UTF-16 conversion of the load options. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "loader/arm64/linux/loader.h"

namespace {

// Runs utf8_to_utf16 over rows of source bytes, an output capacity and the exact units expected.
// One parameterized body serves both suites: the first covers valid and malformed sequences, the
// second tight capacities. The body passes a buffer four units longer than the stated capacity and
// filled with a marker, so a write beyond the result shows. Capacity 0 has a test of its own,
// because 0 in a row selects the default.
struct utf16_case {
	const char *name;
	const char *source;
	uint32_t capacity;		/* 0: strlen + 1, as the kernel start passes it */
	std::vector<uint16_t> units;
};

void PrintTo(const utf16_case &c, std::ostream *os)
{
	*os << c.name;
}

class utf8_to_utf16_table : public ::testing::TestWithParam<utf16_case> {};

TEST_P(utf8_to_utf16_table, writes_the_units_and_nothing_more)
{
	const auto &c = GetParam();
	// The default cuts no row short: a four-byte sequence gives two units and a rejected byte
	// gives one.
	uint32_t capacity = c.capacity ? c.capacity : static_cast<uint32_t>(strlen(c.source) + 1);
	std::vector<uint16_t> out(capacity + 4, 0xbeef);

	uint32_t n = utf8_to_utf16(out.data(), capacity, c.source);

	// This has to stop the test on a mismatch, since n bounds the copy on the next line and a
	// larger value could run past the buffer.
	ASSERT_EQ(n, c.units.size());
	EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + n), c.units);
	for (size_t i = n; i < out.size(); i++) {
		EXPECT_EQ(out[i], 0xbeef) << "unit " << i << " written past the text";
	}
}

// Overlong forms give one 0x3f per byte, while a sequence cut short gives one for all its bytes:
// e2 82 41 becomes 3f 41. Above 0x10ffff the high half is cut to ten bits: f7 bf bf bf is
// 0x1fffff, less 0x10000 is 0x1effff, whose upper part 0x7bf becomes 0x3bf, hence 0xdbbf.
INSTANTIATE_TEST_SUITE_P(worked_examples, utf8_to_utf16_table, ::testing::Values(
	utf16_case{"ascii", "\x41", 0, {0x0041}},
	utf16_case{"two_ascii", "\x48\x69", 0, {0x0048, 0x0069}},
	utf16_case{"two_byte", "\xc3\xa9", 0, {0x00e9}},
	utf16_case{"three_byte", "\xe2\x82\xac", 0, {0x20ac}},
	utf16_case{"four_byte_pair", "\xf0\x9f\x98\x80", 0, {0xd83d, 0xde00}},
	utf16_case{"lowest_four_byte", "\xf0\x90\x80\x80", 0, {0xd800, 0xdc00}},
	utf16_case{"lowest_three_byte", "\xe0\xa0\x80", 0, {0x0800}},
	utf16_case{"overlong_two_byte", "\xc0\x80", 0, {0x3f, 0x3f}},
	utf16_case{"overlong_three_byte_nul", "\xe0\x80\x80", 0, {0x3f, 0x3f, 0x3f}},
	utf16_case{"overlong_three_byte_top", "\xe0\x9f\xbf", 0, {0x3f, 0x3f, 0x3f}},
	utf16_case{"overlong_four_byte_nul", "\xf0\x80\x80\x80", 0, {0x3f, 0x3f, 0x3f, 0x3f}},
	utf16_case{"overlong_four_byte_top", "\xf0\x8f\xbf\xbf", 0, {0x3f, 0x3f, 0x3f, 0x3f}},
	utf16_case{"lone_continuation", "\x80", 0, {0x3f}},
	utf16_case{"continuation_then_ascii", "\xbf\x41", 0, {0x3f, 0x41}},
	utf16_case{"two_byte_cut_by_ascii", "\xc3\x41", 0, {0x3f, 0x41}},
	utf16_case{"three_byte_cut_by_ascii", "\xe2\x82\x41", 0, {0x3f, 0x41}},
	utf16_case{"two_byte_cut_by_nul", "\xc3", 0, {0x3f}},
	utf16_case{"three_byte_cut_by_nul", "\xe2\x82", 0, {0x3f}},
	utf16_case{"four_byte_cut_by_nul", "\xf0\x9f\x98", 0, {0x3f}},
	utf16_case{"five_byte_form", "\xf8\x88\x80\x80\x80", 0, {0x3f, 0x3f, 0x3f, 0x3f, 0x3f}},
	utf16_case{"byte_ff", "\xff", 0, {0x3f}},
	utf16_case{"surrogate_passes", "\xed\xa0\x80", 0, {0xd800}},
	utf16_case{"highest_code_point", "\xf4\x8f\xbf\xbf", 0, {0xdbff, 0xdfff}},
	utf16_case{"above_10ffff", "\xf4\x90\x80\x80", 0, {0xd800, 0xdc00}},
	utf16_case{"f7_form", "\xf7\xbf\xbf\xbf", 0, {0xdbbf, 0xdfff}},
	utf16_case{"empty", "", 0, {}}),
	[](const auto &info) { return std::string(info.param.name); });

// With capacity 3, one unit is left after "AB"; the pair needs two, so neither half is written and
// the result is 2. No unit is kept back for a terminator: "ABC" with capacity 2 fills both.
INSTANTIATE_TEST_SUITE_P(capacity, utf8_to_utf16_table, ::testing::Values(
	utf16_case{"pair_does_not_fit_in_one_unit", "\x41\x42\xf0\x9f\x98\x80", 3,
		   {0x0041, 0x0042}},
	utf16_case{"pair_fits_in_two_units", "\x41\x42\xf0\x9f\x98\x80", 4,
		   {0x0041, 0x0042, 0xd83d, 0xde00}},
	utf16_case{"question_mark_fills_the_last_unit", "\x41\xff", 2, {0x0041, 0x003f}},
	utf16_case{"stops_before_later_text", "\x41\x42\x43", 2, {0x0041, 0x0042}}),
	[](const auto &info) { return std::string(info.param.name); });

TEST(utf8_to_utf16, zero_capacity_writes_nothing)
{
	uint16_t out = 0xbeef;
	EXPECT_EQ(utf8_to_utf16(&out, 0, "A"), 0u);
	EXPECT_EQ(out, 0xbeef);
}

}
