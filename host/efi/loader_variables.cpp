// SPDX-License-Identifier: MIT
/*
 * The Boot Loader Interface's variables on the firmware: the store behind
 * port_var_get and port_var_set, and what only this host knows, set at
 * start: the firmware, the partition and the file the application came
 * from, and the time the firmware took.
 */
#include <stdio.h>
#include <string.h>

#include "host/core/entries.h"
#include "host/efi/efi_host.h"

static const EFI_GUID loader_guid = {
	0x4a67b082, 0x0a4c, 0x41cf, { 0xb6, 0xc7, 0x44, 0x0b, 0x29, 0xbb, 0x8c, 0x4f }
};

#define VAR_NAME_UNITS 64

/* The name is ASCII; false when it does not fit. */
static bool firmware_var_name(CHAR16 *out, const char *name)
{
	size_t i = 0;

	for (; name[i]; i++) {
		if (i + 1 >= VAR_NAME_UNITS || (unsigned char)name[i] >= 0x80)
			return false;
		out[i] = (CHAR16)name[i];
	}
	out[i] = 0;
	return true;
}

int port_var_get(const char *name, void *data, size_t *size)
{
	EFI_RUNTIME_SERVICES *rt = efi_system_table ? efi_system_table->RuntimeServices : nullptr;
	CHAR16 wide[VAR_NAME_UNITS];
	uint32_t attributes = 0;
	UINTN length = *size;
	EFI_STATUS status;

	if (!rt || !rt->GetVariable || !firmware_var_name(wide, name))
		return ERR_IO;
	status = rt->GetVariable(wide, &loader_guid, &attributes, &length, data);
	if (status == EFI_SUCCESS) {
		*size = length;
		return 0;
	}
	if (status == EFI_NOT_FOUND)
		return ERR_FILE_NOT_FOUND;
	if (status == EFI_BUFFER_TOO_SMALL) {
		*size = length;
		return ERR_OUT_OF_RANGE;
	}
	core_print(CORE_DEBUG, "entries: GetVariable(%s): %s\n", name, efi_status_text(status));
	return ERR_IO;
}

int port_var_set(const char *name, const void *data, size_t size, uint32_t flags)
{
	EFI_RUNTIME_SERVICES *rt = efi_system_table ? efi_system_table->RuntimeServices : nullptr;
	uint32_t attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
	CHAR16 wide[VAR_NAME_UNITS];
	EFI_STATUS status;

	if (!rt || !rt->SetVariable || !firmware_var_name(wide, name))
		return ERR_IO;
	if (flags == PORT_VAR_NON_VOLATILE)
		attributes |= EFI_VARIABLE_NON_VOLATILE;
	status = rt->SetVariable(wide, &loader_guid, attributes, size, size ? data : nullptr);
	/* A variable of the other kind under the name is not replaced by one
	 * call: the firmware refuses attributes that differ. It goes first. */
	if (status == EFI_INVALID_PARAMETER && size) {
		rt->SetVariable(wide, &loader_guid, attributes ^ EFI_VARIABLE_NON_VOLATILE, 0, nullptr);
		status = rt->SetVariable(wide, &loader_guid, attributes, size, data);
	}
	if (status == EFI_SUCCESS || (status == EFI_NOT_FOUND && size == 0))
		return 0;
	core_print(CORE_DEBUG, "entries: SetVariable(%s, %zu bytes): %s\n", name, size,
		   efi_status_text(status));
	return status == EFI_OUT_OF_RESOURCES ? ERR_OUT_OF_MEMORY : ERR_IO;
}

static uint16_t node_length(const EFI_DEVICE_PATH_PROTOCOL *node)
{
	return (uint16_t)(node->Length[0] | node->Length[1] << 8);
}

/* The next node, or null at the end or at a node too short to be one. */
static const EFI_DEVICE_PATH_PROTOCOL *node_next(const EFI_DEVICE_PATH_PROTOCOL *node)
{
	if (node->Type == END_DEVICE_PATH_TYPE || node_length(node) < sizeof(*node))
		return nullptr;
	node = (const EFI_DEVICE_PATH_PROTOCOL *)((const uint8_t *)node + node_length(node));
	return node->Type == END_DEVICE_PATH_TYPE ? nullptr : node;
}

