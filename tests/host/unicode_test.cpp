// SPDX-License-Identifier: MIT
/*
 * host/unicode.h: the hosts' one reading of UTF-8 and UTF-16. Worked cases
 * for the ill-formed pieces, then iconv as the oracle: every code point
 * encoded, and random text, well-formed or not, decoded to the same units
 * and refused at the same byte.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/unicode.h"

namespace {

/* One piece as utf8_decode reads it: bytes taken, code point. */
struct piece {
	// For an ill-formed piece c is BAD and taken is the number of bytes to step over.
	size_t taken;
	uint32_t c;
	bool operator==(const piece &) const = default;
};

constexpr uint32_t BAD = UNICODE_INVALID;

// Splits the whole text by stepping over what each call took. It ends only if utf8_decode takes at
// least one byte a call, ill-formed input included.
std::vector<piece> pieces_of(const std::string &text)
{
	std::vector<piece> out;
	const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
	for (size_t at = 0; at < text.size();) {
		piece p{};
		// The length passed is what is left, so a sequence cut by the end is seen as cut and not
		// read past it.
		p.taken = utf8_decode(bytes + at, text.size() - at, &p.c);
		out.push_back(p);
		at += p.taken;
	}
	return out;
}

// The bytes are a std::string so that a case can hold a NUL. The name in what is also the test's
// name, so it must be unique and made of letters, digits and underscores.
struct decode_case {
	const char *what;
	std::string bytes;
	std::vector<piece> pieces;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const decode_case &c, std::ostream *os)
{
	*os << c.what;
}

class utf8_decoding : public ::testing::TestWithParam<decode_case> {};

TEST_P(utf8_decoding, reads_characters_and_maximal_ill_formed_pieces)
{
	const decode_case &c = GetParam();
	std::vector<piece> got = pieces_of(c.bytes);
	// An assertion that ends the test, because the loop below indexes both lists by one count.
	ASSERT_EQ(got.size(), c.pieces.size());
	for (size_t i = 0; i < got.size(); i++) {
		EXPECT_EQ(got[i].taken, c.pieces[i].taken) << "piece " << i;
		EXPECT_EQ(got[i].c, c.pieces[i].c) << "piece " << i;
	}
}

// A piece is the longest start of a possible character. In e2 82 41 the first two bytes could
// begin one, so they are one piece of 2 and 'A' is read afresh. In e0 9f bf the 9f can never
// follow e0, so e0 stands alone and the two continuation bytes are each a piece of their own.
INSTANTIATE_TEST_SUITE_P(cases, utf8_decoding, ::testing::Values(
	decode_case{"ascii_and_nul", std::string("a\0\x7f", 3), {{1, 'a'}, {1, 0}, {1, 0x7f}}},
	decode_case{"bounds_of_each_length", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
		    {{2, 0x80}, {2, 0x7ff}, {3, 0x800}, {3, 0xffff}, {4, 0x10000}, {4, 0x10ffff}}},
	decode_case{"around_the_surrogates", "\xed\x9f\xbf\xee\x80\x80", {{3, 0xd7ff}, {3, 0xe000}}},
	decode_case{"overlong_two_bytes", "\xc0\xaf\xc1\xbf", {{1, BAD}, {1, BAD}, {1, BAD}, {1, BAD}}},
	decode_case{"overlong_three_bytes", "\xe0\x9f\xbf", {{1, BAD}, {1, BAD}, {1, BAD}}},
	decode_case{"overlong_four_bytes", "\xf0\x8f\xbf\xbf", {{1, BAD}, {1, BAD}, {1, BAD}, {1, BAD}}},
	decode_case{"surrogate", "\xed\xa0\x80", {{1, BAD}, {1, BAD}, {1, BAD}}},
	decode_case{"beyond_u10ffff", "\xf4\x90\x80\x80\xf5\x80", {{1, BAD}, {1, BAD}, {1, BAD}, {1, BAD}, {1, BAD}, {1, BAD}}},
	decode_case{"cut_by_a_byte_that_starts_afresh", "\xe2\x82\x41\xf0\x9f\x98\xc3\xa9",
		    {{2, BAD}, {1, 'A'}, {3, BAD}, {2, 0xe9}}},
	decode_case{"cut_by_the_end", "\xf0\x9f\x98", {{3, BAD}}},
	decode_case{"stray_continuation_and_ff", "\x80\xbf\xff\xfe", {{1, BAD}, {1, BAD}, {1, BAD}, {1, BAD}}}),
	[](const auto &info) { return std::string(info.param.what); });

