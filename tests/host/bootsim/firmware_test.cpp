// SPDX-License-Identifier: MIT
/* The firmware's image services: LoadImage's checks, the simulated kernel
 * entry behind StartImage, UnloadImage and image-handle accounting. */
#include <libfdt.h>

#include <cstring>
#include <functional>

#include "host/byteorder.h"
#include "tests/host/bootsim/fixture.h"
#include "tools/kernel_image.h"

namespace {

// Drives the simulated firmware through the system table, as a boot loader does. The firmware
// fixture puts a stub image in allocated pages, and good_call() builds LoadImage arguments that
// are accepted, which the refusal cases then spoil. kernel_entry adds load options, an initrd and
// an installed device tree, so that what StartImage records can be compared with what was handed
// over. The image must be loaded before its options are set, and both come before the start.
// StartImage either returns the configured status or, for a kernel that keeps the machine, does
// not come back to its caller.
constexpr uint64_t IMAGE_SIZE = 8192;

// The arguments of one LoadImage call, kept together so that a case can change a single one. Of
// path only the first 28 bytes are used: a 24-byte memory node (type, subtype, length, memory type
// at 4, start at 8, end at 16) and a 4-byte end node.
struct load_call {
	BOOLEAN boot_policy = 0;
	EFI_HANDLE parent;
	uint8_t path[48] = {};
	uint8_t *image;
	uint64_t size = IMAGE_SIZE;
};

class firmware : public machine_test {
protected:
	uint8_t *image = nullptr;

	void SetUp() override
	{
		machine_test::SetUp();
		image = reinterpret_cast<uint8_t *>(pages_alloc_any(IMAGE_SIZE / HOST_PAGE_SIZE));
		std::string error;
		std::vector<uint8_t> stub = fixture::kernel_image(fixture::image_kind::stub, IMAGE_SIZE, &error);
		// Must come before the copy, which would read past the end of a shorter stub.
		ASSERT_EQ(stub.size(), IMAGE_SIZE) << error;
		memcpy(image, stub.data(), IMAGE_SIZE);
	}

	load_call good_call()
	{
		load_call c;
		c.parent = own_image_handle;
		c.image = image;
		uint64_t start = reinterpret_cast<uint64_t>(image);
		// The end address is exclusive: one past the last byte of the image.
		std::vector<uint8_t> path = fixture::memory_device_path(start, start + IMAGE_SIZE);
		memcpy(c.path, path.data(), path.size());
		return c;
	}

	static EFI_STATUS load(load_call &c, EFI_HANDLE *handle)
	{
		return efi_system_table->BootServices->LoadImage(
			c.boot_policy, c.parent, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(c.path), c.image,
			c.size, handle);
	}

