// SPDX-License-Identifier: MIT
/* Starting the kernel through LoadImage and StartImage with UTF-16 load options. */
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "tests/loader/arm64/linux/module_machine.h"
#include "tools/kernel_image.h"

namespace {

using fixture::image_kind;

/* What start_as_boot hands to efi_start_kernel. */
struct {
	uint64_t address;
	uint64_t size;
	const char *cmdline;
} start_args;

// run_as_boot() takes a function without parameters, so the arguments travel through start_args.
int start_entry(void)
{
	return efi_start_kernel(start_args.address, start_args.size, start_args.cmdline);
}

/* Runs efi_start_kernel where a kernel that does not return can take over. */
int start_as_boot(uint64_t address, uint64_t size, const char *cmdline)
{
	// Must be filled before run_as_boot() is called, as start_entry() reads it from there.
	start_args = {address, size, cmdline};
	return bootsim::run_as_boot(start_entry);
}

/* A fixture kernel in pages, as the "linux" command leaves it. */
class efi_start : public kernel_test::module_machine {
protected:
	// Loads a stub kernel into freshly allocated pages. page_fill sets the pattern of new pages,
	// for tests that look for unwritten bytes; -1 is the default.
	void start(bool returns, int page_fill = -1, bool debug = true)
	{
		bootsim::machine_config config;
		config.debug = debug ? "linux" : "";
		config.kernel_returns = returns;
		config.page_fill = page_fill;
		restart(config);
		std::string error;
		image = fixture::kernel_image(image_kind::stub, 5000, &error);
		ASSERT_EQ(error, "");
		address = pages_alloc_any(pages_for(image.size()));
		ASSERT_NE(address, 0u);
		memcpy(reinterpret_cast<void *>(address), image.data(), image.size());
		// Taken after the image has its pages, so that later counts compare against it: equal
		// means that all option pages went back, more means that some are still held.
		own_pages = bootsim::live().pages;
	}

	void TearDown() override
	{
		// A zero address means that start() never got its pages. A kernel that has taken over
		// keeps them, so they are freed only when none is running.
		if (address && !bootsim::kernel_running())
			pages_free(address, pages_for(image.size()));
		machine::TearDown();
	}

