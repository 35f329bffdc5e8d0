// SPDX-License-Identifier: MIT
/*
 * Files of the volume the application was loaded from, through its Simple
 * File System. Names are paths from the volume's root with '/' separators;
 * a '\', which FAT would take for one, is refused.
 * Open handles are kept in a table by address, so a stale one is caught
 * rather than followed, in the same time however many files are open.
 */
#include <string.h>

#include "host/core/index.h"
#include "host/core/unpack.h"
#include "host/efi/efi_host.h"

struct host_file {
	EFI_FILE_PROTOCOL *handle;
	uint64_t size;
	uint32_t kind;
	char *name;
	core_unpacked *unpacked;	/* a compressed kernel's Image */
};

static EFI_FILE_PROTOCOL *volume_root;
static core_index open_files;

static bool same_file(const void *file, const void *key)
{
	return file == key;
}

/* The boot manager started us under a watchdog of five minutes, which
 * resets the machine without a word: a load of tens of thousands of files
 * under emulation lasts longer. While files are opened, read and closed the
 * watchdog is armed afresh, at most every few seconds; a firmware call that
 * hangs still ends in the reset. (Closing is no quick step either: 200,000
 * handles of one file took AAVMF about five minutes to close.) */
#define WATCHDOG_REARM_SECONDS 10

static uint64_t watchdog_armed_at;
static bool watchdog_armed;

static void watchdog_rearm(void)
{
	uint64_t frequency = 0, now = port_ticks(&frequency);

	if (watchdog_armed && now - watchdog_armed_at < WATCHDOG_REARM_SECONDS * frequency)
		return;
	watchdog_armed = true;
	watchdog_armed_at = now;
	efi_bs->SetWatchdogTimer(EFI_WATCHDOG_SECONDS, 0, 0, nullptr);
}

int efi_files_start(EFI_HANDLE image)
{
	static const EFI_GUID sfs_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
	EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs;
	EFI_LOADED_IMAGE_PROTOCOL *own = loaded_image_get(image);
	EFI_STATUS status;

	if (!own)
		return error_raise(ERR_IO, "no loaded image protocol on our own image");
	status = efi_bs->HandleProtocol(own->DeviceHandle, &sfs_guid, (void **)&sfs);
	if (status != EFI_SUCCESS)
		return error_raise(ERR_IO, "no file system on the boot volume: %s",
				   efi_status_text(status));
	status = sfs->OpenVolume(sfs, &volume_root);
	if (status != EFI_SUCCESS) {
		volume_root = nullptr;
		return error_raise(ERR_IO, "cannot open the boot volume: %s", efi_status_text(status));
	}
	watchdog_armed = false;
	/* The firmware's console shows how a long load from the volume goes. */
	core_progress_console(true);
	return 0;
}

void efi_files_stop(void)
{
	/* A removal only moves records back into the hole it leaves. */
	for (size_t i = 0; i < open_files.capacity; i++)
		while (open_files.slots && open_files.slots[i].record)
			file_close((host_file *)open_files.slots[i].record);
	core_index_free(&open_files);
	if (volume_root)
		volume_root->Close(volume_root);
	volume_root = nullptr;
}

static bool known(const host_file *file, const char *op)
{
	if (core_index_find(&open_files, core_hash_address(file), same_file, file))
		return true;
	core_misuse_report("%s(%p): not an open file", op, (const void *)file);
	return false;
}

/* The name as the firmware wants it: UTF-16 with '\' separators. A run of
 * separators is one, as on Linux: the firmware would take "\\Image" for
 * the root directory. */
static CHAR16 *firmware_name(const char *name)
{
	size_t length = strlen(name), used;
	CHAR16 *path, *to;
	bool lossy;

	path = (CHAR16 *)port_alloc((length + 1) * sizeof(CHAR16));
	if (!path)
		return nullptr;
	efi_utf16_from_utf8(path, length + 1, name, length, &used, &lossy);
	to = path;
	for (CHAR16 *c = path; *c; c++) {
		CHAR16 unit = *c == '/' ? '\\' : *c;
		if (unit == '\\' && to > path && to[-1] == '\\')
			continue;
		*to++ = unit;
	}
	*to = 0;
	if (lossy) {
		/* '?' is no character of a FAT name: such a name finds nothing. */
		path[0] = 0;
	}
	return path;
}

/* The most UTF-16 units of one name of a FAT path, a directory's or the
 * file's. */
#define FAT_NAME_MAX 255

static bool part_too_long(const CHAR16 *path)
{
	size_t run = 0;

	for (; *path; path++) {
		run = *path == '\\' ? 0 : run + 1;
		if (run > FAT_NAME_MAX)
			return true;
	}
	return false;
}

