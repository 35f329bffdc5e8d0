// SPDX-License-Identifier: MIT
/*
 * The firmware host's device tree and pages (host/efi/devtree.cpp,
 * pages.cpp) built for Linux against boot services of the test's own: every
 * boot attempt edits a fresh copy of the firmware's tree; the configuration
 * table never points at pages that were given back; a refused install or
 * restore keeps what the table may still point at; 0-page requests are
 * given back exactly once.
 */
#include <gtest/gtest.h>

#include <libfdt.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/efi/efi_host.h"

EFI_SYSTEM_TABLE *efi_system_table;
EFI_BOOT_SERVICES *efi_bs;
static size_t pool_blocks;	/* of port_alloc, not given back */
static std::string boot_cause;	/* what efi_boot_cause was told last */

void efi_boot_cause(const char *fmt, ...)
{
	char text[512];
	va_list args;
	va_start(args, fmt);
	vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	boot_cause = text;
}

namespace {

const EFI_GUID dtb_guid = EFI_DTB_TABLE_GUID;

struct fake_firmware {
	std::map<uint64_t, uint64_t> pages;		/* address -> count */
	std::map<uint64_t, uint32_t> types;
	unsigned allocations = 0;
	unsigned fail_allocation = 0;			/* that call fails (from 1) */
	unsigned installs = 0;
	unsigned fail_install = 0;			/* that call fails (from 1) */
	bool dangling = false;				/* pages freed while in the table */
	std::string console;
	EFI_CONFIGURATION_TABLE table[1];
	alignas(8) char firmware_tree[4096];
} fw;

EFI_STATUS EFIAPI allocate_pages(uint32_t, uint32_t memory_type, UINTN count, EFI_PHYSICAL_ADDRESS *out)
{
	if (++fw.allocations == fw.fail_allocation)
		return EFI_OUT_OF_RESOURCES;
	void *block = aligned_alloc(4096, count * 4096);
	*out = (uint64_t)block;
	fw.pages[*out] = count;
	fw.types[*out] = memory_type;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pages(EFI_PHYSICAL_ADDRESS address, UINTN count)
{
	auto it = fw.pages.find(address);
	if (it == fw.pages.end() || it->second != count)
		return EFI_NOT_FOUND;
	if ((uint64_t)fw.table[0].VendorTable == address)
		fw.dangling = true;
	fw.pages.erase(it);
	fw.types.erase(address);
	free((void *)address);
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI install_table(const EFI_GUID *guid, void *table)
{
	if (memcmp(guid, &dtb_guid, sizeof(dtb_guid)) != 0)
		return EFI_INVALID_PARAMETER;
	if (++fw.installs == fw.fail_install)
		return EFI_OUT_OF_RESOURCES;
	fw.table[0].VendorTable = table;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *text)
{
	while (*text)
		fw.console += char(*text++);
	return EFI_SUCCESS;
}

/* A map of descriptors larger than the record, as firmware hands out, that
 * grows by six descriptors on each of the first calls with a buffer, as
 * when allocating the buffer split regions. */
struct fake_map {
	std::vector<EFI_MEMORY_DESCRIPTOR> entries;
	unsigned growths = 2;
	EFI_STATUS status = EFI_SUCCESS;	/* from the call with a buffer on */
	unsigned calls = 0;
} memory_map;

constexpr UINTN descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;

EFI_STATUS EFIAPI get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *desc_size,
				 uint32_t *version)
{
	memory_map.calls++;
	if (map && memory_map.status != EFI_SUCCESS)
		return memory_map.status;
	if (map && memory_map.growths) {
		memory_map.growths--;
		for (int i = 0; i < 3; i++) {
			memory_map.entries.push_back({EfiLoaderData, 0x90000000, 0, 1, 0});
			memory_map.entries.push_back({EfiConventionalMemory, 0x91000000, 0, 1, 0});
		}
	}
	UINTN need = memory_map.entries.size() * descriptor_size;
	*desc_size = descriptor_size;
	*key = 1;
	*version = 1;
	if (*size < need) {
		*size = need;
		return EFI_BUFFER_TOO_SMALL;
	}
	*size = need;
	memset(map, 0xa5, need);
	for (size_t i = 0; i < memory_map.entries.size(); i++)
		memcpy((uint8_t *)map + i * descriptor_size, &memory_map.entries[i], sizeof(EFI_MEMORY_DESCRIPTOR));
	return EFI_SUCCESS;
}

EFI_BOOT_SERVICES services;
EFI_SYSTEM_TABLE system_table;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;

class efi_devtree : public ::testing::Test {
protected:
	void SetUp() override
	{
		core_reset();
		fw.pages.clear();
		fw.types.clear();
		fw.allocations = fw.fail_allocation = fw.installs = fw.fail_install = 0;
		fw.dangling = false;
		fw.console.clear();
		boot_cause.clear();
		ASSERT_EQ(fdt_create_empty_tree(fw.firmware_tree, sizeof(fw.firmware_tree)), 0);
		ASSERT_GE(fdt_add_subnode(fw.firmware_tree, 0, "chosen"), 0);
		fw.table[0] = {dtb_guid, fw.firmware_tree};
		services.AllocatePages = allocate_pages;
		services.FreePages = free_pages;
		services.InstallConfigurationTable = install_table;
		services.GetMemoryMap = get_memory_map;
		con_out.OutputString = output_string;
		system_table.BootServices = &services;
		system_table.ConOut = &con_out;
		system_table.NumberOfTableEntries = 1;
		system_table.ConfigurationTable = fw.table;
		efi_system_table = &system_table;
		efi_bs = &services;
		ASSERT_EQ(efi_devtree_start(), 0);
	}
	void TearDown() override
	{
		efi_devtree_stop();
		EXPECT_EQ(fw.table[0].VendorTable, table_at_end);
		EXPECT_TRUE(fw.pages.empty()) << fw.pages.size() << " page blocks not given back";
		EXPECT_FALSE(fw.dangling) << "pages given back while the table pointed at them";
		core_reset();
		efi_system_table = nullptr;
	}
	/* Starts the host again on a firmware that installed tree, or none. */
	void restart_with(void *tree)
	{
		efi_devtree_stop();
		fw.table[0].VendorTable = tree;
		system_table.NumberOfTableEntries = tree ? 1 : 0;
		table_at_end = tree;
		ASSERT_EQ(efi_devtree_start(), 0);
	}
	void *table_at_end = fw.firmware_tree;
};

/* The copy's "chosen" gets a property; true when it holds one named so. */
bool has_mark(const void *tree, const char *mark)
{
	int chosen = fdt_subnode_offset(tree, 0, "chosen");
	return chosen >= 0 && fdt_getprop(tree, chosen, mark, nullptr) != nullptr;
}

void *marked_copy(const char *mark)
{
	void *tree = dt_load_copy(1024);
	if (!tree)
		return nullptr;
	int chosen = dt_find_subnode(tree, 0, "chosen");
	EXPECT_GE(chosen, 0);
	EXPECT_EQ(dt_set_property(tree, chosen, mark, "x", 2), 0);
	return tree;
}

TEST_F(efi_devtree, every_attempt_edits_a_fresh_copy_and_the_table_never_dangles)
{
	void *first = marked_copy("first");
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(fw.types[(uint64_t)first], (uint32_t)EfiACPIReclaimMemory);
	EXPECT_GE(fdt_totalsize(first) - fdt_size_dt_struct(first) - fdt_size_dt_strings(first), 1024u);
	ASSERT_EQ(dt_install(), 0);
	EXPECT_EQ(fw.table[0].VendorTable, first);

	/* A kernel that returned; the next attempt starts from the firmware's tree. */
	void *second = marked_copy("second");
	ASSERT_NE(second, nullptr);
	EXPECT_FALSE(has_mark(second, "first"));
	EXPECT_EQ(fw.table[0].VendorTable, fw.firmware_tree);
	EXPECT_FALSE(has_mark(fw.firmware_tree, "first"));
	ASSERT_EQ(dt_install(), 0);
	dt_discard();
	EXPECT_EQ(fw.table[0].VendorTable, fw.firmware_tree);
	EXPECT_TRUE(fw.pages.empty());
	dt_discard();
	EXPECT_EQ(fw.console, "");
}

/*
 * QEMU hands AAVMF a tree padded to 1 MiB. Each boot's copy holds the part
 * the tree uses and the room asked for, in pages enough for that; the
 * firmware's own tree is left as it was. A tree handed over packed, with no
 * byte to spare, is copied alike.
 */
TEST_F(efi_devtree, the_copy_is_the_used_tree_and_the_room_asked_for)
{
	const int padded_size = 1 << 20;
	std::vector<uint64_t> padded(padded_size / 8);
	void *firmware = padded.data();
	ASSERT_EQ(fdt_create_empty_tree(firmware, padded_size), 0);
	int memory = fdt_add_subnode(firmware, 0, "memory@40000000");
	ASSERT_GE(memory, 0);
	ASSERT_EQ(fdt_setprop_string(firmware, memory, "device_type", "memory"), 0);
	ASSERT_GE(fdt_add_subnode(firmware, 0, "chosen"), 0);
	std::vector<uint64_t> packed(padded);
	ASSERT_EQ(fdt_pack(packed.data()), 0);
	const uint32_t used = fdt_totalsize(packed.data());
	ASSERT_LT(used, 512u);
	/* Exactly its size: a read past it is a read past the allocation. */
	std::vector<uint8_t> tight((uint8_t *)packed.data(), (uint8_t *)packed.data() + used);
	restart_with(tight.data());
	void *copied = dt_load_copy(0);
	ASSERT_NE(copied, nullptr) << core_error_message();
	EXPECT_EQ(fdt_totalsize(copied), used);
	ASSERT_EQ(dt_install(), 0);
	dt_discard();
	restart_with(firmware);

	for (uint32_t extra : {1024u, 4096u - used, 4096u - used + 1}) {
		void *tree = dt_load_copy(extra);
		ASSERT_NE(tree, nullptr) << core_error_message();
		EXPECT_EQ(fdt_totalsize(tree), used + extra);
		EXPECT_EQ(fw.pages[(uint64_t)tree], (used + extra + 4095) / 4096) << extra;
		int chosen = dt_find_subnode(tree, 0, "chosen");
		ASSERT_GT(chosen, 0);
		EXPECT_GE(fdt_subnode_offset(tree, 0, "memory@40000000"), 0);
		/* The room asked for holds the two initrd properties. */
		EXPECT_EQ(dt_set_property(tree, chosen, "linux,initrd-start", "\0\0\0\0\x80\0\0\0", 8), 0);
		EXPECT_EQ(dt_set_property(tree, chosen, "linux,initrd-end", "\0\0\0\0\x81\0\0\0", 8), 0);
		ASSERT_EQ(dt_install(), 0);
		dt_discard();
	}
	EXPECT_EQ(fdt_totalsize(firmware), uint32_t(padded_size));
	EXPECT_EQ(fdt_check_full(firmware, padded_size), 0);
	EXPECT_EQ(fw.console, "");
}

TEST_F(efi_devtree, a_refused_restore_keeps_the_installed_copy_until_one_succeeds)
{
	ASSERT_NE(marked_copy("first"), nullptr);
	ASSERT_EQ(dt_install(), 0);
	fw.fail_install = fw.installs + 1;
	EXPECT_EQ(dt_load_copy(1024), nullptr);
	EXPECT_EQ(current_error, ERR_IO);
	EXPECT_STREQ(core_error_message(), "the installed device tree cannot be replaced");
	EXPECT_NE(fw.console.find("cannot restore the firmware's device tree: EFI_OUT_OF_RESOURCES"),
		  std::string::npos) << fw.console;
	EXPECT_EQ(fw.pages.size(), 1u);
	/* The firmware takes it back on the next try. */
	dt_discard();
	EXPECT_EQ(fw.table[0].VendorTable, fw.firmware_tree);
	EXPECT_TRUE(fw.pages.empty());
}

TEST_F(efi_devtree, a_refused_install_or_allocation_takes_nothing)
{
	fw.fail_install = fw.installs + 1;
	ASSERT_NE(marked_copy("first"), nullptr);
	EXPECT_EQ(dt_install(), ERR_IO);
	EXPECT_STREQ(core_error_message(), "failed to install the device tree: EFI_OUT_OF_RESOURCES");
	EXPECT_EQ(fw.table[0].VendorTable, fw.firmware_tree);
	dt_discard();
	EXPECT_TRUE(fw.pages.empty());
	/* Nothing to restore: the firmware is not asked. */
	EXPECT_EQ(fw.installs, 1u);

	fw.fail_allocation = fw.allocations + 1;
	EXPECT_EQ(dt_load_copy(1024), nullptr);
	EXPECT_EQ(current_error, ERR_OUT_OF_MEMORY);
	EXPECT_EQ(dt_install(), ERR_BAD_ARGUMENT);
	EXPECT_TRUE(fw.pages.empty());
	/* What is not the loaded copy is not edited. */
	EXPECT_LT(dt_set_property(fw.firmware_tree, 0, "x", "", 0), 0);
	EXPECT_NE(fw.console.find("host error: dt_set_property("), std::string::npos) << fw.console;
}

/* Firmware that describes the machine with ACPI hands over no tree: the
 * kernel gets the root with its cells and the /chosen the module adds, and
 * giving the copy back leaves the firmware without a tree again. */
TEST_F(efi_devtree, without_a_firmware_tree_the_copy_is_an_empty_root)
{
	restart_with(nullptr);
	void *tree = dt_load_copy(1024);
	ASSERT_NE(tree, nullptr) << core_error_message();
	ASSERT_EQ(fdt_check_full(tree, fdt_totalsize(tree)), 0);
	int length = 0;
	const fdt32_t *cells = (const fdt32_t *)fdt_getprop(tree, 0, "#address-cells", &length);
	ASSERT_EQ(length, 4);
	EXPECT_EQ(fdt32_to_cpu(*cells), 2u);
	cells = (const fdt32_t *)fdt_getprop(tree, 0, "#size-cells", &length);
	ASSERT_EQ(length, 4);
	EXPECT_EQ(fdt32_to_cpu(*cells), 2u);
	int properties = 0, offset;
	fdt_for_each_property_offset(offset, tree, 0)
		properties++;
	EXPECT_EQ(properties, 2);
	EXPECT_LT(fdt_first_subnode(tree, 0), 0) << "the empty tree has a node";

	/* What the module does with it. */
	EXPECT_LT(dt_find_subnode(tree, 0, "chosen"), 0);
	int chosen = dt_add_subnode(tree, 0, "chosen");
	ASSERT_GT(chosen, 0);
	uint8_t start[8] = {0, 0, 0, 0, 0x80, 0, 0, 0};
	EXPECT_EQ(dt_set_property(tree, chosen, "linux,initrd-start", start, 8), 0);
	ASSERT_EQ(dt_install(), 0) << core_error_message();
	EXPECT_EQ(fw.table[0].VendorTable, tree);
	EXPECT_TRUE(has_mark(tree, "linux,initrd-start"));

	/* The next attempt's copy is empty again. */
	void *again = dt_load_copy(1024);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(fw.table[0].VendorTable, nullptr);
	EXPECT_LT(fdt_first_subnode(again, 0), 0);
	dt_discard();
	EXPECT_EQ(boot_cause, "");
	EXPECT_EQ(fw.console, "");
}

/* A boot fails with the module's own message; what the host knew of the
 * failure is kept for the line after it. */
TEST_F(efi_devtree, a_copy_refused_keeps_its_cause_for_the_report)
{
	alignas(8) static char broken[64] = "not a device tree";
	restart_with(broken);
	EXPECT_EQ(dt_load_copy(1024), nullptr);
	EXPECT_EQ(current_error, ERR_BAD_IMAGE);
	EXPECT_STREQ(core_error_message(), "the firmware's device tree is not valid");
	EXPECT_EQ(boot_cause, "device tree: the firmware's device tree is not valid");

	restart_with(fw.firmware_tree);
	fw.fail_allocation = fw.allocations + 1;
	EXPECT_EQ(dt_load_copy(1024), nullptr);
	EXPECT_STREQ(core_error_message(), "out of memory");
	EXPECT_STREQ(core_error_detail_text(), "the firmware answered EFI_OUT_OF_RESOURCES to a request for 1 pages (4096 bytes)");
	EXPECT_EQ(boot_cause, "device tree: out of memory: the firmware answered EFI_OUT_OF_RESOURCES to a request for 1 pages (4096 bytes)");
	/* A later error is not this one: its detail goes with it. */
	error_raise(ERR_BAD_IMAGE, "failed to install/update FDT");
	EXPECT_STREQ(core_error_detail_text(), "");
}

TEST_F(efi_devtree, ram_base_is_the_lowest_conventional_memory_of_a_map_that_grows)
{
	memory_map = fake_map{};
	memory_map.entries = {{EfiLoaderData, 0x40000000, 0, 16, 0},
			      {EfiConventionalMemory, 0x40100000, 0, 0, 0},
			      {EfiConventionalMemory, 0x48000000, 0, 4096, 0},
			      {EfiConventionalMemory, 0x40400000, 0, 16, 0}};
	uint64_t base = 0;
	size_t pool_before = pool_blocks;
	ASSERT_EQ(ram_base_get(&base), 0) << core_error_message();
	EXPECT_EQ(base, 0x40400000u);
	EXPECT_EQ(memory_map.calls, 4u);
	EXPECT_EQ(pool_blocks, pool_before);

	for (EFI_STATUS status : {EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR}) {
		memory_map.status = status;
		base = 7;
		EXPECT_EQ(ram_base_get(&base), ERR_OUT_OF_MEMORY);
		EXPECT_STREQ(core_error_message(), "cannot get the memory map");
		EXPECT_EQ(base, 7u);
		core_error_clear();
		EXPECT_EQ(pool_blocks, pool_before);
	}
	memory_map = fake_map{};
	memory_map.growths = 0;
	memory_map.entries = {{EfiLoaderData, 0x40000000, 0, 16, 0}};
	EXPECT_EQ(ram_base_get(&base), ERR_OUT_OF_MEMORY);
	EXPECT_STREQ(core_error_message(), "no conventional memory in the memory map");
	core_error_clear();
	EXPECT_EQ(pool_blocks, pool_before);
}

TEST_F(efi_devtree, zero_page_requests_get_a_page_given_back_once)
{
	uint64_t a = pages_alloc_any(0), b = pages_alloc_below(~0ULL, 0, 1, EfiLoaderData);
	ASSERT_NE(a, 0u);
	ASSERT_NE(b, 0u);
	EXPECT_EQ(fw.pages[a], 1u);
	pages_free(b, 0);
	pages_free(a, 0);
	EXPECT_TRUE(fw.pages.empty());
	EXPECT_EQ(fw.console, "");
	pages_free(a, 0);
	EXPECT_NE(fw.console.find("no 0-page allocation there"), std::string::npos) << fw.console;

	fw.fail_allocation = fw.allocations + 1;
	EXPECT_EQ(pages_alloc_any(0), 0u);
	EXPECT_EQ(current_error, ERR_OUT_OF_MEMORY);
	EXPECT_EQ(pages_alloc_below(~0ULL, 1, 7, EfiLoaderData), 0u);
	EXPECT_EQ(current_error, ERR_BAD_ARGUMENT);
}

}

void *port_alloc(size_t size)
{
	pool_blocks++;
	return malloc(size ? size : 1);
}

void port_free(void *block)
{
	if (block)
		pool_blocks--;
	free(block);
}
