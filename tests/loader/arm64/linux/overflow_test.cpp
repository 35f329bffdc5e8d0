// SPDX-License-Identifier: MIT
/* Sizes that would wrap: the kernel's page count and the 32-bit size of the
 * command-line buffer. Linked with file_size wrapped, so that the host can
 * report sizes no real file has. */
#include <optional>

#include "cmdline/cmdline.h"
#include "tests/loader/arm64/linux/module_machine.h"

namespace {
std::optional<uint64_t> reported_size;	/* unset: the file's own size */
}

extern "C" uint64_t __real_file_size(const host_file *file);
extern "C" uint64_t __wrap_file_size(const host_file *file)
{
	return reported_size ? *reported_size : __real_file_size(file);
}

namespace {

using fixture::image_kind;
using test_support::run;

class overflow : public kernel_test::module_machine {
protected:
	void SetUp() override
	{
		machine::SetUp();
		first = test_support::write_kernel(dir, "first", image_kind::stub, 4096);
		second = test_support::write_kernel(dir, "second", image_kind::stub, 4096);
		ASSERT_EQ(run({"linux", first, "root=/dev/vda2"}), 0) << bootsim::last_error_message();
		earlier = loader_state;
		pages_calls = bootsim::call_count("pages_alloc_any");
		mem_calls = bootsim::call_count("mem_alloc");
	}

	void TearDown() override
	{
		reported_size.reset();
		machine::TearDown();
	}

	void expect_refused_before_anything_was_taken(int r)
	{
		expect_refused_keeping_the_earlier(r, ERR_OUT_OF_RANGE, "overflow is detected");
	}

	/* Nothing is taken for the refused kernel: the earlier one stays bootable. */
	void expect_refused_keeping_the_earlier(int r, int code, const std::string &message)
	{
		EXPECT_EQ(r, code);
		EXPECT_EQ(bootsim::last_error_message(), message);
		EXPECT_EQ(bootsim::call_count("pages_alloc_any"), pages_calls);
		EXPECT_EQ(bootsim::call_count("mem_alloc"), mem_calls);
		EXPECT_EQ(loader_state.kernel_loaded, 0);
		EXPECT_EQ(loader_state.kernel_pages, earlier.kernel_pages);
		EXPECT_EQ(loader_state.kernel_size, earlier.kernel_size);
		EXPECT_EQ(loader_state.cmdline_buffer, earlier.cmdline_buffer);
		EXPECT_EQ(loader_state.cmdline_buffer_size, earlier.cmdline_buffer_size);
		EXPECT_TRUE(bootsim::hooks_installed());
		EXPECT_EQ(bootsim::live().holds, 1);
		EXPECT_EQ(bootsim::live().files, 0u);
	}

	std::string first, second;
	loader_state_record earlier{};
	uint64_t pages_calls = 0, mem_calls = 0;
};

struct size_case {
	const char *name;
	uint64_t size;
	bool wraps;
};

void PrintTo(const size_case &c, std::ostream *os)
{
	*os << c.name;
}

class kernel_size : public overflow, public ::testing::WithParamInterface<size_case> {};

TEST_P(kernel_size, whose_page_count_wraps_is_refused)
{
	reported_size = GetParam().size;
	int r = run({"linux", second});
	reported_size.reset();
	if (GetParam().wraps) {
		expect_refused_before_anything_was_taken(r);
	} else {
		/* The largest size that does not wrap asks for 2^52 pages. */
		EXPECT_EQ(r, ERR_OUT_OF_MEMORY);
		EXPECT_EQ(bootsim::last_error_message(), "out of memory");
		EXPECT_EQ(bootsim::call_count("pages_alloc_any"), pages_calls + 1);
		EXPECT_EQ(loader_state.kernel_pages, 0u);
		EXPECT_FALSE(bootsim::hooks_installed());
	}
}

INSTANTIATE_TEST_SUITE_P(table, kernel_size, ::testing::Values(
	size_case{"page_count_just_wraps", UINT64_MAX - 4094, true},
	size_case{"largest_size", UINT64_MAX, true},
	size_case{"largest_that_does_not_wrap", UINT64_MAX - 4095, false}),
	[](const auto &info) { return std::string(info.param.name); });

/* A size below the 64 header bytes (a /proc file reports 0 however much it
 * reads) is a file too short to be a kernel, whatever its reads deliver. */
class header_size : public overflow, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(header_size, below_64_bytes_is_a_premature_end)
{
	reported_size = GetParam();
	int r = run({"linux", second});
	reported_size.reset();
	/* Refused like a truncated file. */
	expect_refused_keeping_the_earlier(r, ERR_BAD_IMAGE, "premature end of file " + second);
}

INSTANTIATE_TEST_SUITE_P(sizes, header_size, ::testing::Values(0, 1, 63));

TEST_F(overflow, a_size_of_exactly_the_header_is_read)
{
	reported_size = 64;
	int r = run({"linux", second});
	reported_size.reset();
	ASSERT_EQ(r, 0) << bootsim::last_error_message();
	EXPECT_EQ(loader_state.kernel_size, 64u);
	EXPECT_TRUE(test_support::has_allocation(loader_state.kernel_pages, 1));
}

/* Arguments whose line, with "BOOT_IMAGE=" and the spare byte, needs
 * 2^32 - 1 + extra bytes: 2047 megabytes of backslashes, each escaped, and a
 * filler. The same argument is passed again and again. */
class command_line : public overflow, public ::testing::WithParamInterface<uint64_t> {
protected:
	std::vector<char *> arguments(uint64_t extra)
	{
		const uint64_t mib = 1 << 20, copies = 2047;
		backslashes.assign(mib, '\\');
		uint64_t want = (1ULL << 32) - 1 + extra - 12;
		uint64_t taken = second.size() + 1 + copies * (2 * mib + 1);
		filler.assign(want - taken - 1, 'f');

		std::vector<char *> argv = {second.data()};
		for (uint64_t i = 0; i < copies; i++)
			argv.push_back(backslashes.data());
		argv.push_back(filler.data());
		argv.push_back(nullptr);
		return argv;
	}

	std::string backslashes, filler;
};

TEST_F(command_line, whose_buffer_size_wraps_32_bits_is_refused)
{
	auto argv = arguments(1);
	ASSERT_EQ(second.find_first_of(" \"'\\"), std::string::npos) << second;
	int r = linux_command(nullptr, static_cast<int>(argv.size() - 1), argv.data());
	expect_refused_before_anything_was_taken(r);
}

TEST_F(command_line, that_just_fits_is_measured_exactly)
{
	auto argv = arguments(0);
	ASSERT_TRUE(test_support::add_fault(test_support::fault("mem_alloc", mem_calls + 1)));
	int r = linux_command(nullptr, static_cast<int>(argv.size() - 1), argv.data());
	EXPECT_EQ(r, ERR_OUT_OF_MEMORY);
	EXPECT_EQ(bootsim::last_error_message(), "out of memory");
	EXPECT_EQ(loader_state.cmdline_buffer_size, UINT32_MAX);
	EXPECT_EQ(loader_state.kernel_pages, 0u);
	EXPECT_FALSE(bootsim::hooks_installed());
}

}