	// Returns null when the load failed; the expectation has then already marked the test as
	// failed. The caller owns the handle and unloads it.
	EFI_HANDLE loaded()
	{
		load_call c = good_call();
		EFI_HANDLE h = nullptr;
		EXPECT_EQ(load(c, &h), EFI_SUCCESS);
		return h;
	}
};

TEST_F(firmware, system_table_reaches_the_three_image_services)
{
	ASSERT_NE(efi_system_table, nullptr);
	EXPECT_EQ(efi_system_table->Hdr.Signature, 0x5453595320494249ULL);
	EFI_BOOT_SERVICES *bs = efi_system_table->BootServices;
	ASSERT_NE(bs, nullptr);
	EXPECT_EQ(bs->Hdr.Signature, 0x56524553544f4f42ULL);
	EXPECT_NE(bs->LoadImage, nullptr);
	EXPECT_NE(bs->StartImage, nullptr);
	EXPECT_NE(bs->UnloadImage, nullptr);
	EXPECT_NE(own_image_handle, nullptr);
}

TEST_F(firmware, load_image_accepts_an_arm64_pe_and_describes_it)
{
	EFI_HANDLE h = loaded();
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(bootsim::live().image_handles, 1u);
	EFI_LOADED_IMAGE_PROTOCOL *li = loaded_image_get(h);
	ASSERT_NE(li, nullptr);
	EXPECT_EQ(li->ParentHandle, own_image_handle);
	// The image is used where it lies in the caller's buffer, not copied elsewhere.
	EXPECT_EQ(li->ImageBase, image);
	EXPECT_EQ(li->ImageSize, IMAGE_SIZE);
	EXPECT_EQ(li->LoadOptions, nullptr);
	EXPECT_EQ(li->LoadOptionsSize, 0u);
	EXPECT_TRUE(has_line(bootsim::leftovers(), "leftover: image handle"));
	EXPECT_EQ(efi_system_table->BootServices->UnloadImage(h), EFI_SUCCESS);
	EXPECT_EQ(bootsim::live().image_handles, 0u);
	// Looking up an unloaded handle gives null and adds no host error; the one counted below
	// belongs to the second unload.
	EXPECT_EQ(loaded_image_get(h), nullptr);
	/* A second unload is the module's fault. */
	EXPECT_EQ(efi_system_table->BootServices->UnloadImage(h), EFI_INVALID_PARAMETER);
	EXPECT_EQ(bootsim::live().host_errors, 1u);
}

// spoil receives both the call and the image bytes, since a case may damage either. status is the
// exact answer expected.
struct refusal {
	const char *what;
	std::function<void(load_call &, uint8_t *image)> spoil;
	EFI_STATUS status;
};

void PrintTo(const refusal &c, std::ostream *os)
{
	*os << c.what;
}

class load_image_refuses : public firmware, public ::testing::WithParamInterface<refusal> {};

TEST_P(load_image_refuses, and_creates_no_handle)
{
	load_call c = good_call();
	GetParam().spoil(c, image);
	// Starts as null so that a handle written by a refused call would show.
	EFI_HANDLE h = nullptr;
	EXPECT_EQ(load(c, &h), GetParam().status);
	EXPECT_EQ(h, nullptr);
	EXPECT_EQ(bootsim::live().image_handles, 0u);
}

uint64_t at(const uint8_t *p)
{
	return reinterpret_cast<uint64_t>(p);
}

// Damage to the image's contents answers EFI_LOAD_ERROR; a wrong argument or device path answers
// EFI_INVALID_PARAMETER. In huge_pe_offset, 0xfffffffc plus the 4 signature bytes wraps to 0 in 32
// bits, so a check done in that width would let it through.
INSTANTIATE_TEST_SUITE_P(cases, load_image_refuses, ::testing::Values(
	refusal{"x86_64_machine", [](load_call &, uint8_t *i) { put_le16(i + fixture::pe_machine_offset, 0x8664); }, EFI_LOAD_ERROR},
	refusal{"arm32_machine", [](load_call &, uint8_t *i) { put_le16(i + fixture::pe_machine_offset, 0x01c4); }, EFI_LOAD_ERROR},
	refusal{"no_mz", [](load_call &, uint8_t *i) { i[0] = 'X'; }, EFI_LOAD_ERROR},
	refusal{"no_pe_signature", [](load_call &, uint8_t *i) { i[fixture::pe_header_offset + 2] = 'X'; }, EFI_LOAD_ERROR},
	refusal{"pe_offset_past_the_buffer", [](load_call &, uint8_t *i) { put_le32(i + 0x3c, IMAGE_SIZE); }, EFI_LOAD_ERROR},
	refusal{"machine_past_the_buffer", [](load_call &, uint8_t *i) {
		// The header starts at 8187 of 8192, which leaves room for the 4 signature bytes and only
		// one of the two machine bytes.
		put_le32(i + 0x3c, IMAGE_SIZE - 5);
		memcpy(i + IMAGE_SIZE - 5, "PE\0\0\x64", 5);
	}, EFI_LOAD_ERROR},
	refusal{"huge_pe_offset", [](load_call &, uint8_t *i) { put_le32(i + 0x3c, 0xfffffffc); }, EFI_LOAD_ERROR},
	refusal{"buffer_shorter_than_a_header", [](load_call &c, uint8_t *) {
		c.size = 0x3f;
		// The path's end moves with the size. Otherwise the mismatch between them would be refused
		// first, with EFI_INVALID_PARAMETER, and the 63-byte buffer would go untested.
		put_le64(c.path + 16, at(c.image) + 0x3f);
	}, EFI_LOAD_ERROR},
	refusal{"path_type", [](load_call &c, uint8_t *) { c.path[0] = 4; }, EFI_INVALID_PARAMETER},
	refusal{"path_subtype", [](load_call &c, uint8_t *) { c.path[1] = 1; }, EFI_INVALID_PARAMETER},
	refusal{"path_length", [](load_call &c, uint8_t *) { c.path[2] = 28; }, EFI_INVALID_PARAMETER},
	refusal{"memory_type_loader_code", [](load_call &c, uint8_t *) { c.path[4] = 1; }, EFI_INVALID_PARAMETER},
	refusal{"start_not_the_buffer", [](load_call &c, uint8_t *) { put_le64(c.path + 8, at(c.image) + 1); }, EFI_INVALID_PARAMETER},
	refusal{"end_is_the_last_byte", [](load_call &c, uint8_t *) { put_le64(c.path + 16, at(c.image) + IMAGE_SIZE - 1); }, EFI_INVALID_PARAMETER},
	refusal{"end_past_the_buffer", [](load_call &c, uint8_t *) { put_le64(c.path + 16, at(c.image) + IMAGE_SIZE + 1); }, EFI_INVALID_PARAMETER},
	refusal{"size_not_the_path", [](load_call &c, uint8_t *) { c.size = IMAGE_SIZE - 1; }, EFI_INVALID_PARAMETER},
	refusal{"no_end_node", [](load_call &c, uint8_t *) { c.path[24] = 0; }, EFI_INVALID_PARAMETER},
	refusal{"end_of_instance_only", [](load_call &c, uint8_t *) { c.path[25] = 0x01; }, EFI_INVALID_PARAMETER},
	refusal{"end_node_length", [](load_call &c, uint8_t *) { c.path[26] = 5; }, EFI_INVALID_PARAMETER},
	refusal{"boot_policy_true", [](load_call &c, uint8_t *) { c.boot_policy = 1; }, EFI_INVALID_PARAMETER},
	refusal{"parent_not_the_boot_loader", [](load_call &c, uint8_t *) { c.parent = &c; }, EFI_INVALID_PARAMETER},
	refusal{"no_buffer", [](load_call &c, uint8_t *) { c.image = nullptr; }, EFI_INVALID_PARAMETER}),
	[](const auto &info) { return std::string(info.param.what); });

TEST_F(firmware, load_image_refuses_freed_pages)
{
	load_call c = good_call();
	// The call was built while the pages were still allocated, so only their release can make it
	// fail.
	pages_free(at(image), IMAGE_SIZE / HOST_PAGE_SIZE);
	EFI_HANDLE h = nullptr;
	EXPECT_NE(load(c, &h), EFI_SUCCESS);
	EXPECT_EQ(bootsim::live().image_handles, 0u);
	EXPECT_EQ(bootsim::live().host_errors, 1u);
	image = nullptr;
}

/* Load options as the kernel would find them, an initrd published in the
 * installed tree, and a kernel that gives control back. */
class kernel_entry : public firmware {
protected:
	uint64_t options = 0;
	uint64_t initrd = 0;

