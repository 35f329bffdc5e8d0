// SPDX-License-Identifier: MIT
/*
 * The firmware host's own commands, in one table: what a person at the
 * prompt needs besides the module's commands ("ls [DIR]" lists a directory
 * of the boot volume: size, then name, a '/' after a directory; "poweroff"
 * and "reset" end the machine) and "rawread", the yardstick of a load.
 */
#include "host/efi/efi_host.h"

/* Room for a FAT long name (255 units) in UTF-8. */
#define NAME_BYTES (255 * 3 + 1)

static void list_entry(const EFI_FILE_INFO *info)
{
	char name[NAME_BYTES];
	bool directory = (info->Attribute & EFI_FILE_DIRECTORY) != 0;

	efi_utf8_from_utf16(name, sizeof(name), info->FileName);
	core_print(CORE_OUT, "%12llu  %s%s\n", (unsigned long long)info->FileSize, name, directory ? "/" : "");
}

static bool dot_entry(const EFI_FILE_INFO *info)
{
	const CHAR16 *n = info->FileName;
	return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

/* Each Read of a directory gives one entry; a size of 0 is its end. */
static int list_directory(const char *name, EFI_FILE_PROTOCOL *dir)
{
	UINTN capacity = sizeof(EFI_FILE_INFO) + 512;
	EFI_FILE_INFO *entry = (EFI_FILE_INFO *)port_alloc(capacity);
	EFI_STATUS status;

	if (!entry)
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	for (;;) {
		UINTN size = capacity;
		status = dir->Read(dir, &size, entry);
		if (status == EFI_BUFFER_TOO_SMALL && size > capacity) {
			port_free(entry);
			capacity = size;
			entry = (EFI_FILE_INFO *)port_alloc(capacity);
			if (!entry)
				return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
			continue;
		}
		if (status != EFI_SUCCESS) {
			port_free(entry);
			return error_raise(ERR_FILE_READ, "cannot read the directory '%s': %s", name,
					   efi_status_text(status));
		}
		if (size == 0)
			break;
		if (size > capacity)
			size = capacity;
		if (size < sizeof(EFI_FILE_INFO))
			continue;
		/* The name must end inside what was read. */
		((CHAR16 *)((uint8_t *)entry + size))[-1] = 0;
		if (!dot_entry(entry))
			list_entry(entry);
	}
	port_free(entry);
	return 0;
}

static int ls_command(host_command *, int argc, char **argv)
{
	const char *name = argc >= 1 ? argv[0] : "/";
	EFI_FILE_PROTOCOL *handle;
	EFI_FILE_INFO *info;
	int err;

	if (argc > 1)
		return error_raise(ERR_BAD_ARGUMENT, "ls takes one directory");
	err = efi_path_open(name, &handle, &info);
	if (err)
		return err;
	if (info->Attribute & EFI_FILE_DIRECTORY)
		err = list_directory(name, handle);
	else
		list_entry(info);
	port_free(info);
	handle->Close(handle);
	return err;
}

static int poweroff_command(host_command *, int argc, char **)
{
	if (argc)
		return error_raise(ERR_BAD_ARGUMENT, "poweroff takes no arguments");
	core_print(CORE_ERR, "%s: powering off\n", EFI_HOST_NAME);
	efi_shutdown(EFI_SUCCESS);
}

static int reset_command(host_command *, int argc, char **)
{
	if (argc)
		return error_raise(ERR_BAD_ARGUMENT, "reset takes no arguments");
	core_print(CORE_ERR, "%s: resetting\n", EFI_HOST_NAME);
	efi_reset(EfiResetCold, EFI_SUCCESS);
}

/* The firmware host's own commands, one record each, registered after the
 * module's in this order ("help" lists them so). */
static const struct {
	const char *name;
	command_handler run;
	const char *help;
} own_commands[] = {
	{"rawread", efi_rawread_command, "Read files with one firmware read each, for timing."},
	{"ls", ls_command, "List a directory of the boot volume: ls [DIR], the root by default."},
	{"poweroff", poweroff_command, "Power the machine off."},
	{"reset", reset_command, "Reset the machine."},
};

static host_command *registered[sizeof(own_commands) / sizeof(own_commands[0])];

int efi_commands_register(void)
{
	int err = 0;

	for (size_t i = 0; i < sizeof(own_commands) / sizeof(own_commands[0]); i++) {
		registered[i] = command_add(own_commands[i].name, own_commands[i].run, nullptr,
					    own_commands[i].help, 0);
		if (!registered[i] && !err)
			err = current_error ? current_error : ERR_OUT_OF_MEMORY;
	}
	return err;
}

void efi_commands_remove(void)
{
	for (host_command *&c : registered) {
		if (c)
			command_remove(c);
		c = nullptr;
	}
}
