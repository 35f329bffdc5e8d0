// SPDX-License-Identifier: MIT
/*
 * What a kernel file (kind 3) means to the hosts: the arm64 Image it holds.
 * A file that starts as an Image is read as it stands; a compressed one
 * (gzip, zstd, xz, lzma, lz4 frame or the kernel's legacy lz4) or an EFI
 * zboot container is decompressed whole into one buffer at open, and its
 * handle then reports and reads the Image. Initrd files never come here.
 */
#ifndef HOST_CORE_UNPACK_H
#define HOST_CORE_UNPACK_H

#include <stddef.h>
#include <stdint.h>

struct core_unpacked;

/* Reads length bytes of the file at offset: the count, short only at the
 * end of the file, or -1 with the error raised. */
typedef int64_t (*core_raw_read)(void *source, uint64_t offset, void *buffer, uint64_t length);

/* No limit of the host's own: only its memory bounds the Image. */
#define CORE_UNPACK_NO_LIMIT UINT64_MAX

/*
 * Sniffs the first bytes of the kernel file name (file_size bytes, read
 * through read(source, ...)). 0 with *unpacked null for a file that is not
 * compressed; 0 with the decompressed Image in *unpacked; or the error
 * raised, naming the file and the cause. An Image of more than limit bytes
 * is refused as too big for the memory, a claimed size above it before
 * anything of that size is allocated.
 */
int core_unpack_kernel(const char *name, uint64_t file_size, core_raw_read read, void *source,
		       uint64_t limit, core_unpacked **unpacked);

uint64_t core_unpacked_size(const core_unpacked *unpacked);
/* From the position, which it advances; counted as the load's progress. */
int64_t core_unpacked_read(core_unpacked *unpacked, void *buffer, uint64_t length);
/* The caller has checked position against the size. */
void core_unpacked_seek(core_unpacked *unpacked, uint64_t position);
void core_unpacked_free(core_unpacked *unpacked);	/* accepts null */

#endif
