// SPDX-License-Identifier: MIT
/* The firmware's UTF-16 read back as UTF-8, for the kernel's record and the
 * dumps: one decoding (host/unicode.h), so that both agree on every unit. */
#ifndef HOST_BOOTSIM_UTF16_H
#define HOST_BOOTSIM_UTF16_H

#include <cstdint>
#include <span>
#include <string>

namespace bootsim::sim {

/* Appends c as UTF-8; a lone surrogate in its own three-byte form. */
void utf8_put(std::string &out, uint32_t c);

/* Every character as utf8_put writes it: a surrogate pair as the character
 * it encodes, a lone surrogate as itself. */
std::string utf16_to_utf8(std::span<const uint16_t> units);

}

#endif
