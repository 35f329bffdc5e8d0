// SPDX-License-Identifier: MIT
/* The host core's calls into its host that the fuzz targets on the core
 * share: malloc's memory, no faults, a boot hook that simply runs, and a
 * misuse of the core as a finding. Each target has its output and clock. */
#include <cstdlib>

#include "fuzz/check.h"
#include "host/core/core.h"

void *port_alloc(size_t size)
{
	return malloc(size ? size : 1);
}

void port_free(void *block)
{
	free(block);
}

const char *port_fault(const char *)
{
	return nullptr;
}

void port_misuse(const char *text)
{
	CHECK(false, "host misuse: %s", text);
}

int port_boot_run(boot_hook_fn hook)
{
	return hook();
}
