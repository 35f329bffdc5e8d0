// SPDX-License-Identifier: MIT
/* Fixture kernels with the UEFI stub's header layout. */
#include "tools/kernel_image.h"

#include <fstream>

#include "host/byteorder.h"

namespace fixture {
namespace {

// Builds small arm64 kernel images in memory and can write them to a file. kernel_image checks the
// size against the kind, allocates a zeroed buffer and has three helpers fill it: the Image header
// in the first 64 bytes, the PE headers from there to 0x170, and the text from 0x200 on. The
// helpers index the buffer without checks, so the minimum size must be enforced before they run.
// memory_device_path stands apart from that path and only encodes an address range.
constexpr uint32_t arm64_magic = 0x644d5241;	/* "ARM\x64" */
constexpr uint32_t code0_mz = 0x91005a4d;	/* "MZ" that decodes as an arm64 add */
constexpr uint32_t code0_plain = 0x14000010;	/* a plain branch, no "MZ" */
constexpr uint16_t pe32plus_magic = 0x20b;
constexpr uint16_t subsystem_efi_application = 10;
constexpr uint32_t section_alignment = 0x1000;
constexpr uint32_t file_alignment = 0x200;
constexpr uint32_t optional_header_size = 0xf0;
constexpr uint32_t coff_header = pe_machine_offset;
constexpr uint32_t optional_header = coff_header + 20;
// The optional header starts at 0x44 + 20 = 0x58, so this is 0x148, and the single 40-byte section
// entry ends at 0x170.
constexpr uint32_t section_table = optional_header + optional_header_size;
static_assert(section_table + 40 <= min_image_size, "headers fit in the first file block");

uint32_t align_up(uint64_t v, uint32_t a)
{
	return static_cast<uint32_t>((v + a - 1) / a * a);
}

void image_header(std::vector<uint8_t> &b, uint32_t code0, uint32_t magic)
{
	put_le32(&b[0x00], code0);
	// The branch sits at offset 4 and counts 4-byte words: (0x200 - 4) / 4 = 0x7f words lead to
	// offset 0x200.
	put_le32(&b[0x04], 0x14000000 | ((file_alignment - 4) / 4));	/* b to the text */
	put_le64(&b[0x08], 0);						/* text_offset */
	put_le64(&b[0x10], align_up(b.size(), section_alignment));	/* image_size */
	/* flags: little-endian, 4K pages, anywhere */
	put_le64(&b[0x18], 0xa);
	put_le32(&b[0x38], magic);
	put_le32(&b[0x3c], pe_header_offset);
}

void pe_headers(std::vector<uint8_t> &b)
{
	uint32_t text = static_cast<uint32_t>(b.size() - file_alignment);
	// An image of 0x200 bytes has no text. A virtual size of 1 still gives its section a page, so
	// the image size below becomes 0x1000 + 0x1000 = 0x2000.
	uint32_t text_virtual = text ? text : 1;

	// The two zero bytes that end the signature come from the zeroed buffer, as do the header
	// fields not set here.
	b[pe_header_offset] = 'P';
	b[pe_header_offset + 1] = 'E';
	put_le16(&b[coff_header + 0], pe_machine_arm64);
	put_le16(&b[coff_header + 2], 1);	/* one section */
	put_le16(&b[coff_header + 16], optional_header_size);
	put_le16(&b[coff_header + 18], 0x0206);	/* executable, stripped */

	size_t o = optional_header;
	put_le16(&b[o + 0], pe32plus_magic);
	put_le32(&b[o + 4], text);			/* SizeOfCode */
	put_le32(&b[o + 16], section_alignment);	/* AddressOfEntryPoint */
	put_le32(&b[o + 20], section_alignment);	/* BaseOfCode */
	put_le32(&b[o + 32], section_alignment);
	put_le32(&b[o + 36], file_alignment);
	put_le32(&b[o + 56], section_alignment + align_up(text_virtual, section_alignment));
	put_le32(&b[o + 60], file_alignment);		/* SizeOfHeaders */
	put_le16(&b[o + 68], subsystem_efi_application);
	// 112 bytes of fixed fields plus 16 directories of 8 bytes make 0xf0, which must stay equal to
	// optional_header_size.
	put_le32(&b[o + 108], 16);			/* NumberOfRvaAndSizes */

	size_t s = section_table;
	const char name[8] = {'.', 't', 'e', 'x', 't'};
	for (int i = 0; i < 8; i++)
		b[s + i] = static_cast<uint8_t>(name[i]);
	put_le32(&b[s + 8], text_virtual);
	put_le32(&b[s + 12], section_alignment);
	put_le32(&b[s + 16], text);
	put_le32(&b[s + 20], file_alignment);
	put_le32(&b[s + 36], 0x60000020);	/* code, execute, read */
}

/* The text: a fixed sequence, so that a fixture of one size is always the same. */
void fill_text(std::vector<uint8_t> &b)
{
	// Each byte depends on its offset alone, so a longer image begins with the text of a shorter
	// one; the byte at 0x200 is 0x6e.
	for (size_t i = file_alignment; i < b.size(); i++)
		b[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
}

}

bool parse_kind(const std::string &name, image_kind *kind)
{
	if (name == "stub")
		*kind = image_kind::stub;
	else if (name == "plain")
		*kind = image_kind::plain;
	else if (name == "bad-magic")
		*kind = image_kind::bad_magic;
	else if (name == "short")
		*kind = image_kind::truncated;
	else
		return false;
	return true;
}

std::vector<uint8_t> kernel_image(image_kind kind, uint64_t size, std::string *error)
{
	if (kind == image_kind::truncated) {
		if (size >= min_image_size) {
			*error = "a short image has fewer than " + std::to_string(min_image_size) +
				 " bytes";
			return {};
		}
		// The minimum size always passes the range check below, so this recursion is one level
		// deep and cannot fail on size.
		auto whole = kernel_image(image_kind::stub, min_image_size, error);
		whole.resize(size);
		return whole;
	}
	if (size < min_image_size || size > UINT32_MAX) {
		*error = "image size must be from " + std::to_string(min_image_size) + " to " +
			 std::to_string(UINT32_MAX) + " bytes";
		return {};
	}

	std::vector<uint8_t> b(size);
	// Inverting the magic changes all 32 bits, so it can't match by accident.
	image_header(b, kind == image_kind::plain ? code0_plain : code0_mz,
		     kind == image_kind::bad_magic ? ~arm64_magic : arm64_magic);
	pe_headers(b);
	fill_text(b);
	return b;
}

std::vector<uint8_t> memory_device_path(uint64_t start, uint64_t end)
{
	constexpr uint8_t hardware = 1, memory_mapped = 3, node_length = 24;
	constexpr uint32_t loader_data = 2;
	std::vector<uint8_t> path(node_length + 4);

	path[0] = hardware;
	path[1] = memory_mapped;
	put_le16(&path[2], node_length);
	put_le32(&path[4], loader_data);
	put_le64(&path[8], start);
	put_le64(&path[16], end);
	// Stored little-endian, this puts type 0x7f first and subtype 0xff second.
	put_le16(&path[node_length], 0xff7f);	/* end of the entire path */
	put_le16(&path[node_length + 2], 4);
	return path;
}

bool write_kernel_image(const std::string &path, image_kind kind, uint64_t size,
			std::string *error)
{
	auto bytes = kernel_image(kind, size, error);
	if (bytes.empty() && size)
		return false;

	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char *>(bytes.data()),
		  static_cast<std::streamsize>(bytes.size()));
	// Closing flushes the buffer, so the test after it also catches a late write error, as well as
	// a failed open.
	out.close();
	if (!out) {
		*error = "cannot write " + path;
		return false;
	}
	return true;
}

}
