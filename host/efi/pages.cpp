// SPDX-License-Identifier: MIT
/*
 * Pages and the memory map from the boot services. UEFI has no zero-page
 * allocation, while the module may ask for one (an empty initrd): such a
 * request gets one real page, remembered so that freeing 0 pages at that
 * address gives it back.
 */
#define EFI_SOURCE "host/efi/pages"
#include "host/efi/efi_host.h"

// Allocates and frees pages through the boot services and finds the lowest address of conventional
// memory. Both allocators go through pages_get, which returns 0 with an error raised on failure
// and links a record into empty_allocations for a 0-page request. pages_free consults that list
// only when its count is 0, so a caller must free with the count it allocated with; freeing such a
// page as 1 page would leave its record behind.
struct empty_allocation {
	uint64_t address;
	empty_allocation *next;
};

static empty_allocation *empty_allocations;

// What address means depends on type: AllocateAnyPages ignores it, AllocateMaxAddress takes it as
// the upper limit and AllocateAddress as the exact place. The firmware writes the address it chose
// back through memory.
static uint64_t pages_get(uint32_t type, uint64_t address, uint64_t pages, uint32_t memory_type)
{
	EFI_PHYSICAL_ADDRESS memory = address;
	uint64_t real = pages ? pages : 1;
	empty_allocation *empty = nullptr;
	EFI_STATUS status;

	// The record is allocated before the page, so that a failure here leaves no page to give back.
	if (!pages) {
		empty = (empty_allocation *)port_alloc(sizeof(*empty));
		if (!empty) {
			error_raise(ERR_OUT_OF_MEMORY, "out of memory");
			core_error_detail("no memory left for the host's record of a 0-page request");
			return 0;
		}
	}
	status = efi_bs->AllocatePages(type, memory_type, real, &memory);
	if (status != EFI_SUCCESS) {
		efi_debug("AllocatePages(%u, %u, %llu): %s\n", type,
			  memory_type, (unsigned long long)real, efi_status_text(status));
		goto out_of_memory;
	}
	if (empty) {
		empty->address = memory;
		empty->next = empty_allocations;
		empty_allocations = empty;
	}
	return memory;

out_of_memory:
	// For a request of one page or more empty is still null, which port_free accepts.
	port_free(empty);
	error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	if (type == AllocateMaxAddress)
		core_error_detail("the firmware answered %s to a request for %llu pages (%llu bytes) "
				  "at or below %#llx", efi_status_text(status), (unsigned long long)real,
				  (unsigned long long)(real * HOST_PAGE_SIZE), (unsigned long long)address);
	else
		core_error_detail("the firmware answered %s to a request for %llu pages (%llu bytes)",
				  efi_status_text(status), (unsigned long long)real,
				  (unsigned long long)(real * HOST_PAGE_SIZE));
	return 0;
}

uint64_t pages_alloc_any(uint64_t pages)
{
	return pages_get(AllocateAnyPages, 0, pages, EfiLoaderData);
}

uint64_t pages_alloc_below(uint64_t max_address, uint64_t pages, int allocate_type, int memory_type)
{
	if (allocate_type != AllocateAnyPages && allocate_type != AllocateMaxAddress &&
	    allocate_type != AllocateAddress) {
		error_raise(ERR_BAD_ARGUMENT, "invalid allocation type %d", allocate_type);
		return 0;
	}
	return pages_get((uint32_t)allocate_type, max_address, pages, (uint32_t)memory_type);
}

void pages_free(uint64_t address, uint64_t pages)
{
	EFI_STATUS status;

	if (!pages) {
		// Walking the links rather than the records lets the first record and a later one be
		// unlinked alike. Setting pages to 1 marks the record as found and is also the real count
		// handed to FreePages below.
		for (empty_allocation **at = &empty_allocations; *at; at = &(*at)->next) {
			empty_allocation *empty = *at;
			if (empty->address != address)
				continue;
			*at = empty->next;
			port_free(empty);
			pages = 1;
			break;
		}
		if (!pages) {
			core_misuse_report("pages_free(%#llx, 0): no 0-page allocation there",
					   (unsigned long long)address);
			return;
		}
	}
	status = efi_bs->FreePages(address, pages);
	if (status != EFI_SUCCESS)
		core_misuse_report("pages_free(%#llx, %llu): %s", (unsigned long long)address,
				   (unsigned long long)pages, efi_status_text(status));
}

/* The map is fetched into a buffer grown until it fits: allocating the
 * buffer may itself add descriptors, so room for a few more is asked. */
int ram_base_get(uint64_t *base)
{
	// With a size of 0 the first call is expected to answer EFI_BUFFER_TOO_SMALL, filling in the
	// size needed and the descriptor size.
	UINTN size = 0, key, descriptor_size = 0;
	uint32_t version;
	EFI_MEMORY_DESCRIPTOR *map = nullptr;
	EFI_STATUS status;
	uint64_t lowest = UINT64_MAX;

	for (;;) {
		status = efi_bs->GetMemoryMap(&size, map, &key, &descriptor_size, &version);
		if (status != EFI_BUFFER_TOO_SMALL)
			break;
		port_free(map);
		// If the firmware asks for 4800 bytes with 48-byte descriptors, the buffer becomes 4992
		// bytes.
		size += 4 * (descriptor_size ? descriptor_size : sizeof(*map));
		map = (EFI_MEMORY_DESCRIPTOR *)port_alloc(size);
		if (!map) {
			status = EFI_OUT_OF_RESOURCES;
			break;
		}
	}
	if (status != EFI_SUCCESS || descriptor_size < sizeof(*map)) {
		port_free(map);
		efi_debug("GetMemoryMap: %s\n", efi_status_text(status));
		return error_raise(ERR_OUT_OF_MEMORY, "cannot get the memory map");
	}
	// The step is the firmware's descriptor_size, which may exceed sizeof(*map); indexing map as
	// an array would then read misplaced fields. After success size is the length of the map
	// itself, not of the buffer.
	for (UINTN at = 0; at + descriptor_size <= size; at += descriptor_size) {
		const auto *d = (const EFI_MEMORY_DESCRIPTOR *)((const uint8_t *)map + at);
		if (d->Type == EfiConventionalMemory && d->NumberOfPages && d->PhysicalStart < lowest)
			lowest = d->PhysicalStart;
	}
	port_free(map);
	// UINT64_MAX still standing means no descriptor qualified; *base is left unwritten on failure.
	if (lowest == UINT64_MAX)
		return error_raise(ERR_OUT_OF_MEMORY, "no conventional memory in the memory map");
	efi_debug("RAM base %#llx\n", (unsigned long long)lowest);
	*base = lowest;
	return 0;
}
