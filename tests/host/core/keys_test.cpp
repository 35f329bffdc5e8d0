// SPDX-License-Identifier: MIT
/*
 * The prompt's key decoding alone (host/core/keys.cpp): a table of what a
 * console hands in, bytes, pauses and scan codes, and the keys that come
 * out, in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/keys.h"

namespace {

/* Input: bytes as they stand, with '|' for a pause and '{X}' for a scan
 * code (U D L R H E X for Up, Down, Left, Right, Home, End, Delete; O for a
 * key with no use). A literal '|' or '{' does not occur in the cases. */
std::vector<core_key> keys_of(const std::string &input)
{
	std::vector<core_key> out;
	for (size_t i = 0; i < input.size(); i++) {
		if (input[i] == '|') {
			out.push_back({CORE_KEY_NONE, 0});
		} else if (input[i] == '{') {
			core_key_kind kind = CORE_KEY_OTHER;
			// Steps from the brace to the letter. 'O' has no case of its own and keeps
			// CORE_KEY_OTHER.
			switch (input[++i]) {
			case 'U': kind = CORE_KEY_UP; break;
			case 'D': kind = CORE_KEY_DOWN; break;
			case 'L': kind = CORE_KEY_LEFT; break;
			case 'R': kind = CORE_KEY_RIGHT; break;
			case 'H': kind = CORE_KEY_HOME; break;
			case 'E': kind = CORE_KEY_END; break;
			case 'X': kind = CORE_KEY_DELETE; break;
			}
			out.push_back({kind, 0});
			i++;	/* the '}' */
		} else {
			// The cast keeps bytes from 0x80 up in the range 128 to 255 where char is signed.
			out.push_back({CORE_KEY_BYTE, uint8_t(input[i])});
		}
	}
	return out;
}

std::string shown(const core_edit_key &k)
{
	// Indexed by the kind, so the order must follow the enumerators of the edit key kinds; a new
	// kind in the middle would shift the names after it.
	static const char *const names[] = {"", "enter", "backspace", "delete", "left", "right", "home", "end",
					    "up", "down", "tab", "drop", "leave", "erase", "refused"};
	if (k.kind == EDIT_CHARACTER)
		return "'" + std::string(reinterpret_cast<const char *>(k.bytes), k.length) + "'";
	return names[k.kind];
}

std::string decoded(const std::string &input)
{
	// One decoder serves the whole input, because a sequence or a character spans several calls.
	// It starts zeroed, with nothing open.
	core_key_decoder d{};
	std::string out;
	for (core_key key : keys_of(input)) {
		// One key can give two: 'a' after a lone 0xc3 first refuses the open character and then
		// stands for itself. A key that only continues a sequence gives none, so count may be 0.
		core_edit_key keys[2];
		size_t count = core_keys_decode(&d, key, keys);
		EXPECT_LE(count, 2u);
		for (size_t i = 0; i < count; i++)
			out += (out.empty() ? "" : " ") + shown(keys[i]);
	}
	return out;
}

struct keys_case {
	const char *what;
	std::string input;
	std::string keys;
};

void PrintTo(const keys_case &c, std::ostream *os)
{
	*os << c.what;
}

class key_decoding : public ::testing::TestWithParam<keys_case> {};

TEST_P(key_decoding, gives_the_keys_in_order)
{
	EXPECT_EQ(decoded(GetParam().input), GetParam().keys);
}

// An incomplete but valid start is refused once as a whole, as 0xe2 0x82 before a carriage return,
// while bytes that can never form a character are refused one by one: the eight of the overlong
// row give eight. A pause cuts an open sequence but not a CR LF pair, so the newline after "\r|"
// adds no enter, whereas a scan code between the two makes it count. "\xc3" "a" is split in two
// literals because the hex escape would otherwise take the 'a' as a digit.
INSTANTIATE_TEST_SUITE_P(cases, key_decoding, ::testing::Values(
	keys_case{"ascii", "a b~", "'a' ' ' 'b' '~'"},
	keys_case{"utf8_whole", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "'\xc3\xa9' '\xe2\x82\xac' '\xf0\x9f\x98\x80'"},
	keys_case{"utf8_cut_by_a_byte_that_counts", "\xc3" "a\xe2\x82\r", "refused 'a' refused enter"},
	keys_case{"overlong_surrogate_beyond", "\xe0\x80\xed\xa0\xf4\x90\xc0\xff",
		  "refused refused refused refused refused refused refused refused"},
	keys_case{"cursor_sequences", "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1bOA\x1bOF",
		  "up down right left home end up end"},
	keys_case{"tilde_sequences", "\x1b[1~\x1b[4~\x1b[3~\x1b[7~\x1b[8~\x1b[2~\x1b[3;5~",
		  "home end delete home end refused refused"},
	keys_case{"sequence_too_long_is_read_to_its_end", "\x1b[1;2;3;4;5~x", "refused 'x'"},
	keys_case{"unknown_final_and_ss3", "\x1b[Z\x1bOZ", "refused refused"},
	keys_case{"alt_and_a_key_is_one_sequence", "\x1bxy", "refused 'y'"},
	keys_case{"escape_cut_by_a_control", "\x1b\x01\x1b[\r\x1bO\x7f", "refused refused refused enter refused backspace"},
	keys_case{"escape_escape", "\x1b\x1b[A", "refused up"},
	keys_case{"cut_by_a_pause", "\x1b|[A\x1b[|A\xc3|\xa9", "refused '[' 'A' refused 'A' refused refused"},
	keys_case{"a_pause_with_nothing_open", "|a||", "'a'"},
	keys_case{"cr_lf_is_one_enter", "\r\n\n\r\r\r|\n", "enter enter enter enter enter"},
	keys_case{"a_scan_code_ends_cr_lf", "\r{U}\n", "enter up enter"},
	keys_case{"controls", "\x7f\x08\x03\x04\x15\t\x01\x1f", "backspace backspace drop leave erase tab refused refused"},
	keys_case{"scan_codes", "{U}{D}{L}{R}{H}{E}{X}{O}", "up down left right home end delete refused"},
	keys_case{"a_scan_code_cuts_what_is_open", "\x1b[{L}\xe2{X}", "refused left refused delete"}),
	[](const auto &info) { return std::string(info.param.what); });

TEST(key_decoding_wait, open_while_a_sequence_or_a_character_is_half_read)
{
	// Open is what core_keys_open must say after the last key of the input. A final byte, a
	// complete character, a pause or a scan code each leave nothing open.
	const struct {
		std::string input;
		bool open;
	} cases[] = {
		{"", false}, {"\x1b", true}, {"\x1b[", true}, {"\x1b[1", true}, {"\x1bO", true}, {"\x1b[1~", false},
		{"\xf0", true}, {"\xf0\x9f\x98", true}, {"\xf0\x9f\x98\x80", false}, {"\x1b|", false}, {"\xc3{U}", false},
	};
	for (const auto &c : cases) {
		core_key_decoder d{};
		core_edit_key keys[2];
		// The decoded keys are overwritten and ignored here, since only the state left in the
		// decoder matters.
		for (core_key key : keys_of(c.input))
			core_keys_decode(&d, key, keys);
		// The input is printed escaped on failure, as it holds control bytes and incomplete UTF-8.
		EXPECT_EQ(core_keys_open(&d), c.open) << ::testing::PrintToString(c.input);
	}
}

}
