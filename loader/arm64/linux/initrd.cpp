// SPDX-License-Identifier: MIT
/*
 * The "initrd" command: build one image of all arguments in firmware pages
 * below RAM base + 32 GiB - 1 and record its range for the boot hook.
 */
#include "loader/arm64/linux/loader.h"
#include "loader/linux/initrd.h"

#define INITRD_WINDOW 0x7ffffffffULL

static uint64_t initrd_limit(uint64_t base)
{
	uint64_t limit;

	if (__builtin_add_overflow(base, INITRD_WINDOW, &limit))
		return UINT64_MAX;
	return limit;
}

/* The state owns one range; the one it replaces has no other user. */
static void initrd_record(uint64_t address, uint64_t size)
{
	initrd_range_release();
	loader_state.initrd_start = address;
	loader_state.initrd_end = address + size;
}

/*
 * The plan is this command's from a successful initrd_plan on; a pass that
 * fails has released it already, so each failure gives back only what is
 * still held, in the order the plan and the pages were taken.
 */
int initrd_command(host_command *, int argc, char **argv)
{
	initrd_plan_record plan;
	uint64_t size, pages, base, address;

	memset(&plan, 0, sizeof(plan));

	if (argc == 0)
		return error_raise(ERR_BAD_ARGUMENT, "filename expected");
	if (!loader_state.kernel_loaded)
		return error_raise(ERR_BAD_ARGUMENT, "you need to load the kernel first");

	if (initrd_plan(argc, argv, &plan))
		return current_error;
	size = initrd_get_size(&plan);
	pages = pages_for(size);

	linux_debug("Loading initrd\n");

	if (ram_base_get(&base)) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		goto fail_release_plan;
	}
	address = pages_alloc_below(initrd_limit(base), pages, AllocateMaxAddress, EfiLoaderData);
	if (!address) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		goto fail_release_plan;
	}

	if (initrd_assemble(&plan, argv, (void *)address))
		goto fail_free_pages;

	initrd_record(address, size);
	linux_debug("[addr=%p, size=0x%llx]\n", (void *)address, (unsigned long long)size);
	initrd_release(&plan);
	return current_error;

fail_release_plan:
	initrd_release(&plan);
	return current_error;

fail_free_pages:
	pages_free(address, pages);
	return current_error;
}
