// SPDX-License-Identifier: MIT
/*
 * The firmware host's console path (host/efi/console.cpp) built for Linux
 * against a ConOut of the test's own: UTF-8 becomes UTF-16 one character to
 * one unit or one '?' (a name's character beyond U+FFFF a pair), "\n"
 * becomes "\r\n", long text goes out in bounded
 * NUL-terminated pieces, and text is never taken for a format.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/efi/efi_host.h"

EFI_SYSTEM_TABLE *efi_system_table;

void *port_alloc(size_t size)
{
	return malloc(size ? size : 1);
}

void port_free(void *block)
{
	free(block);
}

namespace {

/* Each OutputString call: its units up to the NUL. */
std::vector<std::u16string> pieces;

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *text)
{
	std::u16string piece;
	while (*text)
		piece += char16_t(*text++);
	pieces.push_back(piece);
	return EFI_SUCCESS;
}

class console : public ::testing::Test {
protected:
	void SetUp() override
	{
		pieces.clear();
		out.OutputString = output_string;
		table.ConOut = &out;
		efi_system_table = &table;
	}
	void TearDown() override { efi_system_table = nullptr; }

	std::u16string shown() const
	{
		std::u16string all;
		for (const auto &p : pieces)
			all += p;
		return all;
	}

	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL out{};
	EFI_SYSTEM_TABLE table{};
};

struct utf8_case {
	const char *what;
	std::string text;
	std::u16string units;
	bool lossy;
};

void PrintTo(const utf8_case &c, std::ostream *os)
{
	*os << c.what;
}

class utf8 : public ::testing::TestWithParam<utf8_case> {};

TEST_P(utf8, converts_characters_and_marks_each_ill_formed_piece)
{
	const utf8_case &c = GetParam();
	std::vector<CHAR16> out(c.text.size() + 1, 0xffff);
	size_t used = 0;
	bool lossy = !c.lossy;
	size_t units = efi_utf16_from_utf8(out.data(), out.size(), c.text.data(), c.text.size(),
					   &used, &lossy);
	EXPECT_EQ(std::u16string(out.begin(), out.begin() + units), c.units);
	EXPECT_EQ(out[units], 0);
	EXPECT_EQ(used, c.text.size());
	EXPECT_EQ(lossy, c.lossy);
}

INSTANTIATE_TEST_SUITE_P(cases, utf8, ::testing::Values(
	utf8_case{"ascii_and_percent", "/100%s.img", u"/100%s.img", false},
	utf8_case{"two_and_three_bytes", "\xc3\xa9t\xe2\x82\xac", u"\u00e9t\u20ac", false},
	utf8_case{"beyond_bmp_is_a_pair", "a\xf0\x9f\x98\x80z", u"a\U0001f600z", false},
	utf8_case{"four_byte_lead_cut_short", "a\xf0\x9f", u"a?", true},
	utf8_case{"overlong_two_bytes", "\xc0\xaf", u"??", true},
	utf8_case{"overlong_three_bytes", "\xe0\x80\xaf", u"???", true},
	utf8_case{"surrogate", "\xed\xa0\x80", u"???", true},
	utf8_case{"beyond_u10ffff", "\xf4\x90\x80\x80", u"????", true},
	utf8_case{"lone_continuation_and_ff", "\x80\xff", u"??", true},
	utf8_case{"lead_then_ascii", "\xc3(", u"?(", true}),
	[](const auto &info) { return std::string(info.param.what); });

TEST(utf8_capacity, stops_at_capacity_with_a_nul_and_says_what_it_used)
{
	CHAR16 out[4] = {1, 1, 1, 1};
	size_t used = 0;
	bool lossy = true;
	EXPECT_EQ(efi_utf16_from_utf8(out, 4, "ab\xc3\xa9xyz", 7, &used, &lossy), 3u);
	EXPECT_EQ(std::u16string(out, out + 3), u"ab\u00e9");
	EXPECT_EQ(out[3], 0);
	EXPECT_EQ(used, 4u);
	EXPECT_FALSE(lossy);
	/* A pair is written whole or not at all. */
	EXPECT_EQ(efi_utf16_from_utf8(out, 4, "ab\xf0\x9f\x98\x80", 6, &used, &lossy), 2u);
	EXPECT_EQ(std::u16string(out, out + 3), std::u16string(u"ab\0", 3));
	EXPECT_EQ(used, 2u);
}

TEST_F(console, lines_end_in_cr_lf_and_nul_bytes_are_dropped)
{
	const std::string text("one\ntwo\0\n\n%s%n\n", 16);
	port_output(CORE_ERR, text.data(), text.size());
	EXPECT_EQ(shown(), u"one\r\ntwo\r\n\r\n%s%n\r\n");
}

/* Long text is cut into pieces the size of the host's buffer; a CR LF is
 * never split and nothing is lost or repeated at the cuts. */
