// SPDX-License-Identifier: MIT
/* The boot hook: the initrd range in "chosen", the tree installed, the kernel started. */
#include <libfdt.h>

#include <algorithm>
#include <cstring>

#include "tests/loader/arm64/linux/module_machine.h"

namespace {

using fixture::image_kind;
using test_support::run;
using test_support::write_kernel;

// Boots a small kernel in a simulated machine and checks what the "boot" command leaves in the
// installed device tree, the loader's record and the debug log. Each test begins with start(),
// which restarts the machine with its built-in tree or with the one from tree_with_chosen() and
// loads a kernel. An initrd range then comes from load_initrd() or is forged by record_range().
// Faults are added after this setup and before "boot", so that they hit the boot itself.
// Afterwards chosen_property() and be64() compare the properties byte for byte.
std::vector<uint8_t> tree_bytes(const void *fdt)
{
	auto *p = static_cast<const uint8_t *>(fdt);
	return std::vector<uint8_t>(p, p + fdt_totalsize(fdt));
}

/* A firmware tree with a "chosen" node that already holds properties. */
std::vector<uint8_t> tree_with_chosen()
{
	std::vector<uint8_t> t(4096);
	void *fdt = t.data();
	EXPECT_EQ(fdt_create(fdt, static_cast<int>(t.size())), 0);
	EXPECT_EQ(fdt_finish_reservemap(fdt), 0);
	EXPECT_EQ(fdt_begin_node(fdt, ""), 0);
	EXPECT_EQ(fdt_property_u32(fdt, "#address-cells", 2), 0);
	EXPECT_EQ(fdt_property_u32(fdt, "#size-cells", 2), 0);
	EXPECT_EQ(fdt_property_string(fdt, "compatible", "linux,dummy-virt"), 0);
	EXPECT_EQ(fdt_begin_node(fdt, "chosen"), 0);
	EXPECT_EQ(fdt_property_string(fdt, "bootargs", "keep me"), 0);
	// A start with no matching end: the odd value shows whether a boot overwrote it, and an end
	// found later can only have been added.
	EXPECT_EQ(fdt_property_u64(fdt, "linux,initrd-start", 0x1234), 0);
	EXPECT_EQ(fdt_end_node(fdt), 0);
	EXPECT_EQ(fdt_end_node(fdt), 0);
	EXPECT_EQ(fdt_finish(fdt), 0);
	// fdt_finish() has set the total size to the bytes really used, so the tree keeps no free
	// space. Adding a property to it needs a larger copy.
	t.resize(fdt_totalsize(fdt));
	return t;
}

/* The 8 bytes of a property of /chosen, empty when absent. */
std::vector<uint8_t> chosen_property(const void *fdt, const char *name)
{
	int node = fdt_path_offset(fdt, "/chosen");
	// libfdt reports errors as negative offsets; 0 would be the root node.
	if (node < 0)
		return {};
	int len = 0;
	auto *v = static_cast<const uint8_t *>(fdt_getprop(fdt, node, name, &len));
	if (!v)
		return {};
	// Copies whatever length the property has, so a value of the wrong width fails the comparison
	// with be64(). A present property of length 0 looks like an absent one.
	return std::vector<uint8_t>(v, v + len);
}

std::vector<uint8_t> be64(uint64_t v)
{
	std::vector<uint8_t> b(8);
	// Fills from the last byte back, taking the low byte each time: 0x1234 puts 0x34 in b[7], 0x12
	// in b[6] and 0 in the rest.
	for (int i = 7; i >= 0; i--, v >>= 8)
		b[i] = static_cast<uint8_t>(v);
	return b;
}

class boot_hook_test : public kernel_test::module_machine {
protected:
	// Returns void because ASSERT_EQ leaves the function without a value. The tree file must be
	// written before restart(), which gets its path through the configuration.
	void start(bool own_tree)
	{
		bootsim::machine_config config;
		config.debug = "linux";
		// With a kernel that returns, run({"boot"}) comes back and the tree and the record can be
		// examined.
		config.kernel_returns = true;
		if (own_tree)
			config.fdt_path = dir.write("firmware.dtb", tree_with_chosen());
		restart(config);
		kernel = write_kernel(dir, "Image", image_kind::stub, 4096);
		ASSERT_EQ(run({"linux", kernel, "root=/dev/vda2"}), 0) << bootsim::last_error_message();
	}

	void load_initrd(size_t bytes)
	{
		std::string file = dir.write("initrd.img", std::vector<uint8_t>(bytes, 0x5a));
		ASSERT_EQ(run({"initrd", file}), 0) << bootsim::last_error_message();
	}

	/* A range written straight into the record, for addresses no allocation
	 * gives; cleared again before the hooks are dropped. */
	void record_range(uint64_t start, uint64_t end)
	{
		loader_state.initrd_start = start;
		loader_state.initrd_end = end;
		forged = true;
	}

	void TearDown() override
	{
		// Only a forged range is zeroed. One made by load_initrd() stays recorded for the base
		// class's teardown.
		if (forged)
			loader_state.initrd_start = loader_state.initrd_end = 0;
		machine::TearDown();
	}

