// SPDX-License-Identifier: MIT
/* The Image header check: magic first, then the UEFI stub's "MZ". */
#include "tests/loader/arm64/linux/module_machine.h"

namespace {

const char plain_message[] =
	"plain image kernel not supported - rebuild with CONFIG_(U)EFI_STUB enabled";

struct header_case {
	const char *name;
	bool mz;
	uint32_t magic;
	uint32_t pe_offset;
	int code;
	const char *message;		/* "" when accepted */
	// Compared for accepted headers alone; a refused header must show no debug line at all.
	const char *pe_line;
};

void PrintTo(const header_case &c, std::ostream *os)
{
	*os << c.name;
}

class header_check : public kernel_test::module_machine,
		     public ::testing::WithParamInterface<header_case> {
protected:
	// The constructor runs before SetUp, so debug output is already switched on when the machine
	// is set up; the accepted cases compare those lines.
	header_check() { setup_config.debug = "linux"; }
};

TEST_P(header_check, decides_from_magic_then_signature)
{
	const auto &c = GetParam();
	std::string error;
	auto image = fixture::kernel_image(fixture::image_kind::stub, fixture::min_image_size, &error);
	ASSERT_EQ(error, "");
	std::vector<uint8_t> header(image.begin(), image.begin() + 64);
	// Clearing bytes 0 and 1 removes the "MZ" signature and leaves the rest of the stub's header
	// as it was.
	if (!c.mz)
		header[0] = header[1] = 0;
	// Both fields are stored little-endian whatever the byte order of the host: 0x644d5241 becomes
	// 41 52 4d 64 at 0x38 to 0x3b.
	for (int i = 0; i < 4; i++) {
		header[0x38 + i] = static_cast<uint8_t>(c.magic >> (8 * i));
		header[0x3c + i] = static_cast<uint8_t>(c.pe_offset >> (8 * i));
	}

	EXPECT_EQ(kernel_header_check(header.data()), c.code);
	EXPECT_EQ(bootsim::last_error(), c.code);
	auto lines = test_support::debug_texts(LINUX_SOURCE);
	if (c.code) {
		EXPECT_EQ(bootsim::last_error_message(), c.message);
		EXPECT_TRUE(lines.empty());
	} else {
		EXPECT_EQ(lines, (std::vector<std::string>{"UEFI stub kernel:\n", c.pe_line}));
	}
}

// wrong_in_both_places fails both checks and expects the magic's message, which pins the order of
// the checks. The PE offsets 0 and 0xdeadbeef are accepted, so the offset is shown but not
// validated here.
INSTANTIATE_TEST_SUITE_P(table, header_check, ::testing::Values(
	header_case{"stub", true, 0x644d5241, 0x40, 0, "", "PE/COFF header @ 00000040\n"},
	header_case{"stub_pe_offset_zero", true, 0x644d5241, 0, 0, "", "PE/COFF header @ 00000000\n"},
	header_case{"stub_pe_offset_high", true, 0x644d5241, 0xdeadbeef, 0, "",
		    "PE/COFF header @ deadbeef\n"},
	header_case{"plain_image", false, 0x644d5241, 0x40, ERR_NOT_SUPPORTED, plain_message, ""},
	header_case{"wrong_magic", true, 0x644d5242, 0x40, ERR_BAD_IMAGE, "invalid magic number", ""},
	header_case{"magic_byte_swapped", true, 0x41524d64, 0x40, ERR_BAD_IMAGE,
		    "invalid magic number", ""},
	header_case{"wrong_in_both_places", false, 0, 0x40, ERR_BAD_IMAGE, "invalid magic number", ""}),
	[](const auto &info) { return std::string(info.param.name); });

}
