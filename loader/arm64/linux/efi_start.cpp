/* Starting the kernel through the firmware's own image loader. */
#include "loader/arm64/linux/loader.h"

#include "host/byteorder.h"

/* Room for the memory-mapped node and the end node. */
#define DEVICE_PATH_BLOCK 48

/* The pages holding the image, as a memory-mapped device path; the end
 * address is the first byte after the image. */
static void efi_start_device_path(uint8_t *dp, uint64_t address, uint64_t size)
{
	dp[0] = HARDWARE_DEVICE_PATH;
	dp[1] = HW_MEMMAP_DP;
	put_le16(dp + 2, sizeof(MEMMAP_DEVICE_PATH));
	put_le32(dp + 4, EfiLoaderData);
	put_le64(dp + 8, address);
	put_le64(dp + 16, address + size);

	dp[24] = END_DEVICE_PATH_TYPE;
	dp[25] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
	put_le16(dp + 26, sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

static int efi_start_load_image(EFI_BOOT_SERVICES *bs, uint64_t address, uint64_t size,
				EFI_HANDLE *image)
{
	uint8_t *dp;
	EFI_STATUS status;

	*image = nullptr;
	dp = (uint8_t *)mem_alloc(DEVICE_PATH_BLOCK);
	if (!dp)
		return current_error;
	efi_start_device_path(dp, address, size);

	status = bs->LoadImage(0, own_image_handle, (EFI_DEVICE_PATH_PROTOCOL *)dp,
			       (void *)address, size, image);
	/* The firmware keeps its own copy of the path. */
	mem_free(dp);
	/* Success without a handle leaves nothing to start. */
	if (status != EFI_SUCCESS || !*image) {
		/* A refused signature still leaves a loaded image behind. */
		if (status == EFI_SECURITY_VIOLATION && *image)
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

	debug_print(LINUX_SOURCE, __LINE__, LINUX_DEBUG, "linux command line: '%s'\n", cmdline);

	loaded = loaded_image_get(image);
	if (!loaded) {
		err = error_raise(ERR_BAD_IMAGE, "cannot load image");
		goto unload;
	}

	/* LoadOptionsSize is 32 bits wide: the UTF-16 text must fit in it. */
	len = strlen(cmdline);
	if (len + 1 > UINT32_MAX / 2) {
		err = error_raise(ERR_OUT_OF_RANGE, "overflow is detected");
		goto unload;
	}
	size = (uint32_t)(len + 1) * 2;
	pages = (uint32_t)pages_for(size);

	options = (uint16_t *)pages_alloc_any(pages);
	if (!options) {
		err = current_error;
		goto unload;
	}

	units = utf8_to_utf16(options, (uint32_t)len + 1, cmdline);
	loaded->LoadOptions = options;
	loaded->LoadOptionsSize = units * 2;

	debug_print(LINUX_SOURCE, __LINE__, LINUX_DEBUG, "starting image %p\n", image);
	/* A kernel that boots does not come back; what a returning stub
	 * reports is not examined. */
	bs->StartImage(image, nullptr, nullptr);

	bs->UnloadImage(image);
	pages_free((uint64_t)options, pages);
	return current_error;

unload:
	bs->UnloadImage(image);
	return err;
}
