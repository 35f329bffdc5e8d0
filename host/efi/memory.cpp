// SPDX-License-Identifier: MIT
/* Memory from the firmware's pool, for the module and for the core alike. */
#include <string.h>

#include "host/efi/efi_host.h"

// Serves two families of allocation calls from the firmware's pool through one pair of helpers.
// The port_ calls report failure only by returning null, while the mem_ calls and str_ndup also
// raise an error carrying the firmware's status. Both families release through pool_free, where
// the name passed in only labels the misuse report and null is ignored. efi_bs must be set before
// the first call.
static void *pool_alloc(size_t size, EFI_STATUS *status)
{
	void *block = nullptr;

	/* A zero-byte request still gets a block of its own, as malloc does. */
	*status = efi_bs->AllocatePool(EfiLoaderData, size ? size : 1, &block);
	return *status == EFI_SUCCESS ? block : nullptr;
}

static void pool_free(const char *op, void *block)
{
	EFI_STATUS status;

	if (!block)
		return;
	status = efi_bs->FreePool(block);
	if (status == EFI_SUCCESS)
		return;
	core_misuse_report("%s(%p): %s", op, block, efi_status_text(status));
}

void *port_alloc(size_t size)
{
	EFI_STATUS status;

	return pool_alloc(size, &status);
}

void port_free(void *block)
{
	pool_free("port_free", block);
}

void *mem_alloc(size_t size)
{
	EFI_STATUS status;
	void *block = pool_alloc(size, &status);

	if (!block) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		core_error_detail("the firmware answered %s to a request for %zu bytes",
				  efi_status_text(status), size);
	}
	return block;
}

void *mem_zalloc(size_t size)
{
	void *block = mem_alloc(size);

	if (block)
		memset(block, 0, size);
	return block;
}

void *mem_calloc(size_t count, size_t size)
{
	size_t total;

	// An unchecked product could wrap to a small size: with a 64-bit size_t, 2^33 blocks of 2^31
	// bytes multiply to 0, which would yield a one-byte block.
	if (__builtin_mul_overflow(count, size, &total)) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		core_error_detail("%zu blocks of %zu bytes were asked for: more than memory can hold",
				  count, size);
		return nullptr;
	}
	return mem_zalloc(total);
}

void mem_free(void *ptr)
{
	pool_free("mem_free", ptr);
}

char *str_ndup(const char *text, size_t n)
{
	size_t length;
	char *copy;

	if (!text) {
		port_misuse("str_ndup(null)");
		error_raise(ERR_BAD_ARGUMENT, "null string");
		return nullptr;
	}
	// Looks at no more than n bytes, so text needs no terminator within them: "kernel" with n = 3
	// gives "ker" in a four-byte block.
	length = strnlen(text, n);
	copy = (char *)mem_alloc(length + 1);
	if (!copy)
		return nullptr;
	memcpy(copy, text, length);
	copy[length] = '\0';
	return copy;
}
