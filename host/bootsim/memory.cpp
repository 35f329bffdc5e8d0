// SPDX-License-Identifier: MIT
/* Host memory: malloc underneath, so that the sanitizers see overflows, with
 * every live block accounted. */
#include <cstdlib>
#include <cstring>

#include "host/bootsim/sim.h"

using namespace bootsim::sim;

static void *block_new(const char *op, size_t size, bool zero)
{
	// The fault is asked for before anything is allocated, so a call made to fail leaves no block
	// to account.
	if (fault_hit(op))
		return out_of_memory();
	// Size 0 still asks for one byte, because malloc(0) may return null, which would look like
	// exhaustion. The account keeps the 0.
	void *block = zero ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
	if (!block)
		return out_of_memory();
	m().blocks[block] = size;
	return block;
}

void *mem_alloc(size_t size)
{
	return block_new("mem_alloc", size, false);
}

void *mem_zalloc(size_t size)
{
	return block_new("mem_zalloc", size, true);
}

void *mem_calloc(size_t count, size_t size)
{
	size_t total;
	if (__builtin_mul_overflow(count, size, &total)) {
		// The product never reaches block_new, so the fault point is passed here instead; either
		// way a call passes it once.
		fault_hit("mem_calloc");
		return out_of_memory();
	}
	return block_new("mem_calloc", total, true);
}

void mem_free(void *ptr)
{
	if (!ptr)
		return;
	auto it = m().blocks.find(ptr);
	if (it == m().blocks.end()) {
		// An unknown pointer is reported and not handed to free().
		host_error("mem_free(%p): not a live block (double free or foreign pointer)", ptr);
		return;
	}
	m().blocks.erase(it);
	free(ptr);
}

char *str_ndup(const char *text, size_t n)
{
	if (!text) {
		fault_hit("str_ndup");
		host_error("str_ndup(null, %zu)", n);
		error_raise(ERR_BAD_ARGUMENT, "null string");
		return nullptr;
	}
	// At most n bytes are read, so the text needs no terminator within them.
	size_t length = strnlen(text, n);
	if (fault_hit("str_ndup"))
		return out_of_memory();
	char *copy = static_cast<char *>(malloc(length + 1));
	if (!copy)
		return out_of_memory();
	memcpy(copy, text, length);
	copy[length] = '\0';
	// Entered like any other block, terminator included, so mem_free() accepts the copy.
	m().blocks[copy] = length + 1;
	return copy;
}
