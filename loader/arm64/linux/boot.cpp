// SPDX-License-Identifier: MIT
/* The boot action: publish the initrd in the device tree, then start the kernel. */
#include "loader/arm64/linux/loader.h"

#include "host/byteorder.h"

/* Free room asked of the tree copy for the "chosen" node and its properties. */
#define FDT_EXTRA_ROOM 1024

static int boot_set_be64(void *fdt, int node, const char *name, uint64_t value)
{
	uint8_t buf[8];

	put_be64(buf, value);
	return dt_set_property(fdt, node, name, buf, sizeof(buf));
}

/* The fixed message says only that the tree could not be updated; the debug
 * line before it names the step and the status it failed with. */
int boot_hook(void)
{
	uint64_t start = loader_state.initrd_start;
	uint64_t end = loader_state.initrd_end;
	const char *step;
	void *fdt;
	int node, status;

	fdt = dt_load_copy(FDT_EXTRA_ROOM);
	if (!fdt) {
		step = "copying the device tree";
		status = current_error;
		goto fail;
	}

	node = dt_find_subnode(fdt, 0, "chosen");
	if (node < 0)
		node = dt_add_subnode(fdt, 0, "chosen");
	/* Offset 0 is the root itself, never its "chosen". */
	if (node <= 0) {
		step = "finding or adding /chosen";
		status = node;
		goto fail;
	}

	/* An empty or inverted range is no initrd. */
	if (start && start < end) {
		linux_debug("Initrd @ %p-%p\n", (void *)start, (void *)end);
		step = "setting linux,initrd-start";
		status = boot_set_be64(fdt, node, "linux,initrd-start", start);
		if (status)
			goto fail;
		step = "setting linux,initrd-end";
		status = boot_set_be64(fdt, node, "linux,initrd-end", end);
		if (status)
			goto fail;
	}

	step = "installing the device tree";
	status = dt_install();
	if (status)
		goto fail;

	return efi_start_kernel(loader_state.kernel_pages, loader_state.kernel_size,
				loader_state.cmdline_buffer);

fail:
	linux_debug("%s failed: %d\n", step, status);
	dt_discard();
	error_raise(ERR_BAD_IMAGE, "failed to install/update FDT");
	return current_error;
}
