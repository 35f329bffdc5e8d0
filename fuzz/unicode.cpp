// SPDX-License-Identifier: MIT
/*
 * host/unicode.h on random bytes, read as UTF-8 and as UTF-16LE: every
 * piece takes at least one byte and no more than its form; a character
 * encodes back to exactly the bytes it was read from, and an ill-formed
 * piece is no prefix of a character; and iconv converts the text to the same
 * units, or stops at the same byte.
 */
#include <iconv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "host/unicode.h"

namespace {

// Decodes each input piece by piece in both encodings, builds the expected text in the other
// encoding, and compares it with one iconv call over the same bytes. The expected text stops
// growing at the first ill-formed piece, because iconv stops there too; that piece's byte offset
// must equal the count of input bytes iconv consumed. The two conversion descriptors live across
// inputs, so every conversion resets its descriptor first.
struct converted {
	std::string out;
	size_t stopped;
};

converted iconv_convert(iconv_t cd, const std::string &in)
{
	// Ample for both directions, so iconv never stops for lack of room: one ASCII byte becomes two
	// bytes of UTF-16, and a two-byte unit becomes at most three bytes of UTF-8.
	std::string out(in.size() * 4 + 16, '\0');
	char *src = const_cast<char *>(in.data()), *dst = out.data();
	size_t src_left = in.size(), dst_left = out.size();
	iconv(cd, nullptr, nullptr, nullptr, nullptr);
	// The result can be ignored: at an invalid or incomplete sequence iconv leaves src at its
	// start, so src_left gives the offset.
	iconv(cd, &src, &src_left, &dst, &dst_left);
	out.resize(out.size() - dst_left);
	return {out, in.size() - src_left};
}

void put_le16(std::string &out, uint16_t u)
{
	out += char(u & 0xff);
	out += char(u >> 8);
}

void as_utf8(const std::string &text, iconv_t to_utf16)
{
	const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
	std::string utf16;
	// text.size() means no bad piece yet; at stays below it inside the loop, so no real offset can
	// be mistaken for it.
	size_t at = 0, first_bad = text.size();
	while (at < text.size()) {
		uint32_t c;
		size_t taken = utf8_decode(bytes + at, text.size() - at, &c);
		CHECK(taken >= 1 && taken <= 4 && taken <= text.size() - at, "%zu bytes taken at %zu of %s",
		      taken, at, shown(text).c_str());
		if (c == UNICODE_INVALID) {
			CHECK(taken < 4, "a whole four-byte piece refused at %zu of %s", at, shown(text).c_str());
			/* Maximal: the byte after the piece could not have continued it. */
			if (at + taken < text.size() && utf8_length(bytes[at]) > 1)
				CHECK(!utf8_continues(bytes + at, taken, bytes[at + taken]),
				      "piece at %zu of %s stops early", at, shown(text).c_str());
			if (first_bad == text.size())
				first_bad = at;
		} else {
			CHECK(c <= UNICODE_MAX && !unicode_surrogate(c), "U+%X read at %zu of %s", c, at,
			      shown(text).c_str());
			uint8_t form[4];
			size_t n = utf8_encode(c, form);
			CHECK(n == taken && std::string(reinterpret_cast<char *>(form), n) == text.substr(at, n),
			      "U+%X at %zu of %s encodes to other bytes", c, at, shown(text).c_str());
			uint16_t units[2];
			size_t count = utf16_encode(c, units);
			uint32_t back;
			CHECK(utf16_decode(units, count, &back) == count && back == c, "U+%X does not survive UTF-16", c);
			if (first_bad == text.size())
				for (size_t i = 0; i < count; i++)
					put_le16(utf16, units[i]);
		}
		// Goes on past a bad piece, so the later ones are still checked although utf16 no longer
		// grows.
		at += taken;
	}
	converted want = iconv_convert(to_utf16, text);
	CHECK(want.stopped == first_bad, "%s: first ill-formed byte %zu, iconv stops at %zu", shown(text).c_str(),
	      first_bad, want.stopped);
	CHECK(want.out == utf16, "%s: units differ from iconv's", shown(text).c_str());
}

void as_utf16(const std::string &text, iconv_t to_utf8)
{
	std::vector<uint16_t> units;
	// Low byte first: 3d d8 gives 0xd83d. An odd last byte forms no unit and is left out.
	for (size_t i = 0; i + 1 < text.size(); i += 2)
		units.push_back(uint16_t(uint8_t(text[i]) | uint8_t(text[i + 1]) << 8));
	std::string utf8;
	size_t first_bad = units.size() * 2;
	for (size_t at = 0; at < units.size();) {
		uint32_t c;
		size_t taken = utf16_decode(units.data() + at, units.size() - at, &c);
		CHECK(taken == 1 || (taken == 2 && c >= 0x10000 && c <= UNICODE_MAX), "U+%X from %zu units", c, taken);
		if (unicode_surrogate(c)) {
			first_bad = at * 2;
			break;
		}
		uint8_t form[4];
		utf8.append(reinterpret_cast<char *>(form), utf8_encode(c, form));
		at += taken;
	}
	// Cut to whole units, or iconv would meet the odd byte that the loop above never saw.
	converted want = iconv_convert(to_utf8, text.substr(0, units.size() * 2));
	CHECK(want.stopped == first_bad, "units of %s: lone surrogate at byte %zu, iconv stops at %zu",
	      shown(text).c_str(), first_bad, want.stopped);
	CHECK(want.out == utf8, "units of %s: UTF-8 differs from iconv's", shown(text).c_str());
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static iconv_t to_utf16 = iconv_open("UTF-16LE", "UTF-8");
	static iconv_t to_utf8 = iconv_open("UTF-8", "UTF-16LE");
	CHECK(to_utf16 != (iconv_t)-1 && to_utf8 != (iconv_t)-1, "iconv has no UTF-8 and UTF-16LE");
	std::string text(reinterpret_cast<const char *>(data), size);
	as_utf8(text, to_utf16);
	as_utf16(text, to_utf8);
	return 0;
}
