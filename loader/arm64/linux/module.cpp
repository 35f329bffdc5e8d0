// SPDX-License-Identifier: MIT
/* Module life cycle: command registration and the unload hook. */
#include "loader/arm64/linux/loader.h"

loader_state_record loader_state;

void on_module_load(host_module *module)
{
	loader_state.linux_command_handle =
		command_add("linux", linux_command, nullptr, "Load Linux.", 0);
	loader_state.initrd_command_handle =
		command_add("initrd", initrd_command, nullptr, "Load initrd.", 0);
	loader_state.module_handle = module;
}

void on_module_unload(void)
{
	if (loader_state.linux_command_handle)
		command_remove(loader_state.linux_command_handle);
	if (loader_state.initrd_command_handle)
		command_remove(loader_state.initrd_command_handle);
}

/* Gives back the recorded initrd pages, if any, and clears the range. */
void initrd_range_release(void)
{
	if (loader_state.initrd_start)
		pages_free(loader_state.initrd_start,
			   pages_for(loader_state.initrd_end - loader_state.initrd_start));
	loader_state.initrd_start = 0;
	loader_state.initrd_end = 0;
}

int unload_hook(void)
{
	module_release(loader_state.module_handle);
	loader_state.kernel_loaded = 0;

	initrd_range_release();

	mem_free(loader_state.cmdline_buffer);
	loader_state.cmdline_buffer = nullptr;

	if (loader_state.kernel_pages) {
		pages_free(loader_state.kernel_pages, pages_for(loader_state.kernel_size));
		loader_state.kernel_pages = 0;
	}

	/* A boot attempt that returned may have left a device-tree copy. */
	dt_discard();
	return 0;
}
