// SPDX-License-Identifier: MIT
/*
 * Firmware pages from one RAM arena. Pages not handed out are mapped without
 * access, so a module that writes past its pages or into pages it gave back
 * faults at once instead of corrupting a neighbour silently.
 */
#include <sys/mman.h>

#include <cstring>

#include "host/bootsim/sim.h"

using namespace bootsim::sim;

/* 64 MiB: an initrd of many small files, a kernel, a device tree. */
constexpr uint64_t POPULATE_PAGES_MAX = 16384;

namespace bootsim::sim {

bool ram_map(uint64_t size, std::string *error)
{
	if (size < HOST_PAGE_SIZE || size % HOST_PAGE_SIZE) {
		*error = "RAM size must be a non-zero multiple of 4096 bytes";
		return false;
	}
	void *arena = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (arena == MAP_FAILED) {
		*error = "cannot map " + std::to_string(size) + " bytes of RAM: " + strerror(errno);
		return false;
	}
	m().ram = static_cast<uint8_t *>(arena);
	m().ram_size = size;
	return true;
}

void ram_unmap()
{
	if (m().ram)
		munmap(m().ram, m().ram_size);
	m().ram = nullptr;
	m().ram_size = 0;
}

static uint64_t ram_start()
{
	return reinterpret_cast<uint64_t>(m().ram);
}

bool overlaps_ram(uint64_t address, uint64_t length)
{
	uint64_t start = ram_start();
	uint64_t end = address + length < address ? UINT64_MAX : address + length;
	return address < start + m().ram_size && end > start;
}

std::map<uint64_t, page_allocation>::const_iterator allocation_holding(uint64_t address, uint64_t length)
{
	auto &pages = m().pages;
	auto it = pages.upper_bound(address);
	if (it == pages.begin())
		return pages.end();
	--it;
	uint64_t end = it->first + it->second.pages * HOST_PAGE_SIZE;
	if (address >= end || length > end - address)
		return pages.end();
	return it;
}

bool range_usable(const char *what, uint64_t address, uint64_t length)
{
	/* Nothing is touched: also at the end of an allocation or at the
	 * address of a 0-page one. */
	if (length == 0)
		return true;
	if (!overlaps_ram(address, length))
		return true;
	if (allocation_holding(address, length) != m().pages.end())
		return true;
	host_error("%s %s..%s is not inside one allocation of live pages", what, hex(address).c_str(),
		   hex(address + length).c_str());
	return false;
}

}

/* Highest page-aligned place for pages that ends at or below limit_end. */
static uint64_t highest_fit(uint64_t limit_end, uint64_t pages)
{
	uint64_t bytes = pages * HOST_PAGE_SIZE;
	uint64_t gap_end = ram_start() + m().ram_size;
	const auto &allocs = m().pages;
	for (auto it = allocs.rbegin();; ++it) {
		uint64_t gap_start = it == allocs.rend() ? ram_start() : it->first + it->second.pages * HOST_PAGE_SIZE;
		uint64_t end = gap_end < limit_end ? gap_end : limit_end;
		if (end > gap_start && end - gap_start >= bytes)
			return end - bytes;
		if (it == allocs.rend())
			return 0;
		gap_end = it->first;
	}
}

static uint64_t hand_out(uint64_t limit_end, uint64_t pages, int memory_type)
{
	if (pages > m().ram_size / HOST_PAGE_SIZE)
		return out_of_memory();
	if (pages == 0) {
		/* Nothing to map: an address where a page would go, checked on free. */
		uint64_t address = highest_fit(limit_end, 1);
		if (!address)
			return out_of_memory();
		m().empty_allocations.emplace(address, memory_type);
		return address;
	}
	uint64_t address = highest_fit(limit_end, pages);
	if (!address)
		return out_of_memory();
	void *at = reinterpret_cast<void *>(address);
	mprotect(at, pages * HOST_PAGE_SIZE, PROT_READ | PROT_WRITE);
	/* Faulted in at once rather than page by page as the module writes
	 * them, unless so many that taking them all would cost real memory. */
	if (pages <= POPULATE_PAGES_MAX)
		madvise(at, pages * HOST_PAGE_SIZE, MADV_POPULATE_WRITE);
	if (m().config.page_fill >= 0)
		memset(at, m().config.page_fill, pages * HOST_PAGE_SIZE);
	m().pages[address] = page_allocation{pages, memory_type};
	m().live_pages += pages;
	return address;
}