/* The character of name that a FAT name cannot hold, or 0: the first one
 * that can be shown, else the first control character. The firmware's
 * refusal of such a name says nothing of why. The backslash is one of
 * them, though the firmware would take it for a separator. */
static char fat_refused(const char *name)
{
	char control = 0;

	for (const char *c = name; *c; c++) {
		if (strchr("\"*:<>?\\|", *c))
			return *c;
		if ((unsigned char)*c < 0x20 && !control)
			control = *c;
	}
	return control;
}

EFI_STATUS efi_file_info(EFI_FILE_PROTOCOL *handle, EFI_FILE_INFO **info, UINTN *size)
{
	static const EFI_GUID info_guid = EFI_FILE_INFO_ID;
	EFI_STATUS status;

	*size = sizeof(EFI_FILE_INFO) + 256;
	for (;;) {
		UINTN asked = *size;
		*info = (EFI_FILE_INFO *)port_alloc(*size);
		if (!*info)
			return EFI_OUT_OF_RESOURCES;
		status = handle->GetInfo(handle, &info_guid, size, *info);
		if (status != EFI_BUFFER_TOO_SMALL)
			break;
		/* A driver that asks for no more than it had would be asked forever. */
		if (*size <= asked)
			break;
		port_free(*info);
	}
	if (status != EFI_SUCCESS) {
		port_free(*info);
		*info = nullptr;
	}
	return status;
}

/* Why the firmware did not open name, as the error raised. */
static int open_refused(const char *name, EFI_STATUS status, bool too_long)
{
	char refused = fat_refused(name);

	if (refused >= 0x20)
		return error_raise(ERR_FILE_NOT_FOUND, "cannot open '%s': '%c' cannot be in a FAT file name",
				   name, refused);
	if (refused)
		return error_raise(ERR_FILE_NOT_FOUND,
				   "cannot open '%s': control character %#04x cannot be in a FAT file name",
				   name, refused);
	if (too_long)
		return error_raise(ERR_FILE_NOT_FOUND,
				   "cannot open '%s': a FAT file name is at most %d characters", name,
				   FAT_NAME_MAX);
	if (status == EFI_NOT_FOUND)
		return error_raise(ERR_FILE_NOT_FOUND, "file '%s' not found", name);
	/* A firmware that holds no more open files says so with this status. */
	if (status == EFI_OUT_OF_RESOURCES)
		return error_raise(ERR_FILE_NOT_FOUND, "cannot open '%s': %s with %llu files open", name,
				   efi_status_text(status), (unsigned long long)open_files.count);
	return error_raise(ERR_FILE_NOT_FOUND, "cannot open '%s': %s", name, efi_status_text(status));
}

int efi_path_open(const char *name, EFI_FILE_PROTOCOL **handle, EFI_FILE_INFO **info)
{
	CHAR16 *path;
	EFI_STATUS status;
	bool too_long;

	*handle = nullptr;
	*info = nullptr;
	if (!volume_root)
		return error_raise(ERR_FILE_NOT_FOUND, "file '%s' not found", name);
	/* Not asked of the firmware, which would find another file. */
	if (strchr(name, '\\'))
		return open_refused(name, EFI_INVALID_PARAMETER, false);
	path = firmware_name(name);
	if (!path)
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	/* An empty name would open the root itself. */
	status = path[0] ? volume_root->Open(volume_root, handle, path, EFI_FILE_MODE_READ, 0)
			 : EFI_NOT_FOUND;
	too_long = part_too_long(path);
	port_free(path);
	if (status != EFI_SUCCESS) {
		*handle = nullptr;
		return open_refused(name, status, too_long);
	}
	UINTN info_size;
	status = efi_file_info(*handle, info, &info_size);
	if (status != EFI_SUCCESS) {
		(*handle)->Close(*handle);
		*handle = nullptr;
		return error_raise(ERR_FILE_READ, "cannot read the size of '%s': %s", name,
				   efi_status_text(status));
	}
	return 0;
}

/* A kernel (FILE_KIND_KERNEL), an initrd file and the script are all
 * opened here, on efi_path_open. */
