/*
 * The system table the module sees: the firmware's, with boot services
 * whose image calls pass through the host first, so that "set debug=efi"
 * shows what the firmware answered (a refused signature, and whether it left
 * an image behind) and "set debug=tpm" shows the measurements just before
 * the kernel starts. The kernel itself is started by the firmware with the
 * firmware's own table.
 */
#include "host/efi/efi_host.h"

#define IMAGES_SOURCE "host/efi/images"
#define IMAGES_DEBUG "efi"

static EFI_SYSTEM_TABLE module_table;
static EFI_BOOT_SERVICES module_services;
static EFI_BOOT_SERVICES *firmware;
static EFI_SYSTEM_TABLE *firmware_table;

/* An image that ran and returned may have added configuration tables, and
 * the firmware then moves its array and frees the old one: the copy follows. */
static void tables_follow(void)
{
	module_table.NumberOfTableEntries = firmware_table->NumberOfTableEntries;
	module_table.ConfigurationTable = firmware_table->ConfigurationTable;
}

static EFI_STATUS EFIAPI images_load(BOOLEAN boot_policy, EFI_HANDLE parent,
				     EFI_DEVICE_PATH_PROTOCOL *path, void *source, UINTN size,
				     EFI_HANDLE *image)
{
	EFI_STATUS status = firmware->LoadImage(boot_policy, parent, path, source, size, image);

	debug_print(IMAGES_SOURCE, __LINE__, IMAGES_DEBUG, "LoadImage: %s, image handle %p\n",
		    efi_status_text(status), image ? *image : nullptr);
	return status;
}

static EFI_STATUS EFIAPI images_start(EFI_HANDLE image, UINTN *exit_size, CHAR16 **exit_data)
{
	EFI_STATUS status;

	efi_tpm_report();
	debug_print(IMAGES_SOURCE, __LINE__, IMAGES_DEBUG, "StartImage(%p)\n", image);
	status = firmware->StartImage(image, exit_size, exit_data);
	tables_follow();
	debug_print(IMAGES_SOURCE, __LINE__, IMAGES_DEBUG, "StartImage(%p) returned %s\n", image,
		    efi_status_text(status));
	return status;
}

static EFI_STATUS EFIAPI images_unload(EFI_HANDLE image)
{
	EFI_STATUS status = firmware->UnloadImage(image);

	debug_print(IMAGES_SOURCE, __LINE__, IMAGES_DEBUG, "UnloadImage(%p): %s\n", image,
		    efi_status_text(status));
	return status;
}

EFI_SYSTEM_TABLE *efi_images_table(EFI_SYSTEM_TABLE *system_table)
{
	firmware_table = system_table;
	firmware = system_table->BootServices;
	module_services = *firmware;
	module_services.LoadImage = images_load;
	module_services.StartImage = images_start;
	module_services.UnloadImage = images_unload;
	module_table = *system_table;
	module_table.BootServices = &module_services;
	return &module_table;
}
