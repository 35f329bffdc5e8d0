// SPDX-License-Identifier: MIT
/*
 * The boot volume's directories and renames for the boot entries: a
 * directory listed through Read on its handle, a file renamed by SetInfo
 * with the new name in its EFI_FILE_INFO, which the FAT driver does in
 * place: no data is copied and no directory entry is deleted and made anew.
 */
#include <stdio.h>
#include <string.h>

#include "host/core/entries.h"
#include "host/efi/efi_host.h"

/* Room for a FAT long name (255 units) in UTF-8. */
#define NAME_BYTES (255 * 3 + 1)
#define NAME_UNITS 256

static const EFI_GUID info_guid = EFI_FILE_INFO_ID;

static bool dot_name(const CHAR16 *n)
{
	return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

/* A name the firmware gives in full as UTF-8, or false when it does not fit
 * or does not convert as it stands (a lone surrogate, a control character):
 * such a name could not be opened again by what it would become. */
static bool utf8_name(char *out, const CHAR16 *name)
{
	CHAR16 back[NAME_UNITS];
	size_t used, units = 0;
	bool lossy = false;

	while (name[units])
		if (++units >= NAME_UNITS)
			return false;
	size_t length = efi_utf8_from_utf16(out, NAME_BYTES, name);
	efi_utf16_from_utf8(back, NAME_UNITS, out, length, &used, &lossy);
	return !lossy && used == length && memcmp(back, name, (units + 1) * sizeof(CHAR16)) == 0;
}

static int directory_open(const char *dir, EFI_FILE_PROTOCOL **handle)
{
	EFI_FILE_INFO *info;
	int rc = efi_path_open(dir, handle, &info);

	if (rc)
		return rc;
	if (!(info->Attribute & EFI_FILE_DIRECTORY)) {
		port_free(info);
		(*handle)->Close(*handle);
		*handle = nullptr;
		return error_raise(ERR_FILE_NOT_FOUND, "'%s' is not a directory", dir);
	}
	port_free(info);
	return 0;
}

/* Each Read of a directory gives one record; a size of 0 is its end. */
int port_dir_list(const char *dir, port_dir_fn each, void *context)
{
	UINTN capacity = sizeof(EFI_FILE_INFO) + NAME_UNITS * sizeof(CHAR16);
	EFI_FILE_PROTOCOL *handle;
	EFI_FILE_INFO *record;
	char *name;
	int rc = directory_open(dir, &handle);

	if (rc)
		return rc;
	record = (EFI_FILE_INFO *)port_alloc(capacity);
	name = (char *)port_alloc(NAME_BYTES);
	if (!record || !name) {
		rc = error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		goto out;
	}
	for (;;) {
		UINTN size = capacity;
		EFI_STATUS status = handle->Read(handle, &size, record);
		if (status == EFI_BUFFER_TOO_SMALL && size > capacity) {
			/* A name longer than FAT holds is no entry of ours, but
			 * the listing goes on past it. */
			port_free(record);
			capacity = size;
			record = (EFI_FILE_INFO *)port_alloc(capacity);
			if (!record) {
				rc = error_raise(ERR_OUT_OF_MEMORY, "out of memory");
				goto out;
			}
			continue;
		}
		if (status != EFI_SUCCESS) {
			rc = error_raise(ERR_FILE_READ, "cannot read the directory '%s': %s", dir,
					 efi_status_text(status));
			goto out;
		}
		if (size == 0)
			break;
		if (size < sizeof(EFI_FILE_INFO) || size > capacity)
			continue;
		/* The name must end inside what was read. */
		size_t units = (size - offsetof(EFI_FILE_INFO, FileName)) / sizeof(CHAR16), i = 0;
		while (i < units && record->FileName[i])
			i++;
		if (i == units || (record->Attribute & EFI_FILE_DIRECTORY) || dot_name(record->FileName))
			continue;
		if (!utf8_name(name, record->FileName)) {
			core_print(CORE_DEBUG, "entries: '%s': a name that UTF-8 cannot hold skipped\n", dir);
			continue;
		}
		rc = each(name, context);
		if (rc)
			break;
	}
out:
	port_free(name);
	port_free(record);
	handle->Close(handle);
	return rc;
}

/* The name as the firmware takes it, or null with the error raised. */
static CHAR16 *firmware_component(const char *name)
{
	size_t length = strlen(name), used;
	CHAR16 *out;
	bool lossy = false;

	if (!length || strchr(name, '/') || strchr(name, '\\') || !strcmp(name, ".") ||
	    !strcmp(name, "..")) {
		error_raise(ERR_IO, "'%s' is not a file name", name);
		return nullptr;
	}
	out = (CHAR16 *)port_alloc((length + 1) * sizeof(CHAR16));
	if (!out) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		return nullptr;
	}
	efi_utf16_from_utf8(out, length + 1, name, length, &used, &lossy);
	if (lossy || used != length) {
		port_free(out);
		error_raise(ERR_IO, "'%s' cannot be a FAT file name", name);
		return nullptr;
	}
	return out;
}

