// SPDX-License-Identifier: MIT
/* UTF-8 to UTF-16 for the kernel's load options. */
#include "loader/arm64/linux/loader.h"

/* Puts c at dst[*n]; 0 when a pair does not fit in the one unit left. */
static int put_char(uint16_t *dst, uint32_t capacity, uint32_t *n, uint32_t c)
{
	if (c <= 0xffff) {
		dst[(*n)++] = (uint16_t)c;
		return 1;
	}
	if (capacity - *n == 1)
		return 0;
	/* Code points above U+10FFFF keep only the low ten bits of the high half. */
	dst[(*n)++] = (uint16_t)(0xd800 | (((c - 0x10000) >> 10) & 0x3ff));
	dst[(*n)++] = (uint16_t)(0xdc00 | (c & 0x3ff));
	return 1;
}

uint32_t utf8_to_utf16(uint16_t *destination, uint32_t capacity, const char *source)
{
	const uint8_t *src = (const uint8_t *)source;
	uint32_t n = 0;
	uint32_t code = 0;
	int pending = 0;

	while (n < capacity) {
		uint8_t b = *src;
		uint32_t c;

		if (!pending) {
			if (b == 0)
				break;
			src++;
			if (b < 0x80) {
				c = b;
			} else if (b >= 0xc2 && b <= 0xdf) {
				code = b & 0x1f;
				pending = 1;
				continue;
			} else if (b >= 0xe0 && b <= 0xef) {
				code = b & 0x0f;
				pending = 2;
				continue;
			} else if (b >= 0xf0 && b <= 0xf7) {
				code = b & 0x07;
				pending = 3;
				continue;
			} else {
				c = '?';
			}
		} else if ((b & 0xc0) != 0x80) {
			/* Cut short: b is read again as the start of a character. */
			c = '?';
			pending = 0;
		} else {
			code = code << 6 | (b & 0x3f);
			pending--;
			if ((pending == 2 && code <= 0x0f) || (pending == 1 && code <= 0x1f)) {
				/* Overlong: b is read again and comes out as '?' itself. */
				c = '?';
				pending = 0;
			} else if (pending == 0) {
				src++;
				c = code;
			} else {
				src++;
				continue;
			}
		}
		if (!put_char(destination, capacity, &n, c))
			break;
	}
	return n;
}
