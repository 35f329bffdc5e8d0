// SPDX-License-Identifier: MIT
/*
 * utf8_to_utf16 on random bytes and capacities: never more units than the
 * capacity or the source has bytes, nothing written past the units it
 * reports, the units of a model written from the byte-range table of
 * well-formed UTF-8, and for valid UTF-8 exactly what iconv makes of it.
 */
#include <fuzzer/FuzzedDataProvider.h>
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "loader/arm64/linux/loader.h"

namespace {

constexpr uint16_t GUARD = 0xa5a5;
constexpr size_t GUARD_UNITS = 8;

/* One decoded character as units, 1 or 2 of them. */
using character = std::vector<uint16_t>;

struct decoded {
	std::vector<character> characters;
	bool valid = true;	/* well-formed UTF-8, no surrogate, nothing above U+10FFFF */
};

character units_of(uint32_t c)
{
	if (c <= 0xffff)
		return {(uint16_t)c};
	return {(uint16_t)(0xd800 | (((c - 0x10000) >> 10) & 0x3ff)), (uint16_t)(0xdc00 | (c & 0x3ff))};
}

/*
 * The conversion as a table of lead bytes: how many continuation bytes follow
 * and which range the first of them must be in (the overlong three- and
 * four-byte forms are cut there). A byte that does not fit gives '?' for the
 * sequence so far and is read again as a lead byte.
 */
decoded model(const std::string &s)
{
	decoded d;
	size_t i = 0;
	while (i < s.size()) {
		unsigned char b = s[i];
		int follow;
		unsigned char low = 0x80, high = 0xbf;
		uint32_t c;
		if (b < 0x80) {
			d.characters.push_back({b});
			i++;
			continue;
		} else if (b >= 0xc2 && b <= 0xdf) {
			follow = 1;
			c = b & 0x1f;
		} else if (b >= 0xe0 && b <= 0xef) {
			follow = 2;
			c = b & 0x0f;
			if (b == 0xe0)
				low = 0xa0;
		} else if (b >= 0xf0 && b <= 0xf7) {
			follow = 3;
			c = b & 0x07;
			if (b == 0xf0)
				low = 0x90;
		} else {
			d.characters.push_back({'?'});
			d.valid = false;
			i++;
			continue;
		}
		size_t j = i + 1;
		bool whole = true;
		for (int k = 0; k < follow; k++, j++) {
			unsigned char n = j < s.size() ? s[j] : 0;
			bool fits = k == 0 ? n >= low && n <= high : (n & 0xc0) == 0x80;
			if (!fits) {
				whole = false;
				break;
			}
			c = c << 6 | (n & 0x3f);
		}
		if (!whole) {
			d.characters.push_back({'?'});
			d.valid = false;
			/* Only the first continuation byte can be out of its range while
			 * being a continuation byte: it is read again either way. */
			i = j;
			continue;
		}
		if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
			d.valid = false;
		d.characters.push_back(units_of(c));
		i = j;
	}
	return d;
}

/* The units of the leading whole characters that fit in capacity. */
std::vector<uint16_t> cut(const decoded &d, uint32_t capacity)
{
	std::vector<uint16_t> units;
	for (const auto &c : d.characters) {
		if (units.size() + c.size() > capacity)
			break;
		units.insert(units.end(), c.begin(), c.end());
	}
	return units;
}

/* iconv's UTF-16LE of valid UTF-8; false when it refuses the text. */
bool iconv_utf16(const std::string &s, std::vector<uint16_t> *units)
{
	static iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
	CHECK(cd != (iconv_t)-1, "iconv cannot convert UTF-8 to UTF-16LE");
	iconv(cd, nullptr, nullptr, nullptr, nullptr);
	std::vector<char> out(s.size() * 2 + 4);
	char *from = const_cast<char *>(s.data());
	size_t from_left = s.size();
	char *to = out.data();
	size_t to_left = out.size();
	if (iconv(cd, &from, &from_left, &to, &to_left) == (size_t)-1)
		return false;
	size_t bytes = out.size() - to_left;
	units->assign(bytes / 2, 0);
	for (size_t k = 0; k < bytes / 2; k++)
		(*units)[k] = (uint16_t)((unsigned char)out[2 * k] | (unsigned char)out[2 * k + 1] << 8);
	return true;
}

std::string units_shown(const std::vector<uint16_t> &units)
{
	std::string out;
	char unit[8];
	for (uint16_t u : units) {
		snprintf(unit, sizeof(unit), " %04x", u);
		out += unit;
	}
	return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider in(data, size);
	uint8_t capacity_kind = in.ConsumeIntegral<uint8_t>();
	uint32_t capacity_value = in.ConsumeIntegral<uint32_t>();
	std::string bytes = in.ConsumeRemainingBytesAsString();
	/* An exact heap copy: a read past the NUL is caught. */
	std::vector<char> source(bytes.begin(), bytes.end());
	source.push_back('\0');
	std::string text(source.data());
	uint32_t length = (uint32_t)text.size();

	/* What efi_start_kernel passes, less, or more than the text can use. */
	uint32_t capacity;
	switch (capacity_kind % 4) {
	case 0:
		capacity = length + 1;
		break;
	case 1:
		capacity = capacity_value % (length + 2);
		break;
	case 2:
		capacity = length + 1 + capacity_value % 16;
		break;
	default:
		capacity = capacity_value;
		break;
	}
	/* Room for at most one unit per source byte, then guard units: a larger
	 * capacity is a promise the conversion must never need. */
	size_t room = capacity < length ? capacity : length;
	std::vector<uint16_t> destination(room + GUARD_UNITS, GUARD);

	uint32_t n = utf8_to_utf16(destination.data(), capacity, source.data());
	CHECK(n <= capacity, "%u units written, capacity %u", n, capacity);
	CHECK(n <= length, "%u units from %u bytes", n, length);
	for (size_t i = n; i < destination.size(); i++)
		CHECK(destination[i] == GUARD, "unit %zu past the %u written was changed", i, n);

	std::vector<uint16_t> got(destination.begin(), destination.begin() + n);
	decoded d = model(text);
	std::vector<uint16_t> want = cut(d, capacity);
	CHECK(got == want, "%s gives%s, the model%s", shown(text).c_str(), units_shown(got).c_str(),
	      units_shown(want).c_str());

	if (d.valid) {
		std::vector<uint16_t> reference;
		CHECK(iconv_utf16(text, &reference), "iconv refuses %s, valid for the model",
		      shown(text).c_str());
		CHECK(cut(d, UINT32_MAX) == reference, "%s: the model differs from iconv%s",
		      shown(text).c_str(), units_shown(reference).c_str());
		if (capacity > length)
			CHECK(got == reference, "%s gives%s, iconv%s", shown(text).c_str(),
			      units_shown(got).c_str(), units_shown(reference).c_str());
	}
	return 0;
}