	std::vector<uint8_t> image;
	uint64_t address = 0;
	uint64_t own_pages = 0;
};

TEST_F(efi_start, describes_the_image_with_a_memory_device_path)
{
	start(true);
	ASSERT_EQ(efi_start_kernel(address, image.size(), "console=ttyAMA0"), 0)
		<< bootsim::last_error_message();

	const auto &k = bootsim::last_kernel();
	// The path ends at address plus the exact image size, not at the end of the last page.
	EXPECT_EQ(k.device_path, fixture::memory_device_path(address, address + image.size()));
	EXPECT_EQ(k.image_address, address);
	EXPECT_EQ(k.image_size, image.size());
}

struct options_case {
	const char *name;
	const char *cmdline;
	// The UTF-16 code units expected in the load options, without a terminator.
	std::vector<uint16_t> units;
	const char *received;		/* the text the kernel decodes */
};

void PrintTo(const options_case &c, std::ostream *os)
{
	*os << c.name;
}

class load_options : public efi_start, public ::testing::WithParamInterface<options_case> {};

/* The kernel takes over, so the options' pages can be looked at as it finds them. */
TEST_P(load_options, count_units_in_pages_sized_by_source_bytes)
{
	const auto &c = GetParam();
	// The fill pattern marks bytes that were never written, which is how a missing terminator can
	// be seen below.
	start(false, 0xa5);
	EXPECT_EQ(start_as_boot(address, image.size(), c.cmdline), 0);
	ASSERT_TRUE(bootsim::kernel_running());

	const auto &k = bootsim::last_kernel();
	EXPECT_EQ(k.load_options, c.units);
	EXPECT_EQ(k.load_options_size, 2 * c.units.size());
	EXPECT_EQ(k.cmdline, c.received);
	// Pages are reserved for one unit per source byte plus one for the NUL, which is enough
	// because UTF-8 never takes fewer bytes than UTF-16 takes units. For the two-byte character
	// that is 6 bytes, of which 2 are used.
	uint64_t pages = pages_for((strlen(c.cmdline) + 1) * 2);
	EXPECT_TRUE(test_support::has_allocation(k.load_options_address, pages));
	uint8_t after[2];
	// This stays inside the options' pages, since the reservation has room for at least one unit
	// more than is written.
	memcpy(after, reinterpret_cast<const uint8_t *>(k.load_options_address) + k.load_options_size, 2);
	EXPECT_EQ(after[0], 0xa5) << "no terminating unit is written";
	EXPECT_EQ(after[1], 0xa5);
	EXPECT_TRUE(kernel_test::debug_shows(std::string("linux command line: '") + c.cmdline + "'\n"));
}

// The character above ffff needs a surrogate pair: 0x1f600 - 0x10000 = 0xf600, whose upper ten
// bits 0x3d give d83d and lower ten bits 0x200 give de00. A byte that is not valid UTF-8 becomes
// '?'.
INSTANTIATE_TEST_SUITE_P(table, load_options, ::testing::Values(
	options_case{"ascii", "root=/dev/vda2", {'r', 'o', 'o', 't', '=', '/', 'd', 'e', 'v', '/',
						  'v', 'd', 'a', '2'}, "root=/dev/vda2"},
	options_case{"two_byte_character", "\xc3\xa9", {0x00e9}, "\xc3\xa9"},
	options_case{"character_above_ffff", "\xf0\x9f\x98\x80", {0xd83d, 0xde00}, "\xf0\x9f\x98\x80"},
	options_case{"refused_byte", "a\xff", {'a', '?'}, "a?"},
	options_case{"empty", "", {}, ""}),
	[](const auto &info) { return std::string(info.param.name); });

// The 2048 units fill exactly 4096 bytes, but the reservation counts the NUL too: 2049 * 2 = 4098,
// which needs a second page.
TEST_F(efi_start, a_2048_byte_line_takes_two_pages)
{
	std::string line(2048, 'k');
	start(false);
	EXPECT_EQ(start_as_boot(address, image.size(), line.c_str()), 0);
	ASSERT_TRUE(bootsim::kernel_running());
	const auto &k = bootsim::last_kernel();
	EXPECT_EQ(k.load_options_size, 4096u);
	EXPECT_TRUE(test_support::has_allocation(k.load_options_address, 2));
	EXPECT_EQ(bootsim::live().pages, own_pages + 2);
}

TEST_F(efi_start, a_returning_kernel_is_unloaded_and_its_pages_freed)
{
	std::string line(2048, 'k');
	start(true);
	// Counted after start(), so that only blocks taken by efi_start_kernel() can make a
	// difference.
	uint64_t blocks = bootsim::live().mem_blocks;

	EXPECT_EQ(efi_start_kernel(address, image.size(), line.c_str()), 0)
		<< "the stub's status is not the result";
	EXPECT_TRUE(bootsim::kernel_started());
	EXPECT_EQ(bootsim::last_kernel().load_options_size, 4096u);
	auto now = bootsim::live();
	EXPECT_EQ(now.pages, own_pages) << "the same two pages went back";
	EXPECT_EQ(now.host_errors, 0u);
	EXPECT_EQ(now.image_handles, 0u);
	EXPECT_EQ(now.mem_blocks, blocks) << "the device-path block is released";
	auto lines = test_support::debug_texts(LINUX_SOURCE);
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0], "linux command line: '" + line + "'\n");
	// Only the prefix is compared, because the address after it depends on the allocation.
	EXPECT_EQ(lines[1].rfind("starting image 0x", 0), 0u) << lines[1];
}

TEST_F(efi_start, the_result_is_the_pending_error_whatever_the_stub_returned)
{
	start(true);
	EXPECT_EQ(efi_start_kernel(address, image.size(), "quiet"), 0);
	EXPECT_EQ(bootsim::live().image_handles, 0u);

	/* An error already pending is what the call reports. */
	error_raise(ERR_FILE_READ, "pending");
	// The earlier error is neither cleared nor replaced, and the image handle count must still
	// return to zero.
	EXPECT_EQ(efi_start_kernel(address, image.size(), "quiet"), ERR_FILE_READ);
	EXPECT_EQ(bootsim::live().image_handles, 0u);
}

// One failing host call, with the error it gives and how far efi_start_kernel() got before it.
struct start_failure {
	const char *name;
	const char *fail;
	int code;		/* 0: the host's */
	const char *message;	/* null: the host's */
	bool command_line_shown;
	bool options_asked;
};

void PrintTo(const start_failure &c, std::ostream *os)
{
	*os << c.name;
}

class start_fails : public efi_start, public ::testing::WithParamInterface<start_failure> {};

