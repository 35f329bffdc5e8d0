// SPDX-License-Identifier: MIT
/* Starting the kernel through the firmware's own image loader. */
#include "loader/arm64/linux/loader.h"

/* The pages holding the image as a device path: the memory-mapped node,
 * whose end address is the first byte after the image, then the end node. */
struct memory_device_path {
	MEMMAP_DEVICE_PATH memmap;
	EFI_DEVICE_PATH_PROTOCOL end;
} __attribute__((packed));

static_assert(sizeof(memory_device_path) == 28, "two nodes, nothing between or after them");

/* The block the path is built in; the 20 bytes after the path are not part of it. */
#define DEVICE_PATH_BLOCK 48
static_assert(sizeof(memory_device_path) <= DEVICE_PATH_BLOCK, "the path fits its block");

static int efi_start_load_image(EFI_BOOT_SERVICES *bs, uint64_t address, uint64_t size,
				EFI_HANDLE *image)
{
	memory_device_path *dp;
	EFI_STATUS status;

	*image = nullptr;
	dp = (memory_device_path *)mem_alloc(DEVICE_PATH_BLOCK);
	if (!dp)
		return host_error_or(ERR_OUT_OF_MEMORY, "out of memory");
	*dp = memory_device_path{
		.memmap = {
			.Header = {.Type = HARDWARE_DEVICE_PATH, .SubType = HW_MEMMAP_DP,
				   .Length = {sizeof(MEMMAP_DEVICE_PATH), 0}},
			.MemoryType = EfiLoaderData,
			.StartingAddress = address,
			.EndingAddress = address + size,
		},
		.end = {.Type = END_DEVICE_PATH_TYPE, .SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE,
			.Length = {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
	};

	status = bs->LoadImage(0, own_image_handle, &dp->memmap.Header, (void *)address, size,
			       image);
	/* The firmware keeps its own copy of the path. */
	mem_free(dp);
	/* Success without a handle leaves nothing to start; a warning is a
	 * refusal too. */
	if (status != EFI_SUCCESS || !*image) {
		/* A refused signature, or a warning, still leaves a loaded image behind. */
		if (*image && (status == EFI_SECURITY_VIOLATION || !(status & EFI_ERROR_BIT)))
			bs->UnloadImage(*image);
		*image = nullptr;
		return error_raise(ERR_BAD_IMAGE, "cannot load image");
	}
	return 0;
}

int efi_start_kernel(uint64_t kernel_address, uint64_t kernel_size, const char *cmdline)
{
	EFI_BOOT_SERVICES *bs = efi_system_table->BootServices;
	EFI_LOADED_IMAGE_PROTOCOL *loaded;
	EFI_HANDLE image;
	uint16_t *options;
	uint64_t len;
	uint32_t size, pages, units;
	int err;

	err = efi_start_load_image(bs, kernel_address, kernel_size, &image);
	if (err)
		return err;

	linux_debug("linux command line: '%s'\n", cmdline);

	loaded = loaded_image_get(image);
	if (!loaded) {
		err = error_raise(ERR_BAD_IMAGE, "cannot load image");
		goto fail_unload;
	}

	/* LoadOptionsSize is 32 bits wide: the UTF-16 text must fit in it. */
	len = strlen(cmdline);
	if (len + 1 > UINT32_MAX / 2) {
		err = error_raise(ERR_OUT_OF_RANGE, "overflow is detected");
		goto fail_unload;
	}
	size = (uint32_t)(len + 1) * 2;
	pages = (uint32_t)pages_for(size);

	options = (uint16_t *)pages_alloc_any(pages);
	if (!options) {
		err = host_error_or(ERR_OUT_OF_MEMORY, "out of memory");
		goto fail_unload;
	}

	units = utf8_to_utf16(options, (uint32_t)len + 1, cmdline);
	loaded->LoadOptions = options;
	loaded->LoadOptionsSize = units * 2;

	linux_debug("starting image %p\n", image);
	/* A kernel that boots does not come back; what a returning stub
	 * reports is not examined. */
	bs->StartImage(image, nullptr, nullptr);

	bs->UnloadImage(image);
	pages_free((uint64_t)options, pages);
	return current_error;

fail_unload:
	bs->UnloadImage(image);
	return err;
}
