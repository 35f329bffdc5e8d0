// SPDX-License-Identifier: MIT
/*
 * Copies and fills eight bytes at a time, for the firmware host's memcpy,
 * memmove and memset: picolibc as Debian builds it (for size) moves one
 * byte at a time, which a decompressed kernel's tens of megabytes feel.
 * AArch64 UEFI runs with unaligned access allowed on normal memory, so
 * words need no alignment. Each word is read before any byte it covers is
 * written, so a copy that runs the right way is safe on overlap.
 */
#ifndef HOST_EFI_MEM_COPY_H
#define HOST_EFI_MEM_COPY_H

#include <stddef.h>
#include <stdint.h>

typedef uint64_t __attribute__((may_alias, aligned(1))) mem_word;

/* No loop here may become a call of the function it implements. */
#define MEM_COPY_FN static inline __attribute__((optimize("no-tree-loop-distribute-patterns")))

MEM_COPY_FN void mem_copy_up(unsigned char *to, const unsigned char *from, size_t n)
{
	for (; n >= 32; n -= 32, to += 32, from += 32) {
		uint64_t a = ((const mem_word *)from)[0], b = ((const mem_word *)from)[1];
		uint64_t c = ((const mem_word *)from)[2], d = ((const mem_word *)from)[3];
		((mem_word *)to)[0] = a;
		((mem_word *)to)[1] = b;
		((mem_word *)to)[2] = c;
		((mem_word *)to)[3] = d;
	}
	for (; n >= 8; n -= 8, to += 8, from += 8)
		*(mem_word *)to = *(const mem_word *)from;
	while (n--)
		*to++ = *from++;
}

MEM_COPY_FN void mem_copy_down(unsigned char *to, const unsigned char *from, size_t n)
{
	to += n;
	from += n;
	for (; n >= 32; n -= 32) {
		to -= 32;
		from -= 32;
		uint64_t a = ((const mem_word *)from)[0], b = ((const mem_word *)from)[1];
		uint64_t c = ((const mem_word *)from)[2], d = ((const mem_word *)from)[3];
		((mem_word *)to)[3] = d;
		((mem_word *)to)[2] = c;
		((mem_word *)to)[1] = b;
		((mem_word *)to)[0] = a;
	}
	for (; n >= 8; n -= 8) {
		to -= 8;
		from -= 8;
		*(mem_word *)to = *(const mem_word *)from;
	}
	while (n--)
		*--to = *--from;
}

MEM_COPY_FN void mem_move(void *to, const void *from, size_t n)
{
	unsigned char *t = (unsigned char *)to;
	const unsigned char *f = (const unsigned char *)from;
	if (t <= f || t >= f + n)
		mem_copy_up(t, f, n);
	else
		mem_copy_down(t, f, n);
}

MEM_COPY_FN void mem_fill(void *to, int c, size_t n)
{
	unsigned char *t = (unsigned char *)to;
	uint64_t word = 0x0101010101010101ULL * (unsigned char)c;
	for (; n >= 8; n -= 8, t += 8)
		*(mem_word *)t = word;
	while (n--)
		*t++ = (unsigned char)c;
}

#endif