	bool initrd_line_shown()
	{
		// rfind() with position 0 can match only at the start of the text, which makes it a prefix
		// test.
		for (const auto &t : test_support::debug_texts(LINUX_SOURCE))
			if (t.rfind("Initrd @ ", 0) == 0)
				return true;
		return false;
	}

	std::string kernel;
	bool forged = false;
};

TEST_F(boot_hook_test, adds_chosen_without_initrd_and_starts_the_kernel)
{
	start(false);
	// Without this precondition, finding /chosen after the boot would not prove that the boot
	// added it.
	ASSERT_LT(fdt_path_offset(bootsim::installed_fdt(), "/chosen"), 0) << "the built-in tree has none";

	EXPECT_EQ(run({"boot"}), 0) << bootsim::last_error_message();
	ASSERT_TRUE(bootsim::kernel_started());

	// Asked for again after the boot, since installing an updated copy can change which tree is
	// current.
	const void *fdt = bootsim::installed_fdt();
	EXPECT_EQ(fdt_check_full(fdt, fdt_totalsize(fdt)), 0);
	EXPECT_GE(fdt_path_offset(fdt, "/chosen"), 0);
	EXPECT_TRUE(chosen_property(fdt, "linux,initrd-start").empty());
	EXPECT_TRUE(chosen_property(fdt, "linux,initrd-end").empty());
	EXPECT_FALSE(initrd_line_shown());
	EXPECT_FALSE(bootsim::last_kernel().has_initrd);
	EXPECT_EQ(bootsim::last_kernel().cmdline, "BOOT_IMAGE=" + kernel + " root=/dev/vda2");
}

TEST_F(boot_hook_test, sets_only_the_initrd_properties_of_an_existing_chosen)
{
	start(true);
	load_initrd(6000);
	EXPECT_EQ(run({"boot"}), 0) << bootsim::last_error_message();

	const void *fdt = bootsim::installed_fdt();
	EXPECT_EQ(fdt_check_full(fdt, fdt_totalsize(fdt)), 0);
	int chosen = fdt_path_offset(fdt, "/chosen");
	ASSERT_GE(chosen, 0);
	EXPECT_STREQ(static_cast<const char *>(fdt_getprop(fdt, chosen, "bootargs", nullptr)), "keep me");
	EXPECT_EQ(chosen_property(fdt, "linux,initrd-start"), be64(loader_state.initrd_start));
	// The end is exclusive and exact: start plus the file's 6000 bytes, not rounded up to a page.
	EXPECT_EQ(chosen_property(fdt, "linux,initrd-end"), be64(loader_state.initrd_start + 6000));
	int count = 0;
	// The walk ends when libfdt returns a negative offset after the last property.
	for (int p = fdt_first_property_offset(fdt, chosen); p >= 0; p = fdt_next_property_offset(fdt, p))
		count++;
	// The firmware tree had two properties. Start is replaced in place and end is added, giving 3;
	// a second copy of start would give 4.
	EXPECT_EQ(count, 3) << "bootargs and the two initrd properties";

	char line[80];
	// Two 64-bit pointers take at most 18 characters each, so the line needs 48 bytes with its NUL
	// and fits in 80.
	snprintf(line, sizeof(line), "Initrd @ %p-%p\n", reinterpret_cast<void *>(loader_state.initrd_start),
		 reinterpret_cast<void *>(loader_state.initrd_end));
	EXPECT_TRUE(kernel_test::debug_shows(line)) << line;
	const auto &k = bootsim::last_kernel();
	EXPECT_TRUE(k.has_initrd);
	EXPECT_EQ(test_support::initrd_bytes(k), std::string(6000, 0x5a));
}

TEST_F(boot_hook_test, writes_big_endian_values_and_leaves_the_tree_when_start_fails)
{
	start(false);
	// The range is 0x80000000 to 0x81000000. Bit 31 is set in both, so a value that passed through
	// a signed 32-bit integer would show ff in its upper four bytes.
	record_range(1ULL << 31, (1ULL << 31) + (1ULL << 24));
	// LoadImage comes after the tree is installed, so failing it leaves the new properties to be
	// read while no kernel runs with a range that holds no initrd.
	ASSERT_TRUE(test_support::add_fault("LoadImage:1"));

	EXPECT_EQ(run({"boot"}), ERR_BAD_IMAGE);
	EXPECT_EQ(bootsim::last_error_message(), "cannot load image");
	EXPECT_FALSE(bootsim::kernel_started());

	const void *fdt = bootsim::installed_fdt();
	EXPECT_EQ(chosen_property(fdt, "linux,initrd-start"),
		  (std::vector<uint8_t>{0, 0, 0, 0, 0x80, 0, 0, 0}));
	EXPECT_EQ(chosen_property(fdt, "linux,initrd-end"),
		  (std::vector<uint8_t>{0, 0, 0, 0, 0x81, 0, 0, 0}));
	/* The record is only read: the kernel can be booted again. */
	EXPECT_EQ(loader_state.kernel_loaded, 1);
	EXPECT_TRUE(bootsim::hooks_installed());
}

// A recorded range that boot must treat as no initrd at all, without failing.
struct no_initrd_case {
	const char *name;
	uint64_t start;
	uint64_t end;
};

// GoogleTest finds this by argument type and prints the case's name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const no_initrd_case &c, std::ostream *os)
{
	*os << c.name;
}

class range_is_no_initrd : public boot_hook_test,
			   public ::testing::WithParamInterface<no_initrd_case> {};

TEST_P(range_is_no_initrd, and_keeps_what_the_tree_had)
{
	start(true);
	record_range(GetParam().start, GetParam().end);
	EXPECT_EQ(run({"boot"}), 0) << bootsim::last_error_message();
	const void *fdt = bootsim::installed_fdt();
	/* Neither set nor removed: the firmware's value stays. */
	EXPECT_EQ(chosen_property(fdt, "linux,initrd-start"), be64(0x1234));
	// The firmware tree had no end property, so one here would mean that half of the bad range was
	// written.
	EXPECT_TRUE(chosen_property(fdt, "linux,initrd-end").empty());
	EXPECT_FALSE(initrd_line_shown());
	EXPECT_TRUE(bootsim::kernel_started());
}

// An empty range, a reversed one, and a zero start whose end alone looks valid. The last would
// pass a bare start < end check.
INSTANTIATE_TEST_SUITE_P(table, range_is_no_initrd, ::testing::Values(
	no_initrd_case{"start_equals_end", 0x40000000, 0x40000000},
	no_initrd_case{"start_above_end", 0x40001000, 0x40000000},
	no_initrd_case{"start_zero", 0, 0x40000000}),
	[](const auto &info) { return std::string(info.param.name); });

struct tree_failure {
	const char *name;
	// The operation to fail and which of its calls, counted from 1: "dt_set_property:2" lets start
	// be set and fails on end.
	const char *fail;
	bool own_tree;
	const char *step;	/* named with its status in a debug line */
};

void PrintTo(const tree_failure &c, std::ostream *os)
{
	*os << c.name;
}

class tree_update_fails : public boot_hook_test,
			  public ::testing::WithParamInterface<tree_failure> {};

TEST_P(tree_update_fails, discards_the_copy_and_starts_nothing)
{
	start(GetParam().own_tree);
	load_initrd(100);
	// Keeps the bytes rather than the pointer, so that a change made in place to the installed
	// tree is noticed too.
	auto before = tree_bytes(bootsim::installed_fdt());
	ASSERT_TRUE(test_support::add_fault(GetParam().fail));

	EXPECT_EQ(run({"boot"}), ERR_BAD_IMAGE);
	EXPECT_EQ(bootsim::last_error_message(), "failed to install/update FDT");
	EXPECT_FALSE(bootsim::kernel_started());
	// The tree is updated before the image is loaded, so a failed update must stop the boot before
	// LoadImage is reached.
	EXPECT_EQ(bootsim::call_count("LoadImage"), 0u);
	EXPECT_EQ(tree_bytes(bootsim::installed_fdt()), before) << "nothing was installed";
	for (const auto &l : bootsim::leftovers()) {
		EXPECT_EQ(l.find("device-tree copy"), std::string::npos) << l;
	}
	/* The fixed message hides the cause; the debug line before it keeps it. */
	const std::string cause = std::string(GetParam().step) + " failed: ";
	// Held in a variable because the iterators below, and the line found through them, point into
	// this vector.
	auto texts = test_support::debug_texts(LINUX_SOURCE);
	auto line = std::find_if(texts.begin(), texts.end(),
				 [&](const std::string &t) { return t.rfind(cause, 0) == 0; });
	ASSERT_NE(line, texts.end()) << "no debug line names " << GetParam().step;
	// A status of 0 after "failed: " would mean that the real cause was lost before it was
	// printed.
	EXPECT_NE(line->substr(cause.size()), "0\n") << "the status is a failure's";
}

// The tree is chosen to reach the step: adding /chosen happens only where it is missing. A failed
// lookup is fatal only where the node exists, since in the built-in tree it is simply added.
INSTANTIATE_TEST_SUITE_P(table, tree_update_fails, ::testing::Values(
	tree_failure{"no_copy", "dt_load_copy:1", false, "copying the device tree"},
	tree_failure{"chosen_cannot_be_added", "dt_add_subnode:1", false, "finding or adding /chosen"},
	tree_failure{"chosen_lookup_fails_in_a_tree_that_has_it", "dt_find_subnode:1", true,
		     "finding or adding /chosen"},
	tree_failure{"start_property", "dt_set_property:1", true, "setting linux,initrd-start"},
	tree_failure{"end_property_after_start_was_set", "dt_set_property:2", true,
		     "setting linux,initrd-end"},
	tree_failure{"install", "dt_install:1", false, "installing the device tree"}),
	[](const auto &info) { return std::string(info.param.name); });

}
