// SPDX-License-Identifier: MIT
/*
 * What the decompression libraries, built for glibc, expect of the C
 * library, answered on the firmware: memory from the firmware's pool, errno,
 * and no files (libdeflate looks for the CPU's features in /proc and does
 * without them); and memcpy, memmove and memset a word at a time, in place
 * of picolibc's byte loops. The stack protector's guard is
 * host/efi/firmware.cpp's.
 */
#include <string.h>

#include "host/efi/efi_host.h"
#include "host/efi/mem_copy.h"

extern "C" {

void *memcpy(void *to, const void *from, size_t n)
{
	mem_copy_up((unsigned char *)to, (const unsigned char *)from, n);
	return to;
}

void *memmove(void *to, const void *from, size_t n)
{
	mem_move(to, from, n);
	return to;
}

void *memset(void *to, int c, size_t n)
{
	mem_fill(to, c, n);
	return to;
}

/* Freed with FreePool, which needs no size; each block remembers its own
 * for realloc. */
struct block_head {
	size_t size;
	size_t pad;	/* 16-byte alignment of what follows */
};

void *malloc(size_t size)
{
	if (size > SIZE_MAX - sizeof(block_head))
		return nullptr;
	block_head *head = (block_head *)port_alloc(sizeof(block_head) + size);
	if (!head)
		return nullptr;
	head->size = size;
	return head + 1;
}

void free(void *block)
{
	if (block)
		port_free((block_head *)block - 1);
}

void *calloc(size_t count, size_t size)
{
	size_t total;
	if (__builtin_mul_overflow(count, size, &total))
		return nullptr;
	void *block = malloc(total);
	if (block)
		memset(block, 0, total);
	return block;
}

void *realloc(void *block, size_t size)
{
	void *grown = malloc(size);
	if (!grown || !block)
		return grown;
	size_t old = ((block_head *)block - 1)->size;
	memcpy(grown, block, old < size ? old : size);
	free(block);
	return grown;
}

/* libzstd asks whether to trace each decompression (weak hooks, whose
 * absence would cost dynamic relocations): never. */
unsigned long long ZSTD_trace_decompress_begin(const void *)
{
	return 0;
}

void ZSTD_trace_decompress_end(unsigned long long, const void *) {}

static int error_number;

int *__errno_location(void)
{
	return &error_number;
}

int open(const char *, int, ...)
{
	error_number = 2;	/* ENOENT */
	return -1;
}

long read(int, void *, size_t)
{
	error_number = 9;	/* EBADF */
	return -1;
}

int close(int)
{
	error_number = 9;
	return -1;
}

}
