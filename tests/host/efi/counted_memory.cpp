// SPDX-License-Identifier: MIT
/* The counted memory of counted_memory.h. */
#include "tests/host/efi/counted_memory.h"

#include <cstdlib>

#include "host/core/core.h"

namespace counted_memory {

std::set<void *> live;
uint64_t allocs, alloc_fail_from;

}

using counted_memory::live;

void *port_alloc(size_t size)
{
	/* No pool has such a block; asked of the sanitizers' malloc it aborts. */
	if (size > (size_t(1) << 40) ||
	    (counted_memory::alloc_fail_from && ++counted_memory::allocs >= counted_memory::alloc_fail_from))
		return nullptr;
	void *block = malloc(size ? size : 1);
	if (block)
		live.insert(block);
	return block;
}

void port_free(void *block)
{
	if (block && live.erase(block))
		free(block);
}
