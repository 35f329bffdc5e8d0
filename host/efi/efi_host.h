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

/* Debug output of the firmware host, shown under "set debug=efi". Each file
 * names itself in EFI_SOURCE; one under another condition word defines
 * EFI_DEBUG_CONDITION before it includes this header. */
#ifndef EFI_DEBUG_CONDITION
#define EFI_DEBUG_CONDITION "efi"
#endif
#define efi_debug(...) debug_print(EFI_SOURCE, __LINE__, EFI_DEBUG_CONDITION, __VA_ARGS__)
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
 * information (from port_alloc); 0 or the error raised, which explains a
 * name that FAT cannot hold. file_open opens its files here. */
int efi_path_open(const char *name, EFI_FILE_PROTOCOL **handle, EFI_FILE_INFO **info);
/* The file's information in memory of port_alloc and its size in *size,
 * asked again at the size the driver names while that is larger. */
EFI_STATUS efi_file_info(EFI_FILE_PROTOCOL *handle, EFI_FILE_INFO **info, UINTN *size);
/* A kernel file's Image when the file is compressed (host/efi/unpack.cpp):
 * 0 with *unpacked null (the handle is back at 0) or set, or the error raised. */
int efi_kernel_unpack(EFI_FILE_PROTOCOL *handle, const char *name, uint64_t size,
		      struct core_unpacked **unpacked);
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

/* "rawread FILE...": one plain firmware read per file, for timing. */
int efi_rawread_command(host_command *cmd, int argc, char **argv);

/* The host's own commands (commands.cpp): rawread, and what a person at the
 * prompt needs: ls, poweroff, reset. 0 or the error of the first that could
 * not be registered. */
int efi_commands_register(void);
void efi_commands_remove(void);

/* How the console rings a bell, null for not at all. */
void efi_console_bell_set(void (*bell)(void));

/* Keys from ConIn for the prompt, when the firmware has console input; the
 * bell on the serial port, when there is one. */
void efi_console_start(void);
void efi_console_stop(void);

/* UTF-8 to UTF-16 for the firmware's interfaces (host/unicode.h): a
 * character beyond U+FFFF becomes its surrogate pair, each ill-formed piece
 * one '?', which sets *lossy. Writes at most capacity - 1 units and a NUL,
 * whole characters only; returns the units written, NUL excluded. *used is
 * the number of source bytes consumed. */
size_t efi_utf16_from_utf8(CHAR16 *out, size_t capacity, const char *text, size_t length,
			   size_t *used, bool *lossy);
/* UTF-16 to UTF-8 for the console: at most capacity - 1 bytes and a NUL,
 * whole characters only; a surrogate pair becomes its character, a control
 * character (C0, DEL or C1) or a lone surrogate '?'. Returns the bytes
 * written, NUL excluded. */
size_t efi_utf8_from_utf16(char *out, size_t capacity, const CHAR16 *text);

/* The system table handed to the module: the firmware's, its image calls
 * shown under "set debug=efi". */
EFI_SYSTEM_TABLE *efi_images_table(EFI_SYSTEM_TABLE *system_table);
/* The host's boot action (port_boot_run) is in images.cpp: after a failed
 * boot it adds, as the error's detail, the firmware status of a refused
 * LoadImage or the cause that efi_boot_cause recorded during the attempt (a
 * host failure that the module's own message covers). A kernel that gave
 * control back with an error status fails the line; one that returned
 * EFI_SUCCESS or a warning is said, with the warning, and does not. */
void efi_boot_cause(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* What keeps the image of size bytes from being a PE32+ arm64 UEFI image
 * whose headers fit in it ("the file is 4096 bytes, shorter than the 65536
 * its PE headers say"), written into text; null when nothing is found or
 * there is no image. */
const char *efi_pe_problem(const void *image, uint64_t size, char *text, size_t capacity);

/* string_verify on the firmware (verify.cpp): a warning for a kernel
 * command line that asks the kernel to load initrd= or dtb= files itself,
 * then efi_tpm_measure. */
void efi_verify_start(void);
void efi_verify_stop(void);

/* Measured boot through EFI_TCG2_PROTOCOL when the firmware has a TPM: with
 * none, efi_tpm_measure measures nothing and returns 0. efi_tpm_report
 * shows PCR 8 and its logged events under "set debug=tpm", reading the
 * event log with every record bounded by the log's end. */
#define EFI_TPM_PCR 8
void efi_tpm_start(void);
void efi_tpm_stop(void);
int efi_tpm_measure(const char *text, size_t length, int kind);
/* The protocol measured into, null when there is no TPM. */
EFI_TCG2_PROTOCOL *efi_tpm_protocol(void);
/* In tpm_log.cpp. */
void efi_tpm_report(void);

void efi_stack_guard_init(void);
/* ResetSystem of the given type (EfiResetCold, EfiResetShutdown). */
[[noreturn]] void efi_reset(uint32_t type, EFI_STATUS status);
[[noreturn]] void efi_shutdown(EFI_STATUS status);

#endif
