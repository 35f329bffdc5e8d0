// SPDX-License-Identifier: MIT
/* What the host core asks of its host, answered by the simulated machine:
 * output on the standard streams, memory that the module's accounting does
 * not see, fault injection, misuse as host errors, the boot action. */
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "host/bootsim/sim.h"

using namespace bootsim;
using namespace bootsim::sim;

/* Debug lines go to standard error and into the log, one entry per line. */
void port_output(core_stream stream, const char *text, size_t length)
{
	FILE *out = stream == CORE_OUT ? stdout : stderr;
	fwrite(text, 1, length, out);
	fflush(out);
	if (stream == CORE_DEBUG)
		m().debug_log.emplace_back(text, length);
}

void *port_alloc(size_t size)
{
	return malloc(size ? size : 1);
}

void port_free(void *block)
{
	free(block);
}

const char *port_fault(const char *op)
{
	const fault *f = fault_hit(op);
	return f ? f->how.c_str() : nullptr;
}

void port_misuse(const char *text)
{
	host_error("%s", text);
}

int port_boot_run(boot_hook_fn hook)
{
	return run_as_boot(hook);
}

uint64_t port_ticks(uint64_t *frequency)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	*frequency = 1000000000;
	return uint64_t(now.tv_sec) * 1000000000 + uint64_t(now.tv_nsec);
}
