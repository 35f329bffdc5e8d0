// SPDX-License-Identifier: MIT
/* cpio newc entries: a 110-byte ASCII header, the name, its NUL, fill to 4. */
#include "loader/linux/initrd.h"

/*
 * All eight digits at once, a header having thirteen fields: each nibble is
 * spread into a byte of its own, the most significant in the top byte, and
 * turned into its digit there.
 */
void hex8_field(char *destination, uint32_t value)
{
	uint64_t x = value;
	uint64_t letters;

	x = (x & 0xffff0000ULL) << 16 | (x & 0xffffULL);
	x = (x & 0x0000ff000000ff00ULL) << 8 | (x & 0x000000ff000000ffULL);
	x = (x & 0x00f000f000f000f0ULL) << 4 | (x & 0x000f000f000f000fULL);
	/* 1 in each byte whose nibble is 10 or more */
	letters = ((x + 0x0606060606060606ULL) >> 4) & 0x0101010101010101ULL;
	x += 0x3030303030303030ULL + letters * ('a' - '0' - 10);
	/* The top byte goes first: one store of the bytes in that order. */
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	x = __builtin_bswap64(x);
#endif
	__builtin_memcpy(destination, &x, 8);
}

uint64_t newc_entry_size(uint64_t name_length)
{
	return (NEWC_HEADER_SIZE + name_length + 1 + 3) & ~3ULL;
}

char *newc_write_header(char *destination, const char *name, size_t name_length, uint32_t mode,
			uint64_t file_size)
{
	const uint32_t fields[13] = {
		0,				/* ino */
		mode,
		0,				/* uid */
		0,				/* gid */
		1,				/* nlink */
		0,				/* mtime */
		(uint32_t)file_size,
		0, 0,				/* devmajor, devminor */
		0, 0,				/* rdevmajor, rdevminor */
		(uint32_t)(name_length + 1),	/* namesize counts the NUL */
		0,				/* check */
	};
	uint64_t entry_size = newc_entry_size(name_length);

	memcpy(destination, NEWC_MAGIC, 6);
	for (int i = 0; i < 13; i++)
		hex8_field(destination + 6 + 8 * i, fields[i]);
	memcpy(destination + NEWC_HEADER_SIZE, name, name_length);
	memset(destination + NEWC_HEADER_SIZE + name_length, 0,
	       entry_size - NEWC_HEADER_SIZE - name_length);
	return destination + entry_size;
}