static size_t units_of(const CHAR16 *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

int port_file_rename(const char *dir, const char *from, const char *to)
{
	EFI_FILE_PROTOCOL *directory = nullptr, *file = nullptr, *other = nullptr;
	EFI_FILE_INFO *info = nullptr, *renamed = nullptr;
	CHAR16 *old_name = nullptr, *new_name = nullptr;
	UINTN size, new_size;
	EFI_STATUS status;
	int rc = directory_open(dir, &directory);

	if (rc)
		return rc;
	old_name = firmware_component(from);
	new_name = old_name ? firmware_component(to) : nullptr;
	if (!new_name) {
		rc = current_error;
		goto out;
	}
	/* FAT names do not differ by case alone: "a.conf" would find "A.conf".
	 * Only the file itself may answer to the new name. */
	status = directory->Open(directory, &other, new_name, EFI_FILE_MODE_READ, 0);
	if (status == EFI_SUCCESS) {
		other->Close(other);
		rc = error_raise(ERR_IO, "cannot rename '%s/%s': '%s' exists", dir, from, to);
		goto out;
	}
	status = directory->Open(directory, &file, old_name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
	if (status == EFI_NOT_FOUND) {
		rc = error_raise(ERR_FILE_NOT_FOUND, "file '%s/%s' not found", dir, from);
		goto out;
	}
	if (status != EFI_SUCCESS) {
		file = nullptr;
		rc = error_raise(ERR_IO, "cannot open '%s/%s' for its rename: %s", dir, from,
				 efi_status_text(status));
		goto out;
	}
	status = efi_file_info(file, &info, &size);
	if (status != EFI_SUCCESS) {
		rc = error_raise(ERR_IO, "cannot read what '%s/%s' is: %s", dir, from, efi_status_text(status));
		goto out;
	}
	if (info->Attribute & EFI_FILE_DIRECTORY) {
		rc = error_raise(ERR_IO, "'%s/%s' is a directory", dir, from);
		goto out;
	}
	/* The same record with the new name: a name without a '\' stays in the
	 * file's directory. */
	new_size = offsetof(EFI_FILE_INFO, FileName) + (units_of(new_name) + 1) * sizeof(CHAR16);
	renamed = (EFI_FILE_INFO *)port_alloc(new_size);
	if (!renamed) {
		rc = error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		goto out;
	}
	memcpy(renamed, info, offsetof(EFI_FILE_INFO, FileName));
	memcpy(renamed->FileName, new_name, (units_of(new_name) + 1) * sizeof(CHAR16));
	renamed->Size = new_size;
	status = file->SetInfo(file, &info_guid, new_size, renamed);
	if (status != EFI_SUCCESS) {
		rc = error_raise(ERR_IO, "cannot rename '%s/%s' to '%s': %s", dir, from, to,
				 efi_status_text(status));
		goto out;
	}
	/* The new name on the disk before the kernel is started. */
	status = file->Flush(file);
	if (status != EFI_SUCCESS)
		rc = error_raise(ERR_IO, "cannot write the rename of '%s/%s' to the volume: %s", dir, from,
				 efi_status_text(status));
out:
	if (file) {
		status = file->Close(file);
		if (status != EFI_SUCCESS && !rc)
			rc = error_raise(ERR_IO, "cannot close '%s/%s' after its rename: %s", dir, to,
					 efi_status_text(status));
	}
	port_free(renamed);
	port_free(info);
	port_free(new_name);
	port_free(old_name);
	directory->Close(directory);
	return rc;
}

/* The GUID in its 8-4-4-4-12 form, upper case: the first three fields are
 * little-endian on the disk, the last two bytes in order. */
void efi_partition_uuid_text(char *out, const uint8_t *g)
{
	snprintf(out, 37, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3],
		 g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14],
		 g[15]);
}
