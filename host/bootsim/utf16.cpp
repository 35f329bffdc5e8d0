// SPDX-License-Identifier: MIT
#include "host/bootsim/utf16.h"

#include "host/unicode.h"

namespace bootsim::sim {

void utf8_put(std::string &out, uint32_t c)
{
	// The encoder fills form and returns its length while the arguments are evaluated, so append
	// already sees the finished bytes.
	uint8_t form[4];
	out.append(reinterpret_cast<const char *>(form), utf8_encode(c, form));
}

std::string utf16_to_utf8(std::span<const uint16_t> units)
{
	std::string out;
	for (size_t at = 0; at < units.size();) {
		uint32_t c;
		at += utf16_decode(units.data() + at, units.size() - at, &c);
		utf8_put(out, c);
	}
	return out;
}

}
