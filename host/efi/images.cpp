// SPDX-License-Identifier: MIT
/*
 * The system table the module sees: the firmware's, with boot services
 * whose image calls pass through the host first, so that "set debug=efi"
 * shows what the firmware answered (a refused signature, and whether it left
 * an image behind) and "set debug=tpm" shows the measurements just before
 * the kernel starts. The kernel itself is started by the firmware with the
 * firmware's own table.
 *
 * What the firmware answered is kept for the boot in progress, so that a
 * failed boot line is followed by the status behind it: the module's own
 * message ("cannot load image") cannot say whether Secure Boot refused the
 * image or the image is no arm64 application.
 */
#include <stdarg.h>
#include <stdio.h>

#define EFI_SOURCE "host/efi/images"
#include "host/efi/efi_host.h"

static EFI_SYSTEM_TABLE module_table;
static EFI_BOOT_SERVICES module_services;
static EFI_BOOT_SERVICES *firmware;
static EFI_SYSTEM_TABLE *firmware_table;

static struct {
	EFI_STATUS load;		/* the last LoadImage that failed */
	char image[120];		/* what is wrong with the image it was given */
	EFI_STATUS start;		/* what StartImage returned */
	char cause[160];		/* a host failure the module's message covers */
} boot;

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

	if (status != EFI_SUCCESS) {
		boot.load = status;
		if (!efi_pe_problem(source, size, boot.image, sizeof(boot.image)))
			boot.image[0] = 0;
	}

	efi_debug("LoadImage: %s, image handle %p\n",
		  efi_status_text(status), image ? *image : nullptr);
	return status;
}

static EFI_STATUS EFIAPI images_start(EFI_HANDLE image, UINTN *exit_size, CHAR16 **exit_data)
{
	EFI_STATUS status;

	efi_tpm_report();
	efi_debug("StartImage(%p)\n", image);
	status = firmware->StartImage(image, exit_size, exit_data);
	tables_follow();
	boot.start = status;
	efi_debug("StartImage(%p) returned %s\n", image, efi_status_text(status));
	return status;
}

static EFI_STATUS EFIAPI images_unload(EFI_HANDLE image)
{
	EFI_STATUS status = firmware->UnloadImage(image);

	efi_debug("UnloadImage(%p): %s\n", image, efi_status_text(status));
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

static bool secure_boot_on(void)
{
	static const EFI_GUID global = EFI_GLOBAL_VARIABLE_GUID;
	static const CHAR16 name[] = {'S', 'e', 'c', 'u', 'r', 'e', 'B', 'o', 'o', 't', 0};
	EFI_RUNTIME_SERVICES *runtime = firmware_table->RuntimeServices;
	uint8_t value = 0;
	UINTN size = sizeof(value);

	if (!runtime || !runtime->GetVariable)
		return false;
	return runtime->GetVariable(name, &global, nullptr, &size, &value) == EFI_SUCCESS &&
	       size == 1 && value == 1;
}

static const char *load_refusal(EFI_STATUS status)
{
	switch (status) {
	case EFI_ACCESS_DENIED:
	case EFI_SECURITY_VIOLATION:
		return secure_boot_on() ? "Secure Boot refused the image"
					: "the firmware's security policy refused the image";
	case EFI_UNSUPPORTED:
		return "the image is not an arm64 UEFI application";
	case EFI_LOAD_ERROR:
		return "the image is not one the firmware can load";
	case EFI_OUT_OF_RESOURCES:
		return "not enough memory for the image";
	}
	return nullptr;
}

/* The firmware's answer to LoadImage, what it means and, for an image it
 * cannot load, what is wrong with the image. */
static void load_refused(void)
{
	const char *meaning = load_refusal(boot.load);
	bool image = (boot.load == EFI_UNSUPPORTED || boot.load == EFI_LOAD_ERROR) && boot.image[0];

	if (!meaning)
		core_error_detail("the firmware answered %s", efi_status_text(boot.load));
	else
		core_error_detail("the firmware answered %s (%s%s%s)", efi_status_text(boot.load), meaning,
				  image ? ": " : "", image ? boot.image : "");
}

void efi_boot_cause(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(boot.cause, sizeof(boot.cause), fmt, args);
	va_end(args);
}

/* A kernel that takes over never comes back here. */
int port_boot_run(boot_hook_fn hook)
{
	int result;

	boot.load = EFI_SUCCESS;
	boot.image[0] = 0;
	boot.start = EFI_SUCCESS;
	boot.cause[0] = 0;
	result = hook();
	if (result) {
		if (boot.load != EFI_SUCCESS)
			load_refused();
		else if (boot.cause[0])
			core_error_detail("%s", boot.cause);
		return result;
	}
	if (boot.start & EFI_ERROR_BIT) {
		error_raise(ERR_BAD_IMAGE, "the kernel gave control back with an error");
		core_error_detail("the kernel returned %s", efi_status_text(boot.start));
		return ERR_BAD_IMAGE;
	}
	/* A warning (the high bit clear) is no failure of the line. */
	if (boot.start != EFI_SUCCESS)
		core_print(CORE_ERR, "%s: the kernel gave control back with a warning: %s\n",
			   EFI_HOST_NAME, efi_status_text(boot.start));
	else
		core_print(CORE_ERR, "%s: the kernel gave control back\n", EFI_HOST_NAME);
	return 0;
}
