/*
 * The device tree handed to the kernel. The firmware's tree is copied aside
 * at start, so every boot attempt edits a fresh copy of what the firmware
 * handed over, never a tree an earlier attempt installed. The copy lives in
 * pages of a type the kernel keeps (ACPI reclaim) and is installed as the
 * firmware's device-tree configuration table.
 */
#include <libfdt.h>
#include <string.h>

#include "host/efi/efi_host.h"

static const EFI_GUID dtb_guid = EFI_DTB_TABLE_GUID;

static void *firmware_tree;		/* the table as the firmware installed it */
static void *original;			/* our private copy of it */
static const char *missing_reason = "no device tree from the firmware";

static struct {
	void *tree;
	uint64_t pages;
	uint32_t size;
	bool installed;
} copy;

int efi_devtree_start(void)
{
	EFI_CONFIGURATION_TABLE *table = efi_system_table->ConfigurationTable;
	uint32_t size;

	for (UINTN i = 0; i < efi_system_table->NumberOfTableEntries; i++)
		if (efi_guid_equal(&table[i].VendorGuid, &dtb_guid))
			firmware_tree = table[i].VendorTable;
	if (!firmware_tree)
		return 0;
	if (fdt_check_header(firmware_tree) < 0) {
		missing_reason = "the firmware's device tree is not valid";
		return 0;
	}
	size = fdt_totalsize(firmware_tree);
	original = core_alloc(size);
	if (!original)
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	memcpy(original, firmware_tree, size);
	debug_print("host/efi", __LINE__, "efi", "firmware device tree at %p, %u bytes\n",
		    firmware_tree, size);
	return 0;
}

/* Gives the copy back. An installed copy is first replaced in the table by
 * the firmware's own tree, so the table never points at freed pages; if the
 * firmware refuses, the copy stays where it is. */
static void copy_release(void)
{
	EFI_STATUS status;

	if (!copy.tree)
		return;
	if (copy.installed) {
		status = efi_bs->InstallConfigurationTable(&dtb_guid, firmware_tree);
		if (status != EFI_SUCCESS) {
			core_print(CORE_ERR, "%s: cannot restore the firmware's device tree: %s\n",
				   EFI_HOST_NAME, efi_status_text(status));
			return;
		}
		copy.installed = false;
	}
	pages_free((uint64_t)copy.tree, copy.pages);
	copy.tree = nullptr;
	copy.pages = 0;
	copy.size = 0;
}

void efi_devtree_stop(void)
{
	copy_release();
	core_free(original);
	original = nullptr;
}

void *dt_load_copy(uint32_t extra_bytes)
{
	uint64_t size, pages, address;
	int rc;

	copy_release();
	if (copy.tree) {
		error_raise(ERR_IO, "the installed device tree cannot be replaced");
		return nullptr;
	}
	if (!original) {
		error_raise(ERR_BAD_IMAGE, "%s", missing_reason);
		return nullptr;
	}
	size = (uint64_t)fdt_totalsize(original) + extra_bytes;
	if (size > INT32_MAX) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		return nullptr;
	}
	pages = (size + HOST_PAGE_SIZE - 1) / HOST_PAGE_SIZE;
	address = pages_alloc_below(0, pages, AllocateAnyPages, EfiACPIReclaimMemory);
	if (!address)
		return nullptr;
	rc = fdt_open_into(original, (void *)address, (int)size);
	if (rc < 0) {
		pages_free(address, pages);
		error_raise(ERR_BAD_IMAGE, "cannot copy the device tree: %s", fdt_strerror(rc));
		return nullptr;
	}
	copy.tree = (void *)address;
	copy.pages = pages;
	copy.size = (uint32_t)size;
	return copy.tree;
}

bool core_dt_loaded(void *tree, const char *op)
{
	if (tree && tree == copy.tree)
		return true;
	core_misuse_report("%s(%p): not the loaded device-tree copy", op, tree);
	return false;
}

int dt_install(void)
{
	EFI_STATUS status;
	int rc;

	if (!copy.tree)
		return error_raise(ERR_BAD_ARGUMENT, "no device tree loaded");
	rc = fdt_check_full(copy.tree, copy.size);
	if (rc < 0)
		return error_raise(ERR_BAD_IMAGE, "invalid device tree: %s", fdt_strerror(rc));
	status = efi_bs->InstallConfigurationTable(&dtb_guid, copy.tree);
	if (status != EFI_SUCCESS)
		return error_raise(ERR_IO, "failed to install the device tree: %s",
				   efi_status_text(status));
	copy.installed = true;
	debug_print("host/efi", __LINE__, "efi", "device tree installed at %p\n", copy.tree);
	return 0;
}

void dt_discard(void)
{
	copy_release();
}
