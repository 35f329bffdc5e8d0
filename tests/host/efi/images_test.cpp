// SPDX-License-Identifier: MIT
/*
 * The system table the firmware host hands the module (host/efi/images.cpp),
 * built for Linux against a firmware of the test's own: the image calls
 * reach the firmware with their arguments and results, and after an image
 * that returned the table's configuration tables are the firmware's current
 * ones, not an array the firmware has since freed. A failed boot line is
 * followed on the console by the status behind it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/efi/efi_host.h"
#include "tools/kernel_image.h"

EFI_SYSTEM_TABLE *efi_system_table;

void efi_tpm_report(void)
{
}

namespace {

EFI_SYSTEM_TABLE firmware_table;
EFI_BOOT_SERVICES firmware_services;
std::vector<EFI_CONFIGURATION_TABLE> arrays[2];
int started;

/* The kernel's stub adds a table; the firmware moves its array. */
EFI_STATUS EFIAPI start_image(EFI_HANDLE image, UINTN *, CHAR16 **)
{
	started++;
	arrays[1] = arrays[0];
	arrays[1].push_back({{1, 2, 3, {4}}, image});
	firmware_table.ConfigurationTable = arrays[1].data();
	firmware_table.NumberOfTableEntries = arrays[1].size();
	arrays[0].assign(arrays[0].size(), EFI_CONFIGURATION_TABLE{});
	return EFI_LOAD_ERROR;
}

