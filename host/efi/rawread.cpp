// SPDX-License-Identifier: MIT
/*
 * "rawread FILE...": each file read with one firmware Read into fresh pages,
 * which are given back at once. With "set timing=1" it is the yardstick for
 * the module's commands: the least time the same bytes can take.
 */
#define EFI_SOURCE "host/efi/rawread"
#include "host/efi/efi_host.h"

static int rawread_one(const char *name, uint64_t *total)
{
	host_file *file = file_open(name, 0);
	uint64_t size, pages, address = 0;
	EFI_FILE_PROTOCOL *handle;
	UINTN count;
	EFI_STATUS status;

	if (!file)
		return current_error;
	size = file_size(file);
	pages = host_page_count(size);
	address = pages_alloc_any(pages);
	if (!address)
		goto fail;
	handle = efi_file_handle(file);
	count = size;
	status = handle->Read(handle, &count, (void *)address);
	if (status != EFI_SUCCESS) {
		error_raise(ERR_FILE_READ, "read error in '%s': %s", name, efi_status_text(status));
		goto fail;
	}
	if (count != size) {
		error_raise(ERR_FILE_READ, "one read of '%s' gave %llu of %llu bytes", name,
			    (unsigned long long)count, (unsigned long long)size);
		goto fail;
	}
	*total += size;

fail:
	if (address)
		pages_free(address, pages);
	file_close(file);
	return current_error;
}

int efi_rawread_command(host_command *, int argc, char **argv)
{
	uint64_t total = 0;

	if (argc <= 0)
		return error_raise(ERR_BAD_ARGUMENT, "filename expected");
	for (int i = 0; i < argc; i++)
		if (rawread_one(argv[i], &total))
			return current_error;
	/* Silent: console output would be timed with the reads. */
	efi_debug("rawread: %llu bytes in %d files\n", (unsigned long long)total, argc);
	return 0;
}