	void SetUp() override
	{
		// Set before the base SetUp, so that the values are in place when the machine is set up.
		config.kernel_returns = true;
		config.kernel_status = 0x8000000000000005ULL;
		firmware::SetUp();
	}

	// Loads the image and gives it the units as load options, with no terminator added; they must
	// fit in one page. The options and initrd pages stay allocated, and the returned handle is the
	// caller's to unload.
	EFI_HANDLE prepared(const std::vector<uint16_t> &units)
	{
		EFI_HANDLE h = loaded();
		options = pages_alloc_any(1);
		memcpy(reinterpret_cast<void *>(options), units.data(), units.size() * 2);
		EFI_LOADED_IMAGE_PROTOCOL *li = loaded_image_get(h);
		li->LoadOptions = reinterpret_cast<void *>(options);
		// The size is in bytes, two for each UTF-16 unit: five units give 10.
		li->LoadOptionsSize = uint32_t(units.size() * 2);

		initrd = pages_alloc_any(1);
		memcpy(reinterpret_cast<void *>(initrd), "070701", 6);
		void *tree = dt_load_copy(1024);
		int chosen = dt_add_subnode(tree, 0, "chosen");
		// Device tree values are big-endian, and the end is exclusive: start plus the 6 bytes
		// written.
		fdt64_t start = cpu_to_fdt64(initrd), end = cpu_to_fdt64(initrd + 6);
		EXPECT_EQ(dt_set_property(tree, chosen, "linux,initrd-start", &start, 8), 0);
		EXPECT_EQ(dt_set_property(tree, chosen, "linux,initrd-end", &end, 8), 0);
		EXPECT_EQ(dt_install(), 0);
		return h;
	}
};

TEST_F(kernel_entry, records_what_the_kernel_received_and_returns_the_status)
{
	/* "a", U+1F600 as a pair, a lone high surrogate, "é". */
	EFI_HANDLE h = prepared({'a', 0xd83d, 0xde00, 0xd800, 0x00e9});
	EXPECT_EQ(efi_system_table->BootServices->StartImage(h, nullptr, nullptr), 0x8000000000000005ULL);
	const bootsim::kernel_record &k = bootsim::last_kernel();
	EXPECT_TRUE(bootsim::kernel_started());
	EXPECT_FALSE(bootsim::kernel_running());
	EXPECT_EQ(k.load_options, (std::vector<uint16_t>{'a', 0xd83d, 0xde00, 0xd800, 0x00e9}));
	// The pair d83d de00 is U+1F600 and becomes f0 9f 98 80. The lone d800 is kept, encoded by
	// itself as ed a0 80, and 00e9 becomes c3 a9.
	EXPECT_EQ(k.cmdline, "a\xf0\x9f\x98\x80\xed\xa0\x80\xc3\xa9");
	EXPECT_EQ(k.load_options_size, 10u);
	EXPECT_EQ(k.load_options_address, options);
	EXPECT_TRUE(k.has_initrd);
	EXPECT_EQ(k.initrd_start, initrd);
	EXPECT_EQ(k.initrd_end, initrd + 6);
	EXPECT_EQ(std::string(k.initrd().begin(), k.initrd().end()), "070701");
	EXPECT_EQ(k.image_address, at(image));
	EXPECT_EQ(k.image_size, IMAGE_SIZE);
	load_call expected = good_call();
	// Only the 28 bytes of the two nodes are recorded, not the unused rest of the 48-byte array.
	EXPECT_EQ(k.device_path, std::vector<uint8_t>(expected.path, expected.path + 28));
	EXPECT_EQ(fdt_check_full(k.fdt.data(), k.fdt.size()), 0);
	/* An image starts once. */
	EXPECT_EQ(efi_system_table->BootServices->StartImage(h, nullptr, nullptr), EFI_INVALID_PARAMETER);
	efi_system_table->BootServices->UnloadImage(h);
}

TEST_F(kernel_entry, an_initrd_in_freed_pages_is_a_host_error)
{
	EFI_HANDLE h = prepared({'x'});
	// The installed tree still names these addresses, so the kernel is told of an initrd whose
	// pages are gone. The record then holds no bytes and one host error is counted.
	pages_free(initrd, 1);
	efi_system_table->BootServices->StartImage(h, nullptr, nullptr);
	EXPECT_TRUE(bootsim::last_kernel().initrd().empty());
	EXPECT_EQ(bootsim::live().host_errors, 1u);
	efi_system_table->BootServices->UnloadImage(h);
}

// Globals, because run_as_boot and the boot hook take a plain function without arguments. Set
// started_handle before either one runs.
EFI_HANDLE started_handle;
bool came_back;

int start_without_return()
{
	// Cleared first, so that a true left by an earlier test is not mistaken for a return in this
	// one.
	came_back = false;
	efi_system_table->BootServices->StartImage(started_handle, nullptr, nullptr);
	came_back = true;
	// Reached only if StartImage returned, so the 0 that the tests expect cannot come from here.
	return ERR_BAD_IMAGE;
}

TEST_F(firmware, a_kernel_that_boots_never_returns_to_the_caller)
{
	started_handle = loaded();
	EXPECT_EQ(bootsim::run_as_boot(start_without_return), 0);
	EXPECT_FALSE(came_back);
	EXPECT_TRUE(bootsim::kernel_running());
	EXPECT_EQ(bootsim::kernel_starts(), 1u);
	/* The machine belongs to the kernel: commands no longer run. */
	EXPECT_EQ(bootsim::run_line("help", false), ERR_NO_KERNEL);
	EXPECT_EQ(bootsim::last_error_message(), "the kernel owns the machine");
	EXPECT_EQ(bootsim::run_command({"boot"}, false), ERR_NO_KERNEL);
	// A line holding only a comment runs no command, so it still gives 0.
	EXPECT_EQ(bootsim::run_line("  # a comment", false), 0);
}

/* A kernel that keeps the machine: nothing moves its initrd until the machine
 * stops, so the record reads it where it lies rather than holding a copy;
 * pages freed under it (as an unload may) are copied out first. */
class kernel_taking_over : public kernel_entry {
protected:
	// Calls firmware::SetUp directly and skips the one in kernel_entry, which would make the
	// kernel return.
	void SetUp() override { firmware::SetUp(); }
};

TEST_F(kernel_taking_over, the_initrd_is_read_in_place_until_its_pages_are_freed)
{
	started_handle = prepared({'x'});
	EXPECT_EQ(bootsim::run_as_boot(start_without_return), 0);
	ASSERT_TRUE(bootsim::kernel_running());
	const bootsim::kernel_record &k = bootsim::last_kernel();
	EXPECT_EQ(k.initrd().data(), reinterpret_cast<const uint8_t *>(initrd));
	EXPECT_EQ(std::string(k.initrd().begin(), k.initrd().end()), "070701");
	// Freeing a page that is not the initrd's must leave the record reading in place; only the
	// next release moves the bytes to a copy.
	pages_free(options, 1);
	EXPECT_EQ(k.initrd().data(), reinterpret_cast<const uint8_t *>(initrd));
	pages_free(initrd, 1);
	// k refers to the live record, and initrd() is called afresh each time, so the change of
	// address is seen here. A pointer kept from before the release would still lead to the freed
	// page.
	EXPECT_NE(k.initrd().data(), reinterpret_cast<const uint8_t *>(initrd));
	EXPECT_EQ(std::string(k.initrd().begin(), k.initrd().end()), "070701");
	EXPECT_EQ(bootsim::live().host_errors, 0u);
}

int boot_through_hook()
{
	return start_without_return();
}

TEST_F(firmware, boot_runs_the_boot_hook_as_the_boot_action)
{
	started_handle = loaded();
	boot_hooks_set(boot_through_hook, nullptr, 0);
	EXPECT_EQ(bootsim::run_line("boot"), 0);
	EXPECT_FALSE(came_back);
	EXPECT_TRUE(bootsim::kernel_running());
}


/* boot.json's "cmdline": the load options as one JSON string. Pairs become
 * UTF-8, escapes are lower-case \u forms. */
struct json_case {
	const char *what;
	std::vector<uint16_t> units;
	// The expected value with its surrounding quotes, as it stands in the file.
	const char *json;
};

void PrintTo(const json_case &c, std::ostream *os)
{
	*os << c.what;
}

class boot_json : public kernel_entry, public testing::WithParamInterface<json_case> {
protected:
	test_support::scratch_dir dumps;

