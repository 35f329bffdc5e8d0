// SPDX-License-Identifier: MIT
#include "host/bootsim/utf16.h"

namespace bootsim::sim {

uint32_t utf16_next(std::span<const uint16_t> units, size_t *at)
{
	uint32_t u = units[(*at)++];
	if (u >= 0xd800 && u < 0xdc00 && *at < units.size() && units[*at] >= 0xdc00 && units[*at] < 0xe000)
		return 0x10000 + ((u - 0xd800) << 10) + (units[(*at)++] - 0xdc00);
	return u;
}

void utf8_put(std::string &out, uint32_t c)
{
	if (c < 0x80) {
		out += char(c);
	} else if (c < 0x800) {
		out += char(0xc0 | c >> 6);
		out += char(0x80 | (c & 0x3f));
	} else if (c < 0x10000) {
		out += char(0xe0 | c >> 12);
		out += char(0x80 | (c >> 6 & 0x3f));
		out += char(0x80 | (c & 0x3f));
	} else {
		out += char(0xf0 | c >> 18);
		out += char(0x80 | (c >> 12 & 0x3f));
		out += char(0x80 | (c >> 6 & 0x3f));
		out += char(0x80 | (c & 0x3f));
	}
}

std::string utf16_to_utf8(std::span<const uint16_t> units)
{
	std::string out;
	for (size_t at = 0; at < units.size();)
		utf8_put(out, utf16_next(units, &at));
	return out;
}

}