/* The UEFI allocate types besides AllocateMaxAddress. */
#define ALLOCATE_ANY_PAGES 0
#define ALLOCATE_ADDRESS 2

static uint64_t hand_out_at(uint64_t address, uint64_t pages, int memory_type)
{
	uint64_t bytes = pages * HOST_PAGE_SIZE;
	bool free_range = pages && pages <= m().ram_size / HOST_PAGE_SIZE && address % HOST_PAGE_SIZE == 0 &&
			  address >= ram_start() && address - ram_start() <= m().ram_size - bytes;
	if (free_range) {
		auto next = m().pages.lower_bound(address);
		free_range = next == m().pages.end() || next->first >= address + bytes;
		if (free_range && next != m().pages.begin()) {
			auto prev = std::prev(next);
			free_range = prev->first + prev->second.pages * HOST_PAGE_SIZE <= address;
		}
	}
	if (!free_range)
		return out_of_memory();
	return hand_out(address + bytes, pages, memory_type);
}

uint64_t pages_alloc_any(uint64_t pages)
{
	if (fault_hit("pages_alloc_any"))
		return out_of_memory();
	return hand_out(UINT64_MAX, pages, EfiLoaderData);
}

uint64_t pages_alloc_below(uint64_t max_address, uint64_t pages, int allocate_type, int memory_type)
{
	if (fault_hit("pages_alloc_below"))
		return out_of_memory();
	if (allocate_type == ALLOCATE_ANY_PAGES)
		return hand_out(UINT64_MAX, pages, memory_type);
	if (allocate_type == ALLOCATE_ADDRESS)
		return hand_out_at(max_address, pages, memory_type);
	if (allocate_type != AllocateMaxAddress) {
		error_raise(ERR_BAD_ARGUMENT, "invalid allocation type %d", allocate_type);
		return 0;
	}
	/* Pages lie wholly at or below max_address: they end at most at the page
	 * boundary that follows it. */
	uint64_t limit_end = max_address == UINT64_MAX ? UINT64_MAX & ~(HOST_PAGE_SIZE - 1)
						       : (max_address + 1) & ~(HOST_PAGE_SIZE - 1);
	return hand_out(limit_end, pages, memory_type);
}

void pages_free(uint64_t address, uint64_t pages)
{
	if (pages == 0) {
		auto it = m().empty_allocations.find(address);
		if (it == m().empty_allocations.end()) {
			host_error("pages_free(%s, 0): no 0-page allocation there", hex(address).c_str());
			return;
		}
		m().empty_allocations.erase(it);
		return;
	}
	auto it = m().pages.find(address);
	if (it == m().pages.end()) {
		host_error("pages_free(%s, %llu): no allocation starts there", hex(address).c_str(),
			   (unsigned long long)pages);
		return;
	}
	if (it->second.pages != pages) {
		host_error("pages_free(%s, %llu): the allocation has %llu pages", hex(address).c_str(),
			   (unsigned long long)pages, (unsigned long long)it->second.pages);
		return;
	}
	initrd_keep(address, pages * HOST_PAGE_SIZE);
	void *at = reinterpret_cast<void *>(address);
	madvise(at, pages * HOST_PAGE_SIZE, MADV_DONTNEED);
	mprotect(at, pages * HOST_PAGE_SIZE, PROT_NONE);
	m().live_pages -= pages;
	m().pages.erase(it);
}

int ram_base_get(uint64_t *base)
{
	if (fault_hit("ram_base_get"))
		return error_raise(ERR_OUT_OF_MEMORY, "cannot get the memory map");
	*base = ram_start();
	return 0;
}