	void SetUp() override
	{
		// Set before kernel_entry::SetUp, which sets the machine up. That SetUp also makes the
		// kernel return, so the test can unload the image afterwards.
		config.dump_dir = dumps.path();
		kernel_entry::SetUp();
	}
};

int start_and_come_back()
{
	efi_system_table->BootServices->StartImage(started_handle, nullptr, nullptr);
	return 0;
}

TEST_P(boot_json, writes_the_load_options_as_one_json_string)
{
	started_handle = prepared(GetParam().units);
	EXPECT_EQ(bootsim::run_as_boot(start_and_come_back), 0);
	std::string json = test_support::read_file(dumps / "boot.json");
	// The newline and indent tie the match to a key at the start of its own line, not to the same
	// text inside a value.
	std::string tag = "\n  \"cmdline\": ";
	size_t at = json.find(tag);
	ASSERT_NE(at, std::string::npos) << json;
	at += tag.size();
	// The value runs to the end of its line. A newline among the load options is written as an
	// escape, so it cannot cut the value short. The comma is there because another member follows.
	EXPECT_EQ(json.substr(at, json.find('\n', at) - at), std::string(GetParam().json) + ",");
	efi_system_table->BootServices->UnloadImage(started_handle);
}

// Only a high unit directly followed by a low one forms a pair: dbff dfff is U+10FFFF, written f4
// 8f bf bf. In d800 d800 dc00 the first unit has no partner and is escaped, while the other two
// become U+10000. This differs from the record's cmdline, where a lone surrogate becomes three
// bytes.
INSTANTIATE_TEST_SUITE_P(units, boot_json, testing::Values(
	json_case{"plain", {'a', ' ', '~'}, R"("a ~")"},
	json_case{"quote_and_backslash", {'"', '\\'}, R"("\"\\")"},
	json_case{"control_characters", {0, 0x01, '\t', '\n', 0x1f, 0x7f}, R"("\u0000\u0001\u0009\u000a\u001f\u007f")"},
	json_case{"two_and_three_bytes", {0x80, 0x7ff, 0x800, 0xd7ff, 0xe000, 0xffff},
		  "\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\""},
	json_case{"pairs", {0xd800, 0xdc00, 0xd83d, 0xde00, 0xdbff, 0xdfff},
		  "\"\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\""},
	json_case{"lone_high_surrogate", {0xd83d, 'x'}, R"("\ud83dx")"},
	json_case{"lone_low_surrogate", {'x', 0xde00}, R"("x\ude00")"},
	json_case{"high_surrogate_last", {'x', 0xdbff}, R"("x\udbff")"},
	json_case{"high_surrogate_before_a_pair", {0xd800, 0xd800, 0xdc00}, "\"\\ud800\xf0\x90\x80\x80\""},
	json_case{"low_surrogate_before_high", {0xdc00, 0xd800}, R"("\udc00\ud800")"}),
	[](const auto &info) { return std::string(info.param.what); });

}
