// SPDX-License-Identifier: MIT
/* The arm64 Image header: only kernels with a UEFI stub can be started. */
#include "loader/arm64/linux/loader.h"

#include "host/byteorder.h"

#define ARM64_IMAGE_MAGIC 0x644d5241U	/* "ARM\x64" */
#define MZ_SIGNATURE 0x5a4dU		/* "MZ" */

#define HDR_MAGIC_OFFSET 0x38
#define HDR_PE_OFFSET 0x3c

int kernel_header_check(const uint8_t *header)
{
	if (get_le32(header + HDR_MAGIC_OFFSET) != ARM64_IMAGE_MAGIC)
		return error_raise(ERR_BAD_IMAGE, "invalid magic number");

	if (get_le16(header) != MZ_SIGNATURE)
		return error_raise(ERR_NOT_SUPPORTED,
				   "plain image kernel not supported - rebuild with CONFIG_(U)EFI_STUB enabled");

	linux_debug("UEFI stub kernel:\n");
	linux_debug("PE/COFF header @ %08x\n", (unsigned int)get_le32(header + HDR_PE_OFFSET));
	return 0;
}
