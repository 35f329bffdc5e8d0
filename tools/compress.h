// SPDX-License-Identifier: MIT
/*
 * Compressed kernels for the tests, the benchmarks and linuxload-mkimage:
 * an Image in each format a host opens as a kernel, and EFI zboot
 * containers around one. Hosted code on the same libraries as the hosts.
 */
#ifndef TOOLS_COMPRESS_H
#define TOOLS_COMPRESS_H

#include <cstdint>
#include <string>

namespace fixture {

enum class packing {
	gzip,
	zstd,			/* the frame states the content size */
	zstd_streamed,		/* it does not, as from a pipe */
	xz,			/* CRC32 check, as the kernel's build does */
	lzma,			/* the .lzma ("alone") format */
	lz4,			/* lz4 frame with its content size */
	lz4_legacy,		/* blocks of 8 MiB and the appended size, as Image.lz4 */
};

/* data compressed that way; level is the library's own (0: its default). */
std::string compress(packing how, const std::string &data, int level = 0);

/* A zboot container: "MZ", "zimg", the payload's offset and size, method as
 * its name (gzip, zstd22, xzkern, lz4, lzma, or any other text), then the
 * payload at offset 0x1000 and, for every method but gzip, the Image's
 * size after it. payload is written as given. */
std::string zboot(const std::string &method, const std::string &payload, uint32_t image_size);

/* The payload for a zboot method, from the Image: empty for a name it does
 * not know. */
std::string zboot_payload(const std::string &method, const std::string &image, int level = 0);

}

#endif
