// SPDX-License-Identifier: MIT
/*
 * Characters in UTF-8 and UTF-16, one reading of each for every host: the
 * firmware's console and file names, the prompt's keys and editor, and the
 * simulator's record of the load options all agree on every byte. The
 * module converts its command line by its own rules (loader/arm64/linux).
 *
 * Ill-formed UTF-8 is read in maximal subparts, as Unicode recommends: a
 * sequence stops at the first byte that cannot continue it (an overlong
 * form, a surrogate, beyond U+10FFFF, a byte that is no continuation), what
 * it read so far is one invalid piece, and the byte that stopped it starts
 * afresh. Freestanding: only compiler-provided headers.
 */
#ifndef HOST_UNICODE_H
#define HOST_UNICODE_H

#include <stddef.h>
#include <stdint.h>

/* What an ill-formed piece of UTF-8 decodes to. */
#define UNICODE_INVALID 0xffffffffu
#define UNICODE_MAX 0x10ffffu

static inline bool unicode_surrogate(uint32_t c)
{
	return c >= 0xd800 && c <= 0xdfff;
}

/* The length of the UTF-8 form that lead begins; 0 for a byte that begins
 * none (a continuation byte, C0, C1, F5 to FF). */
static inline size_t utf8_length(uint8_t lead)
{
	if (lead < 0x80)
		return 1;
	if (lead >= 0xc2 && lead <= 0xdf)
		return 2;
	if (lead >= 0xe0 && lead <= 0xef)
		return 3;
	if (lead >= 0xf0 && lead <= 0xf4)
		return 4;
	return 0;
}

/* Whether byte may follow the `count` bytes of a character begun (a lead
 * and the continuations accepted after it). Only the second byte has a
 * narrower range: it is where an overlong form, a surrogate or a code point
 * beyond U+10FFFF shows. */
static inline bool utf8_continues(const uint8_t *begun, size_t count, uint8_t byte)
{
	if ((byte & 0xc0) != 0x80)
		return false;
	if (count != 1)
		return true;
	switch (begun[0]) {
	case 0xe0: return byte >= 0xa0;
	case 0xed: return byte < 0xa0;
	case 0xf0: return byte >= 0x90;
	case 0xf4: return byte < 0x90;
	}
	return true;
}

/* The character at text, of the `length` bytes there (at least one): returns
 * the bytes it takes, at least 1; *c is its code point, or UNICODE_INVALID
 * for an ill-formed piece, which a text that ends too soon also is. */
static inline size_t utf8_decode(const uint8_t *text, size_t length, uint32_t *c)
{
	size_t need = utf8_length(text[0]);
	uint32_t value;

	*c = UNICODE_INVALID;
	if (need == 0)
		return 1;
	if (need == 1) {
		*c = text[0];
		return 1;
	}
	value = text[0] & (0x7fu >> need);
	for (size_t i = 1; i < need; i++) {
		if (i >= length || !utf8_continues(text, i, text[i]))
			return i;
		value = value << 6 | (text[i] & 0x3fu);
	}
	*c = value;
	return need;
}

/* The UTF-8 form of c (at most UNICODE_MAX) into out, which has room for 4
 * bytes; returns its length. A surrogate gets its three-byte form, which no
 * reader above takes for a character: show it only where that is wanted. */
static inline size_t utf8_encode(uint32_t c, uint8_t *out)
{
	if (c < 0x80) {
		out[0] = (uint8_t)c;
		return 1;
	}
	if (c < 0x800) {
		out[0] = (uint8_t)(0xc0 | c >> 6);
		out[1] = (uint8_t)(0x80 | (c & 0x3f));
		return 2;
	}
	if (c < 0x10000) {
		out[0] = (uint8_t)(0xe0 | c >> 12);
		out[1] = (uint8_t)(0x80 | (c >> 6 & 0x3f));
		out[2] = (uint8_t)(0x80 | (c & 0x3f));
		return 3;
	}
	out[0] = (uint8_t)(0xf0 | c >> 18);
	out[1] = (uint8_t)(0x80 | (c >> 12 & 0x3f));
	out[2] = (uint8_t)(0x80 | (c >> 6 & 0x3f));
	out[3] = (uint8_t)(0x80 | (c & 0x3f));
	return 4;
}

/* The character at units, of the `count` units there (at least one):
 * returns the units it takes, 1 or 2. A surrogate pair gives the character
 * it encodes; a lone surrogate gives itself (unicode_surrogate tells). */
static inline size_t utf16_decode(const uint16_t *units, size_t count, uint32_t *c)
{
	uint32_t u = units[0];

	*c = u;
	if (u >= 0xd800 && u < 0xdc00 && count > 1 && units[1] >= 0xdc00 && units[1] < 0xe000) {
		*c = 0x10000 + ((u - 0xd800) << 10) + (units[1] - 0xdc00u);
		return 2;
	}
	return 1;
}

/* The UTF-16 form of c (at most UNICODE_MAX, no surrogate) into out, which
 * has room for 2 units; returns its length. */
static inline size_t utf16_encode(uint32_t c, uint16_t *out)
{
	if (c < 0x10000) {
		out[0] = (uint16_t)c;
		return 1;
	}
	out[0] = (uint16_t)(0xd800 | (c - 0x10000) >> 10);
	out[1] = (uint16_t)(0xdc00 | (c & 0x3ff));
	return 2;
}

#endif