TEST_F(console, long_text_goes_out_whole_in_bounded_pieces)
{
	std::string text;
	std::u16string expected;
	for (int i = 0; i < 5000; i++) {
		text += i % 7 ? "x" : "\n";
		expected += i % 7 ? u"x" : u"\r\n";
		if (i % 11 == 0) {
			text += "\xe2\x82\xac\xf0\x9f\x98\x80";
			expected += u"\u20ac?";
		}
	}
	port_output(CORE_OUT, text.data(), text.size());
	EXPECT_EQ(shown(), expected);
	ASSERT_GT(pieces.size(), 1u);
	for (const auto &p : pieces) {
		EXPECT_LT(p.size(), 256u);
		EXPECT_NE(p.back(), u'\r');
	}
}

/* ConOut takes no pairs: a character beyond U+FFFF is one mark, an
 * ill-formed piece too, as the firmware's file names read them. */
TEST_F(console, what_conout_cannot_show_is_one_mark_a_piece)
{
	const std::string text = "\xf0\x9f\x98\x80|\xe0\x80\xaf|\xe2\x82|\xc3\xa9";
	port_output(CORE_OUT, text.data(), text.size());
	EXPECT_EQ(shown(), u"?|???|?|\u00e9");
}

TEST_F(console, core_print_shows_a_name_holding_formats_as_it_is)
{
	core_print(CORE_ERR, "file '%s' not found\n", "/%s%n%p\xf0\x9f\x98\x80");
	EXPECT_EQ(shown(), u"file '/%s%n%p?' not found\r\n");
}

TEST_F(console, no_console_is_no_output)
{
	table.ConOut = nullptr;
	port_output(CORE_OUT, "x\n", 2);
	efi_system_table = nullptr;
	port_output(CORE_OUT, "x\n", 2);
	EXPECT_TRUE(pieces.empty());
}

/* A status without a name is shown in full, the error bit included. */
TEST(status_text, names_known_statuses_and_shows_others_whole)
{
	EXPECT_STREQ(efi_status_text(EFI_NOT_FOUND), "EFI_NOT_FOUND");
	EXPECT_STREQ(efi_status_text(0x8000000000000019ULL), "status 0x8000000000000019");
	EXPECT_STREQ(efi_status_text(0xffffffffffffffffULL), "status 0xffffffffffffffff");
	EXPECT_STREQ(efi_status_text(4), "status 0x4");
}

}

/* The firmware's terminal would show a bell as '?': it rings the bell's own
 * way between the text around it, or not at all. */
int bells;

TEST_F(console, a_bell_rings_apart_from_the_text)
{
	bells = 0;
	efi_console_bell_set([] { bells++; });
	port_output(CORE_OUT, "ab\a\acd\a", 7);
	efi_console_bell_set(nullptr);
	EXPECT_EQ(bells, 3);
	EXPECT_EQ(shown(), u"abcd");
	ASSERT_GE(pieces.size(), 2u);
	EXPECT_EQ(pieces[0], u"ab");
	port_output(CORE_OUT, "\a", 1);
	EXPECT_EQ(shown(), u"abcd");
}

/* Names from the firmware's directories become UTF-8 for the console. */
TEST(utf8_from_utf16, converts_whole_characters_and_marks_controls_and_surrogates)
{
	char out[16];
	const CHAR16 name[] = {'a', 0xe9, 0x20ac, 0x01, 0xd800, 'z', 0};
	EXPECT_EQ(efi_utf8_from_utf16(out, sizeof(out), name), 9u);
	EXPECT_STREQ(out, "a\xc3\xa9\xe2\x82\xac??z");
	/* A character that does not fit whole is left out, with the NUL kept. */
	EXPECT_EQ(efi_utf8_from_utf16(out, 5, name), 3u);
	EXPECT_STREQ(out, "a\xc3\xa9");
	/* No name on the volume moves the cursor of a terminal that "ls" prints
	 * to: C0, DEL and C1 controls (U+009B is a CSI) are marked. */
	const CHAR16 hostile[] = {'a', 0x1b, 0x9b, 0x85, 0x9f, 0x7f, 0xa0, 'b', 0};
	EXPECT_EQ(efi_utf8_from_utf16(out, sizeof(out), hostile), 9u);
	EXPECT_STREQ(out, "a?????\xc2\xa0" "b");
	/* A name beyond U+FFFF, as a FAT long name holds it, reads as it was
	 * written; a pair cut by the end of the name is a lone surrogate. */
	const CHAR16 emoji[] = {'a', 0xd83d, 0xde00, 0xd83d, 0};
	EXPECT_EQ(efi_utf8_from_utf16(out, sizeof(out), emoji), 6u);
	EXPECT_STREQ(out, "a\xf0\x9f\x98\x80?");
}