// Unlike the UTF-8 reader, a lone surrogate is given back as its own value and not as BAD, so a
// caller has to test for it. For d83d de00 the sum is 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
TEST(utf16_decoding, pairs_give_their_character_and_lone_surrogates_themselves)
{
	const struct {
		std::vector<uint16_t> units;
		std::vector<piece> pieces;
	} cases[] = {
		{{'a', 0xe9, 0xffff}, {{1, 'a'}, {1, 0xe9}, {1, 0xffff}}},
		{{0xd83d, 0xde00, 0xdbff, 0xdfff}, {{2, 0x1f600}, {2, 0x10ffff}}},
		{{0xd800, 'z', 0xdc00, 0xd800}, {{1, 0xd800}, {1, 'z'}, {1, 0xdc00}, {1, 0xd800}}},
		{{0xdc00, 0xd800, 0xdc00}, {{1, 0xdc00}, {2, 0x10000}}},
	};
	for (const auto &c : cases) {
		std::vector<piece> got;
		for (size_t at = 0; at < c.units.size();) {
			piece p{};
			p.taken = utf16_decode(c.units.data() + at, c.units.size() - at, &p.c);
			got.push_back(p);
			at += p.taken;
		}
		EXPECT_EQ(got, c.pieces);
	}
	/* A high surrogate at the end of what may be read is not paired with
	 * what lies beyond. */
	const uint16_t pair[] = {0xd83d, 0xde00};
	uint32_t c;
	EXPECT_EQ(utf16_decode(pair, 1, &c), 1u);
	EXPECT_EQ(c, 0xd83du);
}

/* iconv from one encoding to another: the bytes converted, and where it
 * stopped (the input's length when it converted everything). */
struct converted {
	std::string out;
	size_t stopped;
};

// iconv's return value is not looked at: on ill-formed or incomplete input it leaves the source at
// the start of the bad sequence, so the bytes left over tell where it stopped.
converted iconv_convert(const char *to, const char *from, const std::string &in)
{
	iconv_t cd = iconv_open(to, from);
	EXPECT_NE(cd, (iconv_t)-1) << from << " to " << to;
	// Room for the widest growth among the conversions used here, one byte of UTF-8 to two of
	// UTF-16, so that a stop never means a full output buffer.
	std::string out(in.size() * 4 + 16, '\0');
	char *src = const_cast<char *>(in.data()), *dst = out.data();
	size_t src_left = in.size(), dst_left = out.size();
	iconv(cd, &src, &src_left, &dst, &dst_left);
	iconv_close(cd);
	out.resize(out.size() - dst_left);
	return {out, in.size() - src_left};
}

// Writes the low byte first whatever the machine's own order: 0xd83d becomes 3d d8.
std::string le16(const std::vector<uint16_t> &units)
{
	std::string out;
	for (uint16_t u : units) {
		out += char(u & 0xff);
		out += char(u >> 8);
	}
	return out;
}

TEST(iconv_oracle, every_code_point_encodes_as_iconv_writes_it)
{
	std::string utf32, utf8, utf16;
	for (uint32_t c = 0; c <= UNICODE_MAX; c++) {
		// Surrogates are no characters and iconv refuses them in UTF-32, which would stop the
		// whole conversion there.
		if (unicode_surrogate(c))
			continue;
		for (int shift = 0; shift < 32; shift += 8)
			utf32 += char(c >> shift & 0xff);
		uint8_t form8[4];
		// The encoder's call is an argument, so it has filled form8 before append reads from it.
		utf8.append(reinterpret_cast<const char *>(form8), utf8_encode(c, form8));
		uint16_t form16[2];
		size_t n = utf16_encode(c, form16);
		utf16 += le16(std::vector<uint16_t>(form16, form16 + n));
	}
	// The names with LE fix the byte order and keep iconv from putting a byte order mark in front.
	converted want8 = iconv_convert("UTF-8", "UTF-32LE", utf32);
	converted want16 = iconv_convert("UTF-16LE", "UTF-32LE", utf32);
	ASSERT_EQ(want8.stopped, utf32.size());
	ASSERT_EQ(want16.stopped, utf32.size());
	// Compared inside EXPECT_TRUE so that a failure does not print strings of several megabytes.
	EXPECT_TRUE(utf8 == want8.out);
	EXPECT_TRUE(utf16 == want16.out);
	/* And back: our decoders read iconv's forms to the same code points. */
	std::string again;
	const auto *bytes = reinterpret_cast<const uint8_t *>(want8.out.data());
	for (size_t at = 0; at < want8.out.size();) {
		uint32_t c;
		at += utf8_decode(bytes + at, want8.out.size() - at, &c);
		ASSERT_NE(c, BAD) << "at byte " << at;
		for (int shift = 0; shift < 32; shift += 8)
			again += char(c >> shift & 0xff);
	}
	EXPECT_TRUE(again == utf32);
}

