// SPDX-License-Identifier: MIT
/*
 * Fixture kernels: a minimal arm64 Linux Image with the shape of its UEFI
 * stub (the Image header with "MZ" at 0, the Image magic at 0x38, the offset
 * of a PE32+ header for arm64 at 0x3c), so that no real kernel is needed to
 * exercise "linux" and the firmware's image loader.
 */
#ifndef TOOLS_KERNEL_IMAGE_H
#define TOOLS_KERNEL_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

enum class image_kind {
	stub,		/* loads in the firmware */
	plain,		/* Image without UEFI stub: no "MZ" */
	bad_magic,	/* "MZ" but not the arm64 Image magic */
	truncated,	/* the first SIZE bytes of a stub image, SIZE below the minimum */
};

/* Smallest stub, plain or bad-magic image: the headers, file-aligned. */
constexpr uint64_t min_image_size = 0x200;
/* Where the PE header starts, right after the 64-byte Image header. */
constexpr uint32_t pe_header_offset = 0x40;
/* The COFF header's machine field, after the "PE\0\0" signature. */
constexpr uint32_t pe_machine_offset = pe_header_offset + 4;
constexpr uint16_t pe_machine_arm64 = 0xaa64;

bool parse_kind(const std::string &name, image_kind *kind);

/* Empty with *error set when size does not suit the kind. */
std::vector<uint8_t> kernel_image(image_kind kind, uint64_t size, std::string *error);

/* How the firmware describes an image it holds in memory at [start, end):
 * a memory-mapped device path node of loader data, then the end node. */
std::vector<uint8_t> memory_device_path(uint64_t start, uint64_t end);

bool write_kernel_image(const std::string &path, image_kind kind, uint64_t size,
			std::string *error);

}

#endif
