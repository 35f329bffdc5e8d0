// SPDX-License-Identifier: MIT
/* The firmware's device tree and the copy prepared for the kernel, read back
 * with libfdt and dtc. */
#include <libfdt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/host/bootsim/fixture.h"
#include "tests/support/files.h"

namespace {

// Checks the device tree the simulated firmware publishes and the steps that replace it.
// dt_load_copy makes a writable copy with spare room, dt_add_subnode and dt_set_property edit it,
// then dt_install publishes it or dt_discard drops it. Neither of those last two takes a tree, so
// they act on the pending copy, and a test that does not install its copy discards it. Results are
// read through be64_prop or plain libfdt calls, and once through dtc. Two tests compile their own
// source with dtc and start the machine on the result.
uint64_t be64_prop(const void *fdt, int node, const char *name, int index)
{
	int len = 0;
	const auto *p = static_cast<const uint8_t *>(fdt_getprop(fdt, node, name, &len));
	// Index 1 needs 16 bytes. A missing property, a short one or a negative node offset gives all
	// ones, which matches no value expected here.
	if (!p || len < 8 * (index + 1))
		return ~0ULL;
	/* Property values are only 4-byte aligned. */
	fdt64_t value;
	memcpy(&value, p + 8 * index, 8);
	return fdt64_to_cpu(value);
}

using devtree = machine_test;

TEST_F(devtree, builtin_tree_describes_the_arena_and_has_no_chosen)
{
	const void *fdt = bootsim::installed_fdt();
	ASSERT_NE(fdt, nullptr);
	ASSERT_EQ(fdt_check_full(fdt, fdt_totalsize(fdt)), 0);
	// Two cells each make reg a 64-bit address followed by a 64-bit size, which be64_prop reads
	// below as index 0 and 1.
	EXPECT_EQ(fdt_address_cells(fdt, 0), 2);
	EXPECT_EQ(fdt_size_cells(fdt, 0), 2);
	EXPECT_NE(fdt_getprop(fdt, 0, "compatible", nullptr), nullptr);
	EXPECT_LT(fdt_path_offset(fdt, "/chosen"), 0);
	char name[40];
	// A unit address is hexadecimal without 0x: a base of 0x40000000 would give /memory@40000000.
	snprintf(name, sizeof(name), "/memory@%llx", (unsigned long long)bootsim::ram_base());
	int memory = fdt_path_offset(fdt, name);
	ASSERT_GE(memory, 0) << name;
	EXPECT_STREQ(static_cast<const char *>(fdt_getprop(fdt, memory, "device_type", nullptr)), "memory");
	EXPECT_EQ(be64_prop(fdt, memory, "reg", 0), bootsim::ram_base());
	EXPECT_EQ(be64_prop(fdt, memory, "reg", 1), bootsim::ram_size());
	/* The firmware publishes it as a configuration table. */
	ASSERT_EQ(efi_system_table->NumberOfTableEntries, 1u);
	EXPECT_EQ(efi_system_table->ConfigurationTable[0].VendorTable, fdt);
}

TEST_F(devtree, copy_is_written_and_installed_and_reads_back)
{
	const void *before = bootsim::installed_fdt();
	uint32_t size_before = fdt_totalsize(before);
	void *tree = dt_load_copy(1024);
	ASSERT_NE(tree, nullptr);
	EXPECT_EQ(fdt_totalsize(tree), size_before + 1024);
	// A pending copy counts as a leftover until it is installed or discarded; the list is empty
	// again after dt_install below.
	EXPECT_TRUE(has_line(bootsim::leftovers(), "leftover: device-tree copy"));
	EXPECT_LT(dt_find_subnode(tree, 0, "chosen"), 0);
	int chosen = dt_add_subnode(tree, 0, "chosen");
	// The root is at offset 0 and errors are negative, so a real subnode is above 0.
	ASSERT_GT(chosen, 0);
	EXPECT_EQ(dt_find_subnode(tree, 0, "chosen"), chosen);
	// 0x80000000 as a big-endian 64-bit value, the byte order of the tree.
	const uint8_t start[8] = {0, 0, 0, 0, 0x80, 0, 0, 0};
	ASSERT_EQ(dt_set_property(tree, chosen, "linux,initrd-start", start, 8), 0);
	/* Not installed yet: the firmware's tree is unchanged. */
	EXPECT_LT(fdt_path_offset(bootsim::installed_fdt(), "/chosen"), 0);
	ASSERT_EQ(dt_install(), 0);
	EXPECT_TRUE(bootsim::leftovers().empty());

	const void *fdt = bootsim::installed_fdt();
	EXPECT_EQ(be64_prop(fdt, fdt_path_offset(fdt, "/chosen"), "linux,initrd-start", 0), 0x80000000u);
	EXPECT_EQ(efi_system_table->ConfigurationTable[0].VendorTable, fdt);

	/* dtc reads the installed tree as well. */
	test_support::scratch_dir scratch;
	// The length is passed explicitly because the blob holds NUL bytes, where a plain C string
	// would end.
	std::string path = scratch.write("installed.dtb",
					 std::string_view(static_cast<const char *>(fdt), fdt_totalsize(fdt)));
	std::string dts = test_support::shell_output("dtc -q -I dtb -O dts " + path);
	EXPECT_NE(dts.find("linux,initrd-start = <0x00 0x80000000>;"), std::string::npos) << dts;
}

struct room_case {
	const char *what;
	uint32_t extra;
	int value_bytes;
	bool fits;
};

// googletest finds this by argument-dependent lookup and names the case in its output instead of
// dumping the struct's bytes.
void PrintTo(const room_case &c, std::ostream *os)
{
	*os << c.what;
}

class copy_room : public devtree, public ::testing::WithParamInterface<room_case> {};

/* The copy has the room asked for and does not grow. */
TEST_P(copy_room, decides_whether_a_property_fits)
{
	void *tree = dt_load_copy(GetParam().extra);
	ASSERT_NE(tree, nullptr);
	// Parentheses pick the constructor that takes a count: value_bytes bytes of 0x11. Braces would
	// make a list of two elements.
	std::vector<uint8_t> value(size_t(GetParam().value_bytes), 0x11);
	int rc = dt_set_property(tree, 0, "bootsim,blob", value.data(), GetParam().value_bytes);
	EXPECT_EQ(rc == 0, GetParam().fits) << fdt_strerror(rc);
	if (!GetParam().fits) {
		EXPECT_EQ(rc, -FDT_ERR_NOSPACE);
	}
	dt_discard();
}

// A property costs more than its value: a 12-byte header and, for a new name, its string.
// "bootsim,blob" takes 13 bytes with its NUL, so 8 bytes need 33 and 1024 need 1049, over the 1024
// of room.
INSTANTIATE_TEST_SUITE_P(cases, copy_room, ::testing::Values(
	room_case{"no_room", 0, 8, false},
	room_case{"room_for_it", 1024, 8, true},
	room_case{"too_big_for_the_room", 1024, 1024, false},
	room_case{"large_room", 1 << 20, 1 << 19, true}),
	[](const auto &info) { return std::string(info.param.what); });

TEST_F(devtree, discard_is_harmless_without_a_copy_and_a_stale_copy_is_refused)
{
	dt_discard();
	void *tree = dt_load_copy(1024);
	dt_discard();
	EXPECT_TRUE(bootsim::leftovers().empty());
	// The stale pointer is refused with one host error. The count is checked before dt_install, so
	// it belongs to this call alone.
	EXPECT_LT(dt_add_subnode(tree, 0, "chosen"), 0);
	EXPECT_EQ(bootsim::live().host_errors, 1u);
	EXPECT_NE(dt_install(), 0);
}

TEST_F(devtree, firmware_tree_from_a_file_keeps_its_chosen_node)
{
	test_support::scratch_dir scratch;
	std::string dtb = scratch / "board.dtb";
	std::string dts = scratch.write("board.dts",
		"/dts-v1/;\n/ {\n\t#address-cells = <2>;\n\t#size-cells = <2>;\n"
		"\tmodel = \"board\";\n\tchosen { bootargs = \"console=ttyAMA0\"; };\n};\n");
	ASSERT_EQ(test_support::shell("dtc -q -I dts -O dtb -o " + dtb + " " + dts), 0);
	// The path has to be in config before start(), which brings up the machine with this tree.
	config.fdt_path = dtb;
	start();
	void *tree = dt_load_copy(1024);
	int chosen = dt_find_subnode(tree, 0, "chosen");
	ASSERT_GT(chosen, 0);
	EXPECT_STREQ(static_cast<const char *>(fdt_getprop(tree, chosen, "bootargs", nullptr)),
		     "console=ttyAMA0");
	dt_discard();
}

/* Writes value as linux,initrd-start under /chosen of a fresh copy and
 * installs it; returns the size of the copy. */
uint32_t install_with_initrd_start(uint64_t value)
{
	void *tree = dt_load_copy(1024);
	EXPECT_NE(tree, nullptr);
	// EXPECT_NE does not leave the function, and ASSERT_NE cannot be used in one that returns a
	// value. The 0 then fails the caller's size check.
	if (!tree)
		return 0;
	int chosen = dt_find_subnode(tree, 0, "chosen");
	// A firmware tree may bring its own /chosen, which is reused; only a tree without one gets a
	// new node.
	if (chosen < 0)
		chosen = dt_add_subnode(tree, 0, "chosen");
	fdt64_t be = cpu_to_fdt64(value);
	EXPECT_EQ(dt_set_property(tree, chosen, "linux,initrd-start", &be, 8), 0);
	// Read before dt_install, so the result does not depend on the pointer staying usable after
	// it.
	uint32_t size = fdt_totalsize(tree);
	EXPECT_EQ(dt_install(), 0);
	return size;
}

/* What one boot attempt installed is not where the next one starts: its
 * initrd may be gone, and each copy would add room to the last. */
TEST_F(devtree, every_copy_is_of_the_firmware_tree_not_of_the_installed_one)
{
	// Taken before the first install, while the installed tree is still the firmware's; the later
	// sizes are compared with it.
	uint32_t firmware_size = fdt_totalsize(bootsim::installed_fdt());
	EXPECT_EQ(install_with_initrd_start(0x80000000), firmware_size + 1024);
	const void *installed = bootsim::installed_fdt();
	EXPECT_EQ(be64_prop(installed, fdt_path_offset(installed, "/chosen"), "linux,initrd-start", 0),
		  0x80000000u);

	void *tree = dt_load_copy(1024);
	ASSERT_NE(tree, nullptr);
	EXPECT_EQ(fdt_totalsize(tree), firmware_size + 1024);
	// The installed tree has /chosen by now, so its absence shows that the copy came from the
	// firmware's tree.
	EXPECT_LT(dt_find_subnode(tree, 0, "chosen"), 0);
	dt_discard();
	/* Until a copy is installed, the installed tree stays as it was. */
	installed = bootsim::installed_fdt();
	EXPECT_EQ(be64_prop(installed, fdt_path_offset(installed, "/chosen"), "linux,initrd-start", 0),
		  0x80000000u);

	// If each copy started from the last, 2000 rounds would add 2000 * 1024 = 2048000 bytes; the
	// size must stay at one addition of 1024.
	for (int attempt = 0; attempt < 2000; attempt++)
		ASSERT_EQ(install_with_initrd_start(0x90000000 + attempt), firmware_size + 1024) << attempt;
	EXPECT_EQ(fdt_totalsize(bootsim::installed_fdt()), firmware_size + 1024);
	EXPECT_TRUE(bootsim::leftovers().empty());
}

/* A firmware tree's own /chosen properties are in every copy, whatever an
 * earlier copy overwrote. */
TEST_F(devtree, the_firmware_s_initrd_properties_are_in_every_copy)
{
	test_support::scratch_dir scratch;
	std::string dtb = scratch / "initrd-board.dtb";
	std::string dts = scratch.write("initrd-board.dts",
		"/dts-v1/;\n/ {\n\t#address-cells = <2>;\n\t#size-cells = <2>;\n"
		"\tchosen {\n\t\tlinux,initrd-start = <0x0 0x48000000>;\n"
		"\t\tlinux,initrd-end = <0x0 0x48001000>;\n\t};\n};\n");
	ASSERT_EQ(test_support::shell("dtc -q -I dts -O dtb -o " + dtb + " " + dts), 0);
	config.fdt_path = dtb;
	start();
	// Overwrites 0x48000000 in the first copy only. The second must show the firmware's value
	// again, not 0x80000000.
	install_with_initrd_start(0x80000000);
	void *tree = dt_load_copy(1024);
	ASSERT_NE(tree, nullptr);
	int chosen = dt_find_subnode(tree, 0, "chosen");
	EXPECT_EQ(be64_prop(tree, chosen, "linux,initrd-start", 0), 0x48000000u);
	EXPECT_EQ(be64_prop(tree, chosen, "linux,initrd-end", 0), 0x48001000u);
	dt_discard();
}

TEST_F(devtree, a_file_that_is_not_a_tree_stops_the_machine_from_starting)
{
	test_support::scratch_dir scratch;
	std::string path = scratch.write("not-a.dtb", "not a device tree");
	// The change is made to a local copy, and machine_start is called directly because its failure
	// is the expected result.
	bootsim::machine_config bad = config;
	bad.fdt_path = path;
	std::string error;
	EXPECT_FALSE(bootsim::machine_start(bad, &error));
	EXPECT_NE(error.find("not a valid device tree"), std::string::npos) << error;
	bad.fdt_path = "/nonexistent.dtb";
	EXPECT_FALSE(bootsim::machine_start(bad, &error));
}

}
