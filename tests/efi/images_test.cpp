/*
 * The system table the firmware host hands the module (host/efi/images.cpp),
 * built for Linux against a firmware of the test's own: the image calls
 * reach the firmware with their arguments and results, and after an image
 * that returned the table's configuration tables are the firmware's current
 * ones, not an array the firmware has since freed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host/efi/efi_host.h"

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

}

void *core_alloc(size_t size)
{
	return malloc(size ? size : 1);
}

void core_free(void *block)
{
	free(block);
}
