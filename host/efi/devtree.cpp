// SPDX-License-Identifier: MIT
/*
 * The device tree handed to the kernel. The firmware's tree is copied aside
 * at start, so every boot attempt edits a fresh copy of what the firmware
 * handed over, never a tree an earlier attempt installed. The copy lives in
 * pages of a type the kernel keeps (ACPI reclaim) and is installed as the
 * firmware's device-tree configuration table.
 *
 * Firmware that describes the machine with ACPI hands over no tree. The
 * copies are then made from an empty one (the root with its address and size
 * cells, as the kernel's own stub would build it), so the module still
 * publishes /chosen and the kernel takes its hardware from ACPI.
 */
#include <libfdt.h>
#include <string.h>

#define EFI_SOURCE "host/efi/devtree"
#include "host/efi/efi_host.h"

static const EFI_GUID dtb_guid = EFI_DTB_TABLE_GUID;

static void *firmware_tree;		/* the table as the firmware installed it, or null */
static void *original;			/* our packed private copy of it, or the empty tree */
static const char *missing_reason;	/* why there is no copy to make */
static void *replacement;		/* a boot entry's own tree, or null */

#define EMPTY_TREE_SIZE 256

static struct {
	void *tree;
	uint64_t pages;
	uint32_t size;
	bool installed;
} copy;

static int empty_tree_make(void)
{
	original = port_alloc(EMPTY_TREE_SIZE);
	if (!original)
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	if (fdt_create_empty_tree(original, EMPTY_TREE_SIZE) < 0 ||
	    fdt_setprop_u32(original, 0, "#size-cells", 2) < 0 ||
	    fdt_setprop_u32(original, 0, "#address-cells", 2) < 0 || fdt_pack(original) < 0) {
		port_free(original);
		original = nullptr;
		missing_reason = "cannot build an empty device tree";
		return 0;
	}
	efi_debug("no device tree from the firmware: an empty one\n");
	return 0;
}

int efi_devtree_start(void)
{
	EFI_CONFIGURATION_TABLE *table = efi_system_table->ConfigurationTable;
	uint32_t size, used;
	void *whole;
	int rc;

	firmware_tree = nullptr;
	missing_reason = nullptr;
	for (UINTN i = 0; i < efi_system_table->NumberOfTableEntries; i++)
		if (efi_guid_equal(&table[i].VendorGuid, &dtb_guid))
			firmware_tree = table[i].VendorTable;
	if (!firmware_tree)
		return empty_tree_make();
	/* A tree that is there but broken says nothing of ACPI: no boot
	 * should guess at the machine from it or without it. */
	if (fdt_check_header(firmware_tree) < 0) {
		missing_reason = "the firmware's device tree is not valid";
		return 0;
	}
	/* QEMU pads the tree it hands AAVMF to 1 MiB: the private copy keeps
	 * only the part in use, so that each boot copies and checks that much. */
	size = fdt_totalsize(firmware_tree);
	whole = port_alloc(size);
	if (!whole)
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	rc = fdt_open_into(firmware_tree, whole, (int)size);
	if (rc == 0)
		rc = fdt_pack(whole);
	if (rc < 0) {
		port_free(whole);
		missing_reason = "the firmware's device tree cannot be copied";
		efi_debug("firmware device tree: %s\n", fdt_strerror(rc));
		return 0;
	}
	used = fdt_totalsize(whole);
	original = port_alloc(used);
	if (original)
		memcpy(original, whole, used);
	port_free(whole);
	if (!original)
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	efi_debug("firmware device tree at %p, %u bytes, %u of them used\n", firmware_tree, size, used);
	return 0;
}

/* Gives the copy back. An installed copy is first replaced in the table by
 * the firmware's own tree (none: the entry is removed), so the table never
 * points at freed pages; if the firmware refuses, the copy stays where it is. */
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
	port_free(original);
	original = nullptr;
	port_free(replacement);
	replacement = nullptr;
}

/* The core checked the tree; the copies are made of ours of it. */
int port_dt_replace(const void *tree, size_t size)
{
	void *own = nullptr;

	if (tree) {
		own = port_alloc(size);
		if (!own)
			return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		memcpy(own, tree, size);
	}
	port_free(replacement);
	replacement = own;
	return 0;
}

/* The module answers a failure here with a message of its own ("failed to
 * install/update FDT"): the cause is kept for the line after it. */
static void cause_keep(void)
{
	const char *detail = core_error_detail_text();

	efi_boot_cause("device tree: %s%s%s", core_error_message(), *detail ? ": " : "", detail);
}

static void *copy_refused(void)
{
	cause_keep();
	return nullptr;
}

void *dt_load_copy(uint32_t extra_bytes)
{
	uint64_t size, pages, address;
	int rc;

	copy_release();
	if (copy.tree) {
		error_raise(ERR_IO, "the installed device tree cannot be replaced");
		return copy_refused();
	}
	const void *source = replacement ? replacement : original;
	if (!source) {
		error_raise(ERR_BAD_IMAGE, "%s", missing_reason ? missing_reason : "no device tree");
		return copy_refused();
	}
	size = (uint64_t)fdt_totalsize(source) + extra_bytes;
	if (size > INT32_MAX) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		core_error_detail("a copy of %llu bytes was asked for", (unsigned long long)size);
		return copy_refused();
	}
	pages = host_page_count(size);
	address = pages_alloc_below(0, pages, AllocateAnyPages, EfiACPIReclaimMemory);
	if (!address)
		return copy_refused();
	rc = fdt_open_into(source, (void *)address, (int)size);
	if (rc < 0) {
		pages_free(address, pages);
		error_raise(ERR_BAD_IMAGE, "cannot copy the device tree: %s", fdt_strerror(rc));
		return copy_refused();
	}
	copy.tree = (void *)address;
	copy.pages = pages;
	copy.size = (uint32_t)size;
	return copy.tree;
}

bool port_dt_loaded(void *tree, const char *op)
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
	if (rc < 0) {
		error_raise(ERR_BAD_IMAGE, "invalid device tree: %s", fdt_strerror(rc));
		cause_keep();
		return current_error;
	}
	status = efi_bs->InstallConfigurationTable(&dtb_guid, copy.tree);
	if (status != EFI_SUCCESS) {
		error_raise(ERR_IO, "failed to install the device tree: %s", efi_status_text(status));
		cause_keep();
		return current_error;
	}
	copy.installed = true;
	efi_debug("device tree installed at %p\n", copy.tree);
	return 0;
}

void dt_discard(void)
{
	copy_release();
}
