// SPDX-License-Identifier: MIT
/*
 * What the module requires of the UEFI firmware beneath the host: the system
 * table, pages, the RAM base, loaded images and the device tree handed to
 * the kernel. Freestanding: only compiler-provided headers.
 */
#ifndef HOST_FIRMWARE_H
#define HOST_FIRMWARE_H

#include "host/efi.h"
#include "host/host.h"

#pragma GCC visibility push(default)
extern "C" {

/* Firmware */
extern EFI_SYSTEM_TABLE *efi_system_table;
extern EFI_HANDLE own_image_handle;

uint64_t pages_alloc_any(uint64_t pages);
uint64_t pages_alloc_below(uint64_t max_address, uint64_t pages, int allocate_type,
			   int memory_type);
void pages_free(uint64_t address, uint64_t pages);
int ram_base_get(uint64_t *base);
EFI_LOADED_IMAGE_PROTOCOL *loaded_image_get(EFI_HANDLE image);

/* Device tree handed to the kernel */
void *dt_load_copy(uint32_t extra_bytes);
int dt_find_subnode(void *tree, int parent, const char *name);
int dt_add_subnode(void *tree, int parent, const char *name);
int dt_set_property(void *tree, int node, const char *name, const void *value, int length);
int dt_install(void);
void dt_discard(void);
}
#pragma GCC visibility pop

#endif