EFI_STATUS EFIAPI load_image(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, void *, UINTN size,
			     EFI_HANDLE *image)
{
	*image = (EFI_HANDLE)(uintptr_t)size;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI unload_image(EFI_HANDLE)
{
	return EFI_SUCCESS;
}

TEST(efi_images, after_an_image_returns_the_module_sees_the_firmware_tables)
{
	arrays[0] = {{{9, 9, 9, {9}}, nullptr}};
	firmware_table.ConfigurationTable = arrays[0].data();
	firmware_table.NumberOfTableEntries = 1;
	firmware_services.LoadImage = load_image;
	firmware_services.StartImage = start_image;
	firmware_services.UnloadImage = unload_image;
	firmware_table.BootServices = &firmware_services;

	EFI_SYSTEM_TABLE *table = efi_images_table(&firmware_table);
	ASSERT_NE(table, &firmware_table);
	EXPECT_EQ(table->ConfigurationTable, arrays[0].data());
	EFI_HANDLE image = nullptr;
	EXPECT_EQ(table->BootServices->LoadImage(0, nullptr, nullptr, nullptr, 77, &image), EFI_SUCCESS);
	EXPECT_EQ(image, (EFI_HANDLE)77);
	EXPECT_EQ(table->BootServices->StartImage(image, nullptr, nullptr), EFI_LOAD_ERROR);
	EXPECT_EQ(started, 1);
	EXPECT_EQ(table->ConfigurationTable, arrays[1].data());
	EXPECT_EQ(table->NumberOfTableEntries, 2u);
	EXPECT_EQ(table->BootServices->UnloadImage(image), EFI_SUCCESS);
}

/*
 * The boot action's report, with the image calls as the module makes them
 * and a console of the test's own.
 */
struct boot_case {
	const char *name;
	EFI_STATUS load, start;
	uint8_t secure_boot;		/* the SecureBoot variable; 2: none */
	const char *cause;		/* efi_boot_cause before the module's own failure */
	const char *error;		/* the line's error; null: no failed line */
	const char *detail;		/* the line after it; with no error, the host's line */
	const std::vector<uint8_t> *image = nullptr;	/* handed to LoadImage; null: none */
};

void PrintTo(const boot_case &c, std::ostream *os)
{
	*os << c.name;
}

const boot_case *current;
std::string console;

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *text)
{
	while (*text)
		console += char(*text++);
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI get_variable(const CHAR16 *name, const EFI_GUID *vendor, uint32_t *, UINTN *size, void *data)
{
	static const EFI_GUID global = EFI_GLOBAL_VARIABLE_GUID;
	std::string text;
	for (; *name; name++)
		text += char(*name);
	if (text != "SecureBoot" || memcmp(vendor, &global, sizeof(global)) != 0 || current->secure_boot > 1)
		return EFI_NOT_FOUND;
	if (*size < 1) {
		*size = 1;
		return EFI_BUFFER_TOO_SMALL;
	}
	*size = 1;
	*(uint8_t *)data = current->secure_boot;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI load_as_told(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, void *, UINTN, EFI_HANDLE *image)
{
	*image = current->load == EFI_SUCCESS || current->load == EFI_SECURITY_VIOLATION ? (EFI_HANDLE)1 : nullptr;
	return current->load;
}

EFI_STATUS EFIAPI start_as_told(EFI_HANDLE, UINTN *, CHAR16 **)
{
	return current->start;
}

/* What the module's boot hook does with the table it was given. */
int module_boot(void)
{
	EFI_BOOT_SERVICES *bs = efi_system_table->BootServices;
	EFI_HANDLE image = nullptr;
	if (current->cause) {
		efi_boot_cause("%s", current->cause);
		return error_raise(ERR_BAD_IMAGE, "failed to install/update FDT");
	}
	const std::vector<uint8_t> *bytes = current->image;
	if (bs->LoadImage(0, nullptr, nullptr, bytes ? (void *)bytes->data() : nullptr,
			  bytes ? bytes->size() : 4096, &image) != EFI_SUCCESS) {
		if (image)
			bs->UnloadImage(image);
		return error_raise(ERR_BAD_IMAGE, "cannot load image");
	}
	bs->StartImage(image, nullptr, nullptr);
	bs->UnloadImage(image);
	return current_error;
}

int module_unload(void)
{
	return 0;
}

class boot_report : public ::testing::TestWithParam<boot_case> {};

TEST_P(boot_report, follows_the_failed_line)
{
	static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
	static EFI_RUNTIME_SERVICES runtime;
	current = &GetParam();
	console.clear();
	core_reset();
	con_out.OutputString = output_string;
	runtime.GetVariable = get_variable;
	firmware_services = EFI_BOOT_SERVICES{};
	firmware_services.LoadImage = load_as_told;
	firmware_services.StartImage = start_as_told;
	firmware_services.UnloadImage = unload_image;
	firmware_table = EFI_SYSTEM_TABLE{};
	firmware_table.BootServices = &firmware_services;
	firmware_table.RuntimeServices = &runtime;
	firmware_table.ConOut = &con_out;
	efi_system_table = efi_images_table(&firmware_table);
	ASSERT_EQ(boot_hooks_set(module_boot, module_unload, 0), 0);

	const std::string script = "boot\nboot\n";
	unsigned failed = core_run_script(script.data(), script.size(), "linuxload.cfg", nullptr, nullptr);

	const boot_case &c = GetParam();
	std::string want;
	for (const char *at : {"linuxload.cfg:1: ", "linuxload.cfg:2: "})
		want += c.error ? at + std::string("error: ") + c.error + "\r\n" + at + c.detail + "\r\n"
				: std::string(c.detail) + "\r\n";
	EXPECT_EQ(console, want);
	EXPECT_EQ(failed, c.error ? 2u : 0u);

	/* The next attempt is reported on its own. */
	static const boot_case fine = {"fine", EFI_SUCCESS, EFI_SUCCESS, 0, nullptr, nullptr, nullptr};
	current = &fine;
	console.clear();
	EXPECT_EQ(core_run_script("boot\n", 5, "linuxload.cfg", nullptr, nullptr), 0u);
	EXPECT_EQ(console, "linuxload: the kernel gave control back\r\n");
	boot_hooks_clear();
	core_reset();
	efi_system_table = nullptr;
}

const char *const refused = "cannot load image";

std::vector<uint8_t> stub_image(uint64_t size)
{
	std::string error;
	std::vector<uint8_t> image = fixture::kernel_image(fixture::image_kind::stub, size, &error);
	EXPECT_EQ(error, "");
	return image;
}

/* A copy of the kernel cut short. */
const std::vector<uint8_t> cut_kernel = [] {
	std::vector<uint8_t> image = stub_image(65536);
	image.resize(4096);
	return image;
}();

INSTANTIATE_TEST_SUITE_P(statuses, boot_report, ::testing::Values(
	boot_case{"secure_boot_denied", EFI_ACCESS_DENIED, EFI_SUCCESS, 1, nullptr, refused,
		  "the firmware answered EFI_ACCESS_DENIED (Secure Boot refused the image)"},
	boot_case{"secure_boot_violation", EFI_SECURITY_VIOLATION, EFI_SUCCESS, 1, nullptr, refused,
		  "the firmware answered EFI_SECURITY_VIOLATION (Secure Boot refused the image)"},
	boot_case{"policy_without_secure_boot", EFI_SECURITY_VIOLATION, EFI_SUCCESS, 0, nullptr, refused,
		  "the firmware answered EFI_SECURITY_VIOLATION (the firmware's security policy refused the image)"},
	boot_case{"policy_without_the_variable", EFI_ACCESS_DENIED, EFI_SUCCESS, 2, nullptr, refused,
		  "the firmware answered EFI_ACCESS_DENIED (the firmware's security policy refused the image)"},
	boot_case{"not_arm64", EFI_UNSUPPORTED, EFI_SUCCESS, 1, nullptr, refused,
		  "the firmware answered EFI_UNSUPPORTED (the image is not an arm64 UEFI application)"},
	boot_case{"cut_short", EFI_UNSUPPORTED, EFI_SUCCESS, 1, nullptr, refused,
		  "the firmware answered EFI_UNSUPPORTED (the image is not an arm64 UEFI application: "
		  "the file is 4096 bytes, shorter than the 65536 its PE headers say)", &cut_kernel},
	boot_case{"cut_short_load_error", EFI_LOAD_ERROR, EFI_SUCCESS, 1, nullptr, refused,
		  "the firmware answered EFI_LOAD_ERROR (the image is not one the firmware can load: "
		  "the file is 4096 bytes, shorter than the 65536 its PE headers say)", &cut_kernel},
	/* Secure Boot's refusal is its own: the image's state is not guessed at. */
	boot_case{"cut_short_denied", EFI_SECURITY_VIOLATION, EFI_SUCCESS, 1, nullptr, refused,
		  "the firmware answered EFI_SECURITY_VIOLATION (Secure Boot refused the image)", &cut_kernel},
	boot_case{"no_memory", EFI_OUT_OF_RESOURCES, EFI_SUCCESS, 0, nullptr, refused,
		  "the firmware answered EFI_OUT_OF_RESOURCES (not enough memory for the image)"},
	boot_case{"other_status", EFI_DEVICE_ERROR, EFI_SUCCESS, 0, nullptr, refused,
		  "the firmware answered EFI_DEVICE_ERROR"},
	boot_case{"device_tree_cause", EFI_SUCCESS, EFI_SUCCESS, 0, "device tree: out of memory",
		  "failed to install/update FDT", "device tree: out of memory"},
	boot_case{"kernel_error", EFI_SUCCESS, EFI_INVALID_PARAMETER, 0, nullptr,
		  "the kernel gave control back with an error", "the kernel returned EFI_INVALID_PARAMETER"},
	boot_case{"kernel_warning", EFI_SUCCESS, 1, 0, nullptr, nullptr,
		  "linuxload: the kernel gave control back with a warning: status 0x1"},
	boot_case{"kernel_high_warning", EFI_SUCCESS, EFI_ERROR_BIT - 1, 0, nullptr, nullptr,
		  "linuxload: the kernel gave control back with a warning: status 0x7fffffffffffffff"},
	boot_case{"kernel_success", EFI_SUCCESS, EFI_SUCCESS, 0, nullptr, nullptr,
		  "linuxload: the kernel gave control back"}),
	[](const auto &info) { return std::string(info.param.name); });

/*
 * What is wrong with an image the firmware refused, from its headers: a
 * fixture kernel whole, cut at each of its headers, and damaged field by
 * field (offsets of the fixture's layout: PE header at 0x40, optional header
 * at 0x58, its one section header at 0x148).
 */
TEST(efi_pe_problem, names_what_is_wrong_with_the_headers)
{
	struct {
		const char *name;
		uint64_t cut;			/* 0: the whole 65536 bytes */
		uint32_t at;			/* a field overwritten (0: none) */
		uint32_t value;
		int width;
		const char *problem;		/* null: none found */
	} cases[] = {
		{"whole", 0, 0, 0, 0, nullptr},
		{"cut_in_the_text", 4096, 0, 0, 0, "the file is 4096 bytes, shorter than the 65536 its PE headers say"},
		{"cut_after_the_headers", 512, 0, 0, 0, "the file is 512 bytes, shorter than the 65536 its PE headers say"},
		{"cut_before_the_headers_end", 0x150, 0, 0, 0, "the file is 336 bytes, shorter than the 512 its PE headers say"},
		{"cut_in_the_optional_header", 0x100, 0, 0, 0, "the file is 256 bytes, shorter than the 328 its PE headers say"},
		{"cut_in_the_pe_header", 0x50, 0, 0, 0, "the file is 80 bytes, shorter than the 88 its PE headers say"},
		{"cut_in_the_dos_header", 0x20, 0, 0, 0, "the file is 32 bytes, shorter than the 64 its PE headers say"},
		{"empty", 1, 0, 0, 0, "the file is 1 bytes, shorter than the 64 its PE headers say"},
		{"no_mz", 0, 0x00, 0x4d5a, 2, "it does not start with \"MZ\""},
		{"pe_offset_past_the_end", 0, 0x3c, 0xfffffff0, 4, "the file is 65536 bytes, shorter than the 4294967304 its PE headers say"},
		{"no_pe_signature", 0, 0x40, 0x4551, 4, "no PE signature at offset 0x40"},
		{"x86_64", 0, 0x44, 0x8664, 2, "its PE header names machine 0x8664, not arm64 (0xaa64)"},
		{"optional_header_too_short", 0, 0x54, 0x40, 2, "its PE optional header is 64 bytes, too short for PE32+"},
		{"optional_header_past_the_end", 0, 0x54, 0xfff0, 2, "the file is 65536 bytes, shorter than the 65608 its PE headers say"},
		{"pe32", 0, 0x58, 0x10b, 2, "its PE optional header is not PE32+ (magic 0x10b)"},
		{"subsystem", 0, 0x58 + 68, 3, 2, "its PE subsystem is 3, not one of a UEFI image (10 to 12)"},
		{"boot_service_driver", 0, 0x58 + 68, 11, 2, nullptr},
		{"headers_past_the_end", 0, 0x58 + 60, 0x20000, 4, "the file is 65536 bytes, shorter than the 131072 its PE headers say"},
		{"many_sections", 0, 0x42 + 4, 0xffff, 2, "the file is 65536 bytes, shorter than the 2621728 its PE headers say"},
		{"raw_data_past_the_end", 0, 0x148 + 20, 0xfffffe00, 4, "the file is 65536 bytes, shorter than the 4295031808 its PE headers say"},
		{"raw_size_past_the_end", 0, 0x148 + 16, 0x10000, 4, "the file is 65536 bytes, shorter than the 66048 its PE headers say"},
		{"raw_size_zero_is_no_data", 0, 0x148 + 16, 0, 4, nullptr},
	};
	const std::vector<uint8_t> whole = stub_image(65536);
	for (const auto &c : cases) {
		std::vector<uint8_t> image = whole;
		if (c.cut)
			image.resize(c.cut);
		for (int i = 0; i < c.width; i++)
			image[c.at + i] = uint8_t(c.value >> (8 * i));
		char text[120] = "untouched";
		const char *problem = efi_pe_problem(image.data(), image.size(), text, sizeof(text));
		if (!c.problem) {
			EXPECT_EQ(problem, nullptr) << c.name << ": " << problem;
			continue;
		}
		ASSERT_NE(problem, nullptr) << c.name;
		EXPECT_STREQ(problem, c.problem) << c.name;
	}
	char text[8];
	EXPECT_EQ(efi_pe_problem(nullptr, 4096, text, sizeof(text)), nullptr);
}

/* The fixture cut anywhere before its end (an empty one is no image) is
 * found short, each cut in a buffer of exactly its size (the sanitizers
 * see a read past it). */
TEST(efi_pe_problem, every_cut_is_found_shorter_than_the_headers_say)
{
	const std::vector<uint8_t> whole = stub_image(65536);
	for (size_t cut = 1; cut < whole.size(); cut += cut < 1024 ? 1 : 509) {
		std::vector<uint8_t> image(whole.begin(), whole.begin() + cut);
		image.shrink_to_fit();
		char text[120];
		const char *problem = efi_pe_problem(image.data(), image.size(), text, sizeof(text));
		std::string start = "the file is " + std::to_string(cut) + " bytes, shorter than the ";
		ASSERT_NE(problem, nullptr) << cut;
		EXPECT_EQ(std::string(problem).rfind(start, 0), 0u) << cut << ": " << problem;
	}
}

}

const char *port_fault(const char *)
{
	return nullptr;
}

uint64_t port_ticks(uint64_t *frequency)
{
	*frequency = 1;
	return 0;
}

void *port_alloc(size_t size)
{
	return malloc(size ? size : 1);
}

void port_free(void *block)
{
	free(block);
}