/* The GPT partition of the device's path, or no variable at all. */
static void set_device_part_uuid(EFI_HANDLE device)
{
	static const EFI_GUID device_path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
	const EFI_DEVICE_PATH_PROTOCOL *node = nullptr;
	char text[37];

	if (!device ||
	    efi_bs->HandleProtocol(device, &device_path_guid, (void **)&node) != EFI_SUCCESS || !node)
		return;
	for (; node; node = node_next(node)) {
		HARDDRIVE_DEVICE_PATH hd;
		if (node->Type != MEDIA_DEVICE_PATH || node->SubType != MEDIA_HARDDRIVE_DP ||
		    node_length(node) < sizeof(hd))
			continue;
		memcpy(&hd, node, sizeof(hd));
		if (hd.MBRType != MBR_TYPE_EFI_PARTITION_TABLE_HEADER || hd.SignatureType != SIGNATURE_TYPE_GUID)
			return;
		efi_partition_uuid_text(text, hd.Signature);
		core_loader_string("LoaderDevicePartUUID", text);
		return;
	}
}

/* The file path nodes of the image, joined: "\EFI\BOOT\BOOTAA64.EFI". */
static void set_image_identifier(const EFI_DEVICE_PATH_PROTOCOL *node)
{
	/* FAT paths hold at most 260 units. */
	CHAR16 path[512];
	char text[512 * 3 + 1];
	size_t at = 0;

	for (; node; node = node_next(node)) {
		if (node->Type != MEDIA_DEVICE_PATH || node->SubType != MEDIA_FILEPATH_DP ||
		    node_length(node) < offsetof(FILEPATH_DEVICE_PATH, PathName))
			continue;
		size_t units = (node_length(node) - offsetof(FILEPATH_DEVICE_PATH, PathName)) / sizeof(CHAR16);
		const uint8_t *name = (const uint8_t *)node + offsetof(FILEPATH_DEVICE_PATH, PathName);
		for (size_t i = 0; i < units; i++) {
			CHAR16 unit = (CHAR16)(name[2 * i] | name[2 * i + 1] << 8);
			if (!unit)
				break;
			/* Nodes "\EFI\BOOT" and "BOOTAA64.EFI" meet with one '\'. */
			if (i == 0 && at && path[at - 1] != '\\' && unit != '\\')
				path[at++] = '\\';
			if (at + 1 >= sizeof(path) / sizeof(path[0]))
				return;
			path[at++] = unit;
		}
	}
	if (!at)
		return;
	path[at] = 0;
	efi_utf8_from_utf16(text, sizeof(text), path);
	core_loader_string("LoaderImageIdentifier", text);
}

void efi_loader_variables_start(EFI_HANDLE image)
{
	EFI_LOADED_IMAGE_PROTOCOL *own = loaded_image_get(image);
	char text[160], vendor[128];
	uint64_t frequency = 0, now = port_ticks(&frequency);
	uint32_t revision;

	core_loader_time("LoaderTimeInitUSec", now, frequency);

	efi_utf8_from_utf16(vendor, sizeof(vendor),
			    efi_system_table->FirmwareVendor ? efi_system_table->FirmwareVendor
							     : (const CHAR16 *)u"");
	revision = efi_system_table->FirmwareRevision;
	snprintf(text, sizeof(text), "%s %u.%02u", vendor, revision >> 16, revision & 0xffff);
	core_loader_string("LoaderFirmwareInfo", text);
	revision = efi_system_table->Hdr.Revision;
	snprintf(text, sizeof(text), "UEFI %u.%02u", revision >> 16, revision & 0xffff);
	core_loader_string("LoaderFirmwareType", text);

	if (!own)
		return;
	set_device_part_uuid(own->DeviceHandle);
	set_image_identifier(own->FilePath);
}
