// SPDX-License-Identifier: MIT
/* A kernel file's compressed bytes, read from the firmware's handle for the
 * host core's decompression. */
#include "host/core/unpack.h"
#include "host/efi/efi_host.h"

static int64_t raw_read(void *source, uint64_t offset, void *buffer, uint64_t length)
{
	EFI_FILE_PROTOCOL *handle = (EFI_FILE_PROTOCOL *)source;
	EFI_STATUS status = handle->SetPosition(handle, offset);
	uint64_t done = 0;

	while (status == EFI_SUCCESS && done < length) {
		UINTN chunk = length - done < EFI_READ_MAX ? length - done : EFI_READ_MAX;
		status = handle->Read(handle, &chunk, (uint8_t *)buffer + done);
		if (status != EFI_SUCCESS || chunk == 0)
			break;
		done += chunk;
	}
	if (status != EFI_SUCCESS)
		return error_raise(ERR_FILE_READ, "read error: %s", efi_status_text(status)), -1;
	return (int64_t)done;
}

int efi_kernel_unpack(EFI_FILE_PROTOCOL *handle, const char *name, uint64_t size, core_unpacked **unpacked)
{
	/* Only the firmware's memory bounds the Image. */
	int r = core_unpack_kernel(name, size, raw_read, handle, CORE_UNPACK_NO_LIMIT, unpacked);
	EFI_STATUS status;

	if (r || *unpacked)
		return r;
	status = handle->SetPosition(handle, 0);
	if (status != EFI_SUCCESS)
		return error_raise(ERR_FILE_READ, "cannot rewind '%s': %s", name, efi_status_text(status));
	return 0;
}
