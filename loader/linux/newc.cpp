/* cpio newc entries: a 110-byte ASCII header, the name, its NUL, fill to 4. */
#include "loader/linux/initrd.h"

void hex8_field(char *destination, uint32_t value)
{
	static const char digits[] = "0123456789abcdef";

	for (int k = 0; k < 8; k++)
		destination[k] = digits[(value >> (28 - 4 * k)) & 15];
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
