// SPDX-License-Identifier: MIT
/* The simulated kernel entry: what a kernel started by StartImage finds. */
#include <libfdt.h>

#include <cstring>

#include "host/bootsim/sim.h"
#include "host/bootsim/utf16.h"
#include "host/byteorder.h"

using namespace bootsim;
using namespace bootsim::sim;

namespace {

/* A "chosen" initrd property: 8 bytes, or 4 as older trees have it. */
bool chosen_address(const void *fdt, int chosen, const char *name, uint64_t *value)
{
	int length = 0;
	const void *p = fdt_getprop(fdt, chosen, name, &length);
	if (p && length == 8) {
		// The devicetree format aligns a property value to 4 bytes only, so it is copied out
		// instead of being read through a 64-bit pointer, and then turned from big-endian.
		fdt64_t v;
		memcpy(&v, p, 8);
		*value = fdt64_to_cpu(v);
		return true;
	}
	// Each property is judged by its own length, so an 8-byte start may stand beside a 4-byte end.
	if (p && length == 4) {
		fdt32_t v;
		memcpy(&v, p, 4);
		*value = fdt32_to_cpu(v);
		return true;
	}
	return false;
}

// Size and address are recorded before any check, so the record shows what was handed over even
// when the text cannot be read.
void record_load_options(kernel_record &k, const EFI_LOADED_IMAGE_PROTOCOL &li)
{
	k.load_options_size = li.LoadOptionsSize;
	k.load_options_address = reinterpret_cast<uint64_t>(li.LoadOptions);
	if (!li.LoadOptionsSize)
		return;
	if (!li.LoadOptions) {
		host_error("kernel entry: LoadOptionsSize %u with no LoadOptions", li.LoadOptionsSize);
		return;
	}
	if (li.LoadOptionsSize % 2)
		host_error("kernel entry: LoadOptionsSize %u is not a whole number of UTF-16 units",
			   li.LoadOptionsSize);
	if (!range_usable("load options", k.load_options_address, li.LoadOptionsSize))
		return;
	const auto *bytes = static_cast<const uint8_t *>(li.LoadOptions);
	// The bound leaves out an odd last byte: a size of 5 reads the units at 0 and 2, and byte 4 is
	// dropped.
	for (uint32_t i = 0; i + 1 < li.LoadOptionsSize; i += 2)
		k.load_options.push_back(get_le16(bytes + i));
	k.cmdline = utf16_to_utf8(k.load_options);
}

void record_initrd(kernel_record &k, const void *fdt)
{
	int chosen = fdt_path_offset(fdt, "/chosen");
	if (chosen < 0)
		return;
	// The end is exclusive: 0x1000 and 0x3000 give 0x2000 bytes. An empty or reversed range
	// returns below with has_initrd still true, so the summary can show both addresses.
	k.has_initrd = chosen_address(fdt, chosen, "linux,initrd-start", &k.initrd_start) &&
		       chosen_address(fdt, chosen, "linux,initrd-end", &k.initrd_end);
	if (!k.has_initrd || k.initrd_end <= k.initrd_start)
		return;
	uint64_t length = k.initrd_end - k.initrd_start;
	if (!overlaps_ram(k.initrd_start, length)) {
		host_error("kernel entry: initrd %s..%s lies outside RAM", hex(k.initrd_start).c_str(),
			   hex(k.initrd_end).c_str());
		return;
	}
	if (!range_usable("kernel entry: initrd", k.initrd_start, length))
		return;
	/* A kernel that returns hands the machine back to the loader, which
	 * frees and reuses pages. */
	if (!m().config.kernel_returns) {
		// Nothing is copied now; initrd_keep() makes the copy if this memory is about to be
		// touched.
		k.initrd_in_place = true;
		return;
	}
	const auto *bytes = reinterpret_cast<const uint8_t *>(k.initrd_start);
	k.initrd_copy.assign(bytes, bytes + length);
}

}

namespace bootsim::sim {

// The record is built aside and moved in, so nothing of an earlier kernel's record stays.
void record_kernel(image &img)
{
	kernel_record k;
	record_load_options(k, img.protocol);
	k.image_address = reinterpret_cast<uint64_t>(img.protocol.ImageBase);
	k.image_size = img.protocol.ImageSize;
	k.device_path = img.device_path;
	const std::vector<uint8_t> &tree = m().installed_tree;
	k.fdt = tree;
	if (!tree.empty())
		record_initrd(k, tree.data());
	m().kernel = std::move(k);
	m().kernel_starts++;
}

void initrd_keep(uint64_t address, uint64_t length)
{
	kernel_record &k = m().kernel;
	// Both ranges are half-open: with an initrd at 0x2000..0x4000, address 0x1000 and length
	// 0x1000 end at 0x2000 and touch nothing.
	if (!k.initrd_in_place || address >= k.initrd_end || k.initrd_start >= address + length)
		return;
	// The view is taken while the record still counts as in place; the flag changes only once the
	// copy holds the bytes.
	std::span<const uint8_t> bytes = k.initrd();
	k.initrd_copy.assign(bytes.begin(), bytes.end());
	k.initrd_in_place = false;
}

}