TEST_P(start_fails, gives_back_the_image_the_block_and_the_pages)
{
	const auto &c = GetParam();
	start(true);
	uint64_t blocks = bootsim::live().mem_blocks;
	ASSERT_TRUE(test_support::add_fault(c.fail));

	int r = efi_start_kernel(address, image.size(), "root=/dev/vda2");
	if (c.code) {
		EXPECT_EQ(r, c.code);
	} else {
		EXPECT_NE(r, 0);
	}
	// The return value and the pending error must agree, also where the code is the host's own and
	// not known here.
	EXPECT_EQ(r, current_error);
	if (c.message) {
		EXPECT_EQ(bootsim::last_error_message(), c.message);
	}
	EXPECT_FALSE(bootsim::kernel_started());
	// start() made the first call for the image itself, so a count of 2 means that the options'
	// pages were asked for.
	EXPECT_EQ(bootsim::call_count("pages_alloc_any"), c.options_asked ? 2u : 1u);

	auto now = bootsim::live();
	EXPECT_EQ(now.image_handles, 0u);
	EXPECT_EQ(now.pages, own_pages);
	EXPECT_EQ(now.mem_blocks, blocks);
	EXPECT_EQ(now.host_errors, 0u);
	auto lines = test_support::debug_texts(LINUX_SOURCE);
	EXPECT_EQ(lines.size(), c.command_line_shown ? 1u : 0u);
	for (const auto &l : lines) {
		EXPECT_EQ(l.rfind("starting image", 0), std::string::npos) << l;
	}
}

// The rows follow the order of the steps: device-path block, LoadImage, the command-line debug
// message, the loaded-image record, then the options' pages. A warning or a missing handle from
// LoadImage counts as a refusal. The last row names call 2 because start() used call 1.
INSTANTIATE_TEST_SUITE_P(table, start_fails, ::testing::Values(
	start_failure{"no_device_path_block", "mem_alloc:1", 0, nullptr, false, false},
	start_failure{"image_refused", "LoadImage:1", ERR_BAD_IMAGE, "cannot load image", false, false},
	start_failure{"image_refused_by_security_policy", "LoadImage:1:security", ERR_BAD_IMAGE,
		      "cannot load image", false, false},
	start_failure{"image_denied_by_platform_policy", "LoadImage:1:denied", ERR_BAD_IMAGE,
		      "cannot load image", false, false},
	start_failure{"image_reported_loaded_without_a_handle", "LoadImage:1:nohandle", ERR_BAD_IMAGE,
		      "cannot load image", false, false},
	start_failure{"image_loaded_with_a_warning", "LoadImage:1:warning", ERR_BAD_IMAGE,
		      "cannot load image", false, false},
	start_failure{"no_loaded_image_record", "loaded_image_get:1", ERR_BAD_IMAGE,
		      "cannot load image", true, false},
	start_failure{"no_pages_for_the_options", "pages_alloc_any:2", 0, nullptr, true, true}),
	[](const auto &info) { return std::string(info.param.name); });

/* A command line of 2^31 bytes: (L + 1) * 2 does not fit LoadOptionsSize. The
 * text is one megabyte of memory mapped again and again, then a NUL page. */
TEST_F(efi_start, refuses_options_that_do_not_fit_32_bits)
{
	// 2^20 * 2048 = 2^31 bytes of text. The options would take (2^31 + 1) * 2 = 2^32 + 2 bytes,
	// just over what 32 bits hold.
	const size_t chunk = 1 << 20, count = 2048, total = chunk * count;
	int fd = memfd_create("cmdline", 0);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, chunk), 0);
	void *fill = mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	ASSERT_NE(fill, MAP_FAILED);
	memset(fill, 'a', chunk);
	// The contents survive the unmapping because the descriptor still keeps the memory file alive.
	munmap(fill, chunk);
	// Reserves one unbroken address range for the text and its NUL page without committing memory;
	// the mappings below replace it piece by piece.
	auto *line = static_cast<char *>(mmap(nullptr, total + 4096, PROT_NONE,
					      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
	ASSERT_NE(line, MAP_FAILED);
	for (size_t i = 0; i < count; i++) {
		// MAP_FIXED puts each view exactly over its part of the reservation, so 2048 views of the
		// same megabyte read as one long string.
		ASSERT_NE(mmap(line + i * chunk, chunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);
	}
	// A fresh anonymous page reads as zeros, and its first byte ends the string.
	ASSERT_NE(mmap(line + total, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
		  MAP_FAILED);
	// The mappings keep the memory file alive, so the descriptor is no longer needed.
	close(fd);

	// Debug output is off, as the command line would otherwise be printed with all its 2^31 bytes.
	start(true, -1, false);
	EXPECT_EQ(efi_start_kernel(address, image.size(), line), ERR_OUT_OF_RANGE);
	EXPECT_EQ(bootsim::last_error_message(), "overflow is detected");
	EXPECT_EQ(bootsim::call_count("pages_alloc_any"), 1u) << "no options pages asked for";
	EXPECT_FALSE(bootsim::kernel_started());
	EXPECT_EQ(bootsim::live().image_handles, 0u);
	munmap(line, total + 4096);
}

}
