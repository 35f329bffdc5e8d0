// SPDX-License-Identifier: MIT
/* The arm64 Linux kernel loader: its one module-wide record and its entries. */
#ifndef LOADER_ARM64_LINUX_LOADER_H
#define LOADER_ARM64_LINUX_LOADER_H

#include "host/firmware.h"
#include "loader/status.h"

#define LINUX_SOURCE "loader/arm64/linux"
#define LINUX_DEBUG "linux"

/* A debug line of the kernel loader, with its source, line and condition. */
#define linux_debug(...) debug_print(LINUX_SOURCE, __LINE__, LINUX_DEBUG, __VA_ARGS__)

struct loader_state_record {
	int32_t kernel_loaded;
	uint64_t initrd_start;
	uint64_t initrd_end;
	host_module *module_handle;
	char *cmdline_buffer;
	uint64_t kernel_pages;
	uint64_t kernel_size;
	uint32_t cmdline_buffer_size;
	host_command *linux_command_handle;
	host_command *initrd_command_handle;
};

extern loader_state_record loader_state;

/* Rounded up without wrapping: byte counts go up to 2^64 - 1. */
static inline uint64_t pages_for(uint64_t bytes)
{
	return (bytes >> HOST_PAGE_SHIFT) + ((bytes & (HOST_PAGE_SIZE - 1)) != 0);
}

int linux_command(host_command *cmd, int argc, char **argv);
int initrd_command(host_command *cmd, int argc, char **argv);
int unload_hook(void);
void initrd_range_release(void);
int boot_hook(void);

int kernel_header_check(const uint8_t *header);
int efi_start_kernel(uint64_t kernel_address, uint64_t kernel_size, const char *cmdline);
uint32_t utf8_to_utf16(uint16_t *destination, uint32_t capacity, const char *source);

#endif