host_file *file_open(const char *name, uint32_t kind)
{
	EFI_FILE_PROTOCOL *handle = nullptr;
	EFI_FILE_INFO *info = nullptr;
	host_file *file = nullptr;
	size_t length;

	if (!name) {
		port_misuse("file_open(null)");
		error_raise(ERR_FILE_NOT_FOUND, "no file name");
		return nullptr;
	}
	watchdog_rearm();
	length = strlen(name);
	file = (host_file *)port_alloc(sizeof(*file));
	if (!file)
		goto out_of_memory;
	memset(file, 0, sizeof(*file));
	file->name = (char *)port_alloc(length + 1);
	if (!file->name)
		goto out_of_memory;
	memcpy(file->name, name, length + 1);
	if (efi_path_open(name, &handle, &info))
		goto fail;
	if (info->Attribute & EFI_FILE_DIRECTORY) {
		error_raise(ERR_BAD_FILE_TYPE, "'%s' is a directory", name);
		goto fail;
	}
	if (kind == FILE_KIND_KERNEL && efi_kernel_unpack(handle, name, info->FileSize, &file->unpacked))
		goto fail;
	if (core_index_add(&open_files, file, core_hash_address(file)))
		goto out_of_memory;
	file->handle = handle;
	file->size = file->unpacked ? core_unpacked_size(file->unpacked) : info->FileSize;
	file->kind = kind;
	core_progress_opened(kind, file->size);
	port_free(info);
	return file;

out_of_memory:
	error_raise(ERR_OUT_OF_MEMORY, "out of memory");
fail:
	if (handle)
		handle->Close(handle);
	port_free(info);
	if (file) {
		core_unpacked_free(file->unpacked);
		port_free(file->name);
	}
	port_free(file);
	return nullptr;
}

uint64_t file_size(const host_file *file)
{
	if (!known(file, "file_size"))
		return 0;
	return file->size;
}

/* Read loops until the count is met or the file ends: the firmware may
 * return less than asked without being at the end. Long reads go in pieces
 * of EFI_READ_MAX, each counted for the progress of the load. */
int64_t file_read(host_file *file, void *buffer, uint64_t length)
{
	uint8_t *at = (uint8_t *)buffer;
	uint64_t done = 0;
	EFI_STATUS status;

	if (!known(file, "file_read"))
		return error_raise(ERR_FILE_READ, "read from a file that is not open"), -1;
	if (length > INT64_MAX)
		length = INT64_MAX;
	if (file->unpacked)
		return core_unpacked_read(file->unpacked, buffer, length);
	while (done < length) {
		UINTN chunk = length - done < EFI_READ_MAX ? length - done : EFI_READ_MAX;
		status = file->handle->Read(file->handle, &chunk, at + done);
		if (status != EFI_SUCCESS)
			return error_raise(ERR_FILE_READ, "read error in '%s': %s", file->name,
					   efi_status_text(status)), -1;
		if (chunk == 0)
			break;
		done += chunk;
		core_progress_read(file->kind, chunk);
		watchdog_rearm();
	}
	return (int64_t)done;
}

int64_t file_seek(host_file *file, uint64_t position)
{
	EFI_STATUS status;

	if (!known(file, "file_seek"))
		return error_raise(ERR_OUT_OF_RANGE, "seek in a file that is not open"), -1;
	if (position > file->size)
		return error_raise(ERR_OUT_OF_RANGE, "attempt to seek outside of the file"), -1;
	if (file->unpacked) {
		core_unpacked_seek(file->unpacked, position);
		return (int64_t)position;
	}
	status = file->handle->SetPosition(file->handle, position);
	if (status != EFI_SUCCESS)
		return error_raise(ERR_OUT_OF_RANGE, "seek in '%s': %s", file->name,
				   efi_status_text(status)), -1;
	return (int64_t)position;
}

/* Close always succeeds: it releases the handle whatever it reports. */
void file_close(host_file *file)
{
	if (!known(file, "file_close"))
		return;
	watchdog_rearm();
	core_index_remove(&open_files, file, core_hash_address(file));
	core_progress_closed(file->kind);
	file->handle->Close(file->handle);
	core_unpacked_free(file->unpacked);
	port_free(file->name);
	port_free(file);
}

int efi_file_slurp(const char *name, char **text, uint64_t *length)
{
	host_file *file = file_open(name, 0);
	uint64_t size;
	char *buffer;

	if (!file)
		return current_error;
	size = file_size(file);
	/* Only FAT caps sizes at 4 GiB: another file system's size plus the
	 * NUL may not fit a size_t. */
	buffer = size < SIZE_MAX ? (char *)port_alloc(size + 1) : nullptr;
	if (!buffer) {
		file_close(file);
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	}
	if (file_read(file, buffer, size) != (int64_t)size) {
		file_close(file);
		port_free(buffer);
		if (!current_error)
			error_raise(ERR_FILE_READ, "premature end of file %s", name);
		return current_error;
	}
	file_close(file);
	buffer[size] = '\0';
	*text = buffer;
	*length = size;
	return 0;
}

EFI_FILE_PROTOCOL *efi_file_handle(host_file *file)
{
	return known(file, "efi_file_handle") ? file->handle : nullptr;
}
