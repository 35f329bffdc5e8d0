/* The "linux" command: read a UEFI stub kernel into pages and record its command line. */
#include "loader/arm64/linux/loader.h"

#include "cmdline/cmdline.h"

#define KERNEL_HEADER_SIZE 64
#define BOOT_IMAGE_PREFIX "BOOT_IMAGE="
#define BOOT_IMAGE_PREFIX_LEN (sizeof(BOOT_IMAGE_PREFIX) - 1)

/* The page count of the image and the 32-bit size of the command-line buffer
 * must not wrap. Checked before the earlier kernel is dropped, so a refused
 * file leaves it in place as a refused header does. */
static int sizes_fit(uint64_t kernel_size, uint64_t cmdline_length)
{
	return kernel_size <= UINT64_MAX - (HOST_PAGE_SIZE - 1) &&
	       cmdline_length + BOOT_IMAGE_PREFIX_LEN + 1 <= UINT32_MAX;
}

static void raise_short_read(const char *name)
{
	if (!current_error)
		error_raise(ERR_BAD_IMAGE, "premature end of file %s", name);
}

int linux_command(host_command *, int argc, char **argv)
{
	host_file *file = nullptr;
	uint8_t header[KERNEL_HEADER_SIZE];
	uint64_t size, pages, cmdline_length;
	bool own_pages = false, own_cmdline = false;
	char *cmdline;

	module_hold(loader_state.module_handle);

	if (argc <= 0) {
		error_raise(ERR_BAD_ARGUMENT, "filename expected");
		goto fail;
	}

	file = file_open(argv[0], FILE_KIND_KERNEL);
	if (!file)
		goto fail;
	/* Not recorded yet: kernel_size still sizes an earlier kernel's pages. */
	size = file_size(file);

	/* The image is read by its reported size: one below the header (a /proc
	 * file reports 0, however much it reads) is as short as a truncated file. */
	if (file_read(file, header, KERNEL_HEADER_SIZE) < KERNEL_HEADER_SIZE ||
	    size < KERNEL_HEADER_SIZE) {
		raise_short_read(argv[0]);
		goto fail;
	}
	if (kernel_header_check(header))
		goto fail;

	/* All arguments are measured, FILE included. */
	cmdline_length = kernel_cmdline_length64(argc, argv);
	if (!sizes_fit(size, cmdline_length)) {
		error_raise(ERR_OUT_OF_RANGE, "overflow is detected");
		goto fail;
	}

	/* From here on the earlier kernel and its initrd are gone. */
	boot_hooks_clear();

	loader_state.kernel_size = size;
	debug_print(LINUX_SOURCE, __LINE__, LINUX_DEBUG, "kernel file size: %lld\n",
		    (long long)loader_state.kernel_size);

	pages = pages_for(loader_state.kernel_size);
	loader_state.kernel_pages = pages_alloc_any(pages);
	debug_print(LINUX_SOURCE, __LINE__, LINUX_DEBUG, "kernel numpages: %lld\n",
		    (long long)pages);
	if (!loader_state.kernel_pages) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		goto fail;
	}
	own_pages = true;

	/* The whole image in one read, straight into the pages it boots from. */
	file_seek(file, 0);
	if (file_read(file, (void *)loader_state.kernel_pages, loader_state.kernel_size) <
	    (int64_t)loader_state.kernel_size) {
		raise_short_read(argv[0]);
		goto fail;
	}
	debug_print(LINUX_SOURCE, __LINE__, LINUX_DEBUG, "kernel @ %p\n",
		    (void *)loader_state.kernel_pages);

	/* "BOOT_IMAGE=" is copied with its NUL and the arguments composed over
	 * that NUL, so one byte of the buffer is left over. */
	loader_state.cmdline_buffer_size = (uint32_t)cmdline_length + BOOT_IMAGE_PREFIX_LEN + 1;
	cmdline = (char *)mem_alloc(loader_state.cmdline_buffer_size);
	loader_state.cmdline_buffer = cmdline;
	if (!cmdline) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		goto fail;
	}
	own_cmdline = true;

	/* BOOT_IMAGE gets the file name; verification sees the arguments only. */
	memcpy(cmdline, BOOT_IMAGE_PREFIX, BOOT_IMAGE_PREFIX_LEN + 1);
	if (kernel_cmdline_compose(argc, argv, cmdline + BOOT_IMAGE_PREFIX_LEN,
				   loader_state.cmdline_buffer_size - BOOT_IMAGE_PREFIX_LEN,
				   VERIFY_KERNEL_CMDLINE) ||
	    current_error)
		goto fail;

	/* The hold taken above now belongs to the hooks. */
	boot_hooks_set(boot_hook, unload_hook, 0);
	loader_state.kernel_loaded = 1;

	file_close(file);
	return current_error;

fail:
	if (file)
		file_close(file);
	module_release(loader_state.module_handle);
	loader_state.kernel_loaded = 0;
	if (own_cmdline) {
		mem_free(loader_state.cmdline_buffer);
		loader_state.cmdline_buffer = nullptr;
	}
	if (own_pages) {
		pages_free(loader_state.kernel_pages, pages_for(loader_state.kernel_size));
		loader_state.kernel_pages = 0;
	}
	return current_error;
}
