// SPDX-License-Identifier: MIT
/* The "linux" command: read a UEFI stub kernel into pages and record its command line. */
#include "loader/arm64/linux/loader.h"

#include "cmdline/cmdline.h"

#define KERNEL_HEADER_SIZE 64
#define BOOT_IMAGE_PREFIX "BOOT_IMAGE="
#define BOOT_IMAGE_PREFIX_LEN (sizeof(BOOT_IMAGE_PREFIX) - 1)

/* The page count of the image and the 32-bit size of the command-line buffer
 * must not wrap. Checked before the earlier kernel is dropped, so a refused
 * file leaves it in place as a refused header does. */
static int linux_sizes_check(uint64_t kernel_size, uint64_t cmdline_length)
{
	if (kernel_size > UINT64_MAX - (HOST_PAGE_SIZE - 1) ||
	    cmdline_length + BOOT_IMAGE_PREFIX_LEN + 1 > UINT32_MAX)
		return error_raise(ERR_OUT_OF_RANGE, "overflow is detected");
	return 0;
}

/* A read that failed outright keeps the host's error. */
static int linux_short_read(const char *name)
{
	return host_error_or(ERR_BAD_IMAGE, "premature end of file %s", name);
}

/* Opens the kernel and checks its header. An open *file is the caller's to
 * close whatever the outcome; *size is what the host reports. */
static int linux_header_read(const char *name, host_file **file, uint64_t *size)
{
	uint8_t header[KERNEL_HEADER_SIZE];

	*file = file_open(name, FILE_KIND_KERNEL);
	if (!*file)
		return host_error_or(ERR_IO, "cannot open %s", name);
	*size = file_size(*file);

	/* The image is read by its reported size: one below the header (a /proc
	 * file reports 0, however much it reads) is as short as a truncated file. */
	if (file_read(*file, header, KERNEL_HEADER_SIZE) < KERNEL_HEADER_SIZE ||
	    *size < KERNEL_HEADER_SIZE)
		return linux_short_read(name);
	return kernel_header_check(header);
}

/* The whole image in one read from its start, straight into the pages it
 * boots from. The rewind's result is not looked at: after a failed one the
 * read starts past the header and comes up short. */
static int linux_image_read(host_file *file, const char *name, uint64_t address, uint64_t size)
{
	file_seek(file, 0);
	if (file_read(file, (void *)address, size) < (int64_t)size)
		return linux_short_read(name);
	linux_debug("kernel @ %p\n", (void *)address);
	return 0;
}

/* "BOOT_IMAGE=" is copied with its NUL and the arguments composed over that
 * NUL, so one byte of the buffer is left over. BOOT_IMAGE gets the file
 * name; verification sees the arguments only. */
static int linux_cmdline_build(int argc, char **argv, char *buffer, uint32_t size)
{
	int err;

	memcpy(buffer, BOOT_IMAGE_PREFIX, BOOT_IMAGE_PREFIX_LEN + 1);
	err = kernel_cmdline_compose(argc, argv, buffer + BOOT_IMAGE_PREFIX_LEN,
				     size - BOOT_IMAGE_PREFIX_LEN, VERIFY_KERNEL_CMDLINE);
	if (err)
		return host_error_or(err, "the kernel command line was refused");
	/* A verification that raised an error refuses, whatever it returned. */
	return current_error;
}

int linux_command(host_command *, int argc, char **argv)
{
	host_file *file = nullptr;
	uint64_t size = 0, pages, cmdline_length;
	bool own_pages = false, own_cmdline = false;

	module_hold(loader_state.module_handle);

	if (argc <= 0) {
		error_raise(ERR_BAD_ARGUMENT, "filename expected");
		goto fail;
	}
	/* Not recorded yet: kernel_size still sizes an earlier kernel's pages. */
	if (linux_header_read(argv[0], &file, &size))
		goto fail;

	/* All arguments are measured, FILE included. */
	cmdline_length = kernel_cmdline_length64(argc, argv);
	if (linux_sizes_check(size, cmdline_length))
		goto fail;

	/* From here on the earlier kernel and its initrd are gone. */
	boot_hooks_clear();

	loader_state.kernel_size = size;
	linux_debug("kernel file size: %lld\n", (long long)loader_state.kernel_size);

	pages = pages_for(loader_state.kernel_size);
	loader_state.kernel_pages = pages_alloc_any(pages);
	linux_debug("kernel numpages: %lld\n", (long long)pages);
	if (!loader_state.kernel_pages) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		goto fail;
	}
	own_pages = true;
	if (linux_image_read(file, argv[0], loader_state.kernel_pages, loader_state.kernel_size))
		goto fail;

	loader_state.cmdline_buffer_size = (uint32_t)cmdline_length + BOOT_IMAGE_PREFIX_LEN + 1;
	loader_state.cmdline_buffer = (char *)mem_alloc(loader_state.cmdline_buffer_size);
	if (!loader_state.cmdline_buffer) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		goto fail;
	}
	own_cmdline = true;
	if (linux_cmdline_build(argc, argv, loader_state.cmdline_buffer,
				loader_state.cmdline_buffer_size))
		goto fail;

	/* The hold taken above now belongs to the hooks. Without them nothing
	 * would give the kernel back, so a refused install fails the command. */
	if (boot_hooks_set(boot_hook, unload_hook, 0)) {
		host_error_or(ERR_BAD_ARGUMENT, "cannot install the boot hooks");
		goto fail;
	}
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
