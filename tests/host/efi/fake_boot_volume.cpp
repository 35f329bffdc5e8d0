// SPDX-License-Identifier: MIT
/* The firmware of fake_boot_volume.h. */
#include "tests/host/efi/fake_boot_volume.h"

namespace fake_boot_volume {

std::string console;
unsigned watchdog_arms;
UINTN watchdog_timeout;
// Not reset by install, so what one test sets here is still there for the next.
EFI_LOADED_IMAGE_PROTOCOL own_image;

namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
EFI_SYSTEM_TABLE system_table;
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL sfs;
// Static, so a service that install does not fill in stays a null pointer.
EFI_BOOT_SERVICES services;

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *text)
{
	while (*text)
		console += char(*text++);
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_watchdog_timer(UINTN timeout, uint64_t, UINTN, CHAR16 *)
{
	// Counts each call, one with timeout 0 included.
	watchdog_arms++;
	watchdog_timeout = timeout;
	return EFI_SUCCESS;
}

// Neither handle nor GUID is looked at: a request for another protocol gets sfs too.
EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE, const EFI_GUID *, void **out)
{
	*out = &sfs;
	return EFI_SUCCESS;
}

}

void install(open_volume_fn open_volume)
{
	sfs = {0, open_volume};
	services.HandleProtocol = handle_protocol;
	services.SetWatchdogTimer = set_watchdog_timer;
	efi_bs = &services;
	console.clear();
	watchdog_arms = 0;
	watchdog_timeout = 0;
	con_out.OutputString = output_string;
	system_table.ConOut = &con_out;
	// BootServices in this table stays null; the services are reached through efi_bs alone.
	efi_system_table = &system_table;
}

}

EFI_LOADED_IMAGE_PROTOCOL *loaded_image_get(EFI_HANDLE)
{
	return &fake_boot_volume::own_image;
}
