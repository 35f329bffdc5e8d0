// SPDX-License-Identifier: MIT
/*
 * The firmware around a boot volume of a test's own (fake_boot_volume.cpp),
 * for the firmware host's files built for Linux: a ConOut that keeps what
 * the host writes, a watchdog that counts its arming, a HandleProtocol that
 * gives every handle the Simple File System whose OpenVolume the test
 * names, and loaded_image_get giving own_image.
 */
#ifndef TESTS_HOST_EFI_FAKE_BOOT_VOLUME_H
#define TESTS_HOST_EFI_FAKE_BOOT_VOLUME_H

#include <string>

#include "host/efi/efi_host.h"

namespace fake_boot_volume {

extern std::string console;		/* ConOut's text, each unit as a byte */
extern unsigned watchdog_arms;
extern UINTN watchdog_timeout;		/* as last armed */
extern EFI_LOADED_IMAGE_PROTOCOL own_image;

typedef EFI_STATUS(EFIAPI *open_volume_fn)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **);

/* Sets efi_bs and efi_system_table to this firmware, console and the
 * watchdog's counts cleared. */
void install(open_volume_fn open_volume);

}

#endif
