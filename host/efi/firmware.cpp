// SPDX-License-Identifier: MIT
/* The firmware beneath the host: images, the boot action, time, shutdown. */
#include "host/core/entries.h"
#include "host/efi/efi_host.h"

EFI_SYSTEM_TABLE *efi_system_table;
EFI_HANDLE own_image_handle;
EFI_BOOT_SERVICES *efi_bs;

EFI_LOADED_IMAGE_PROTOCOL *loaded_image_get(EFI_HANDLE image)
{
	static const EFI_GUID loaded_image_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
	void *protocol = nullptr;

	if (efi_bs->HandleProtocol(image, &loaded_image_guid, &protocol) != EFI_SUCCESS)
		return nullptr;
	return (EFI_LOADED_IMAGE_PROTOCOL *)protocol;
}

/* Real firmware fails on its own; nothing is injected. */
const char *port_fault(const char *)
{
	return nullptr;
}

/* The architected timer: the virtual count and its frequency in Hz. */
uint64_t port_ticks(uint64_t *frequency)
{
	uint64_t count, hz;

	asm volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(count) : : "memory");
	asm volatile("mrs %0, cntfrq_el0" : "=r"(hz));
	if (frequency)
		*frequency = hz;
	return count;
}

[[noreturn]] void efi_reset(uint32_t type, EFI_STATUS status)
{
	efi_system_table->RuntimeServices->ResetSystem(type, status, 0, nullptr);
	/* ResetSystem does not return; should it, nothing is left to run. */
	for (;;)
		asm volatile("wfi");
}

[[noreturn]] void efi_shutdown(EFI_STATUS status)
{
	efi_reset(EfiResetShutdown, status);
}

/*
 * libfdt comes built with the stack protector. The guard is set before any
 * protected function runs and never changes while one is on the stack.
 */
extern "C" {
uintptr_t __stack_chk_guard = 0x595e9fbd94fda766ULL;

[[noreturn]] void __stack_chk_fail(void)
{
	core_print(CORE_ERR, "%s: stack smashing detected\n", EFI_HOST_NAME);
	efi_shutdown(EFI_ABORTED);
}
}

void efi_stack_guard_init(void)
{
	__stack_chk_guard ^= port_ticks(nullptr) << 8;
}

/* A kernel that took over never gives control back: one that returned did
 * not boot. */
bool port_kernel_running(void)
{
	return false;
}
