// SPDX-License-Identifier: MIT
/*
 * The firmware host: the host interface on UEFI, for the module linked into
 * the same application. What its parts share with each other.
 */
#ifndef HOST_EFI_EFI_HOST_H
#define HOST_EFI_EFI_HOST_H

#include "host/core/core.h"
#include "host/firmware.h"

#define EFI_HOST_NAME "linuxload"
/* The watchdog the boot manager starts a boot option under: five minutes,
 * then a reset without a word. */
#define EFI_WATCHDOG_SECONDS (5 * 60)

/* Boot services, read once at start. */
extern EFI_BOOT_SERVICES *efi_bs;

/* A short name for a firmware status ("EFI_NOT_FOUND"), or its value in hex
 * in a static buffer. */
const char *efi_status_text(EFI_STATUS status);
bool efi_guid_equal(const EFI_GUID *a, const EFI_GUID *b);

/* The volume the application was loaded from; 0 or an error code. */
int efi_files_start(EFI_HANDLE image);
void efi_files_stop(void);
/* The most bytes asked of the firmware in one Read: a piece of a load's
 * progress, and far below the 1 GiB over which OVMF's and AAVMF's
 * virtio-blk driver refuses a transfer (EFI_BAD_BUFFER_SIZE). */
#define EFI_READ_MAX ((uint64_t)CORE_PROGRESS_CHUNK)
/* The firmware's handle of an open file. */
EFI_FILE_PROTOCOL *efi_file_handle(host_file *file);
/* Opens a file or a directory of the boot volume for reading, with its
 * information (from port_alloc); 0 or the error raised. */
int efi_path_open(const char *name, EFI_FILE_PROTOCOL **handle, EFI_FILE_INFO **info);
/* Reads a whole file into memory from port_alloc, NUL-terminated. */
int efi_file_slurp(const char *name, char **text, uint64_t *length);

/* The Boot Loader Interface's variables that only the firmware host knows,
 * set once at start (host/efi/loader_variables.cpp): LoaderFirmwareInfo,
 * LoaderFirmwareType, LoaderDevicePartUUID, LoaderImageIdentifier and
 * LoaderTimeInitUSec. */
void efi_loader_variables_start(EFI_HANDLE image);
/* A GPT partition's unique GUID from its on-disk bytes, as
 * "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper case, into 37 bytes. */
void efi_partition_uuid_text(char *out, const uint8_t *guid);

/* The firmware's device tree as it was at start; 0 or an error code. A
 * machine without one is no error: the boot fails later with the reason. */
int efi_devtree_start(void);
void efi_devtree_stop(void);

/* The host's own command for timing one plain firmware read per file. */
host_command *efi_rawread_register(void);

/* The commands a person at the prompt needs: ls, poweroff, reset. 0 or the
 * error of the first that could not be registered. */
int efi_commands_register(void);
void efi_commands_remove(void);

/* How the console rings a bell, null for not at all. */
void efi_console_bell_set(void (*bell)(void));

/* Keys from ConIn for the prompt, when the firmware has console input; the
 * bell on the serial port, when there is one. */
void efi_console_start(void);
void efi_console_stop(void);

/* UTF-8 to UTF-16 for the firmware's interfaces: invalid bytes and
 * characters beyond U+FFFF become '?' and set *lossy. Writes at most
 * capacity - 1 units and a NUL; returns the units written, NUL excluded.
 * *used is the number of source bytes consumed. */
size_t efi_utf16_from_utf8(CHAR16 *out, size_t capacity, const char *text, size_t length,
			   size_t *used, bool *lossy);
/* UTF-16 to UTF-8 for the console: at most capacity - 1 bytes and a NUL,
 * whole characters only; a control character (C0, DEL or C1) or a lone
 * surrogate becomes '?'. Returns the bytes written, NUL excluded. */
size_t efi_utf8_from_utf16(char *out, size_t capacity, const CHAR16 *text);

/* The system table handed to the module: the firmware's, its image calls
 * shown under "set debug=efi". */
EFI_SYSTEM_TABLE *efi_images_table(EFI_SYSTEM_TABLE *system_table);
/* The host's boot action (port_boot_run) is in images.cpp: after a failed
 * boot it adds, as the error's detail, the firmware status of a refused
 * LoadImage or the cause that efi_boot_cause recorded during the attempt (a
 * host failure that the module's own message covers). A kernel that gave
 * control back with an error status fails the line; one that returned
 * EFI_SUCCESS is said and does not. */
void efi_boot_cause(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Measured boot through EFI_TCG2_PROTOCOL when the firmware has a TPM;
 * efi_tpm_report shows PCR 8 and its logged events under "set debug=tpm". */
void efi_tpm_start(void);
void efi_tpm_stop(void);
void efi_tpm_report(void);

void efi_stack_guard_init(void);
[[noreturn]] void efi_shutdown(EFI_STATUS status);

#endif