/* Random text, half of it built from UTF-8's own byte ranges so that well-
 * formed text, and text that goes wrong at one byte, both come often. */
std::string random_text(std::mt19937 &rng)
{
	static const uint8_t interesting[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1,
					      0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5,
					      0xf7, 0xf8, 0xfe, 0xff};
	std::string text;
	// 0 to 11 bytes, so the empty text is tried too.
	size_t length = rng() % 12;
	for (size_t i = 0; i < length; i++) {
		if (rng() % 2)
			text += char(interesting[rng() % sizeof(interesting)]);
		else
			text += char(rng());
	}
	return text;
}

TEST(iconv_oracle, random_utf8_converts_to_iconv_units_or_stops_where_iconv_stops)
{
	// A fixed seed gives the same texts on every run, so a failure can be repeated.
	std::mt19937 rng(22);
	size_t well_formed = 0;
	for (int round = 0; round < 200000; round++) {
		std::string text = random_text(rng);
		std::vector<uint16_t> units;
		// The text's size stands for no bad byte, as it does in converted.stopped. For 41 c3 the
		// 'A' becomes a unit, the cut c3 sets this to 1, and iconv must stop at 1 with that one
		// unit written.
		size_t first_bad = text.size();
		size_t at = 0;
		for (const piece &p : pieces_of(text)) {
			if (p.c == BAD) {
				first_bad = at;
				break;
			}
			uint16_t form[2];
			size_t n = utf16_encode(p.c, form);
			units.insert(units.end(), form, form + n);
			at += p.taken;
		}
		converted want = iconv_convert("UTF-16LE", "UTF-8", text);
		ASSERT_EQ(first_bad, want.stopped) << ::testing::PrintToString(text);
		ASSERT_TRUE(le16(units) == want.out) << ::testing::PrintToString(text);
		well_formed += first_bad == text.size();
	}
	/* The generator reaches both sides. */
	EXPECT_GT(well_formed, 20000u);
	// Between a tenth and nine tenths of the rounds must be well-formed, or one of the two
	// outcomes would hardly be tested.
	EXPECT_LT(well_formed, 180000u);
}

TEST(iconv_oracle, random_utf16_decodes_as_iconv_reads_it_or_stops_at_the_lone_surrogate)
{
	std::mt19937 rng(16);
	static const uint16_t interesting[] = {0x41, 0xe9, 0xd7ff, 0xd800, 0xdbff, 0xdc00, 0xdfff, 0xe000, 0xffff};
	for (int round = 0; round < 100000; round++) {
		std::vector<uint16_t> units(rng() % 8);
		for (uint16_t &u : units)
			u = rng() % 2 ? interesting[rng() % std::size(interesting)] : uint16_t(rng());
		std::string utf8;
		// Counted in bytes, as iconv counts its input, hence the doubling of unit indexes.
		size_t first_bad = units.size() * 2;
		for (size_t at = 0; at < units.size();) {
			uint32_t c;
			size_t n = utf16_decode(units.data() + at, units.size() - at, &c);
			// A proper pair decodes to 0x10000 or more, so a surrogate value here can only be a
			// lone one.
			if (unicode_surrogate(c)) {
				first_bad = at * 2;
				break;
			}
			uint8_t form[4];
			utf8.append(reinterpret_cast<const char *>(form), utf8_encode(c, form));
			at += n;
		}
		converted want = iconv_convert("UTF-8", "UTF-16LE", le16(units));
		ASSERT_EQ(first_bad, want.stopped);
		ASSERT_TRUE(utf8 == want.out);
	}
}

}
