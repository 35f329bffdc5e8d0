// SPDX-License-Identifier: MIT
/*
 * The host core's calls into a host that the firmware host's parts make when
 * they are built for Linux: nothing fails on demand, a boot hook simply
 * runs, and the clock stands still. Each test keeps its own pool, so that it
 * can count what is given back.
 */
#include "host/core/core.h"

const char *port_fault(const char *)
{
	return nullptr;
}

int port_boot_run(boot_hook_fn hook)
{
	return hook();
}

uint64_t port_ticks(uint64_t *frequency)
{
	*frequency = 1;
	return 0;
}
