// SPDX-License-Identifier: MIT
/*
 * The simulated machine's inner state, shared by the bootsim sources. Nothing
 * outside host/bootsim includes this.
 */
#ifndef HOST_BOOTSIM_SIM_H
#define HOST_BOOTSIM_SIM_H

#include <cstdarg>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "host/bootsim/bootsim.h"
#include "host/bootsim/pointer_map.h"
#include "host/core/core.h"

/* What tells the file that was opened from one put in its place or rewritten. */
struct host_file_identity {
	uint64_t device, inode, size;
	int64_t mtime_sec, mtime_nsec;
	bool operator==(const host_file_identity &) const = default;
};

/*
 * An open host file. Name, size and position are its own; the Linux
 * descriptor is a cache, closed when too many are held and reopened on
 * demand, so open files are bounded by memory as on firmware, not by the
 * descriptor limit.
 */
struct host_file {
	int fd;				/* -1 while not cached */
	const char *name;		/* its file_open record's: one copy of it */
	uint32_t kind;
	uint64_t size;
	uint64_t position;
	host_file_identity identity;	/* as found at open */
	bool linked;			/* had a name at open: losing it is a change */
	host_file *older, *newer;	/* among those holding a descriptor */
};

namespace bootsim::sim {

struct page_allocation {
	uint64_t pages;
	int memory_type;
};

struct fault {
	std::string op;
	uint64_t nth;
	std::string how;
};

struct image {
	EFI_LOADED_IMAGE_PROTOCOL protocol{};
	std::vector<uint8_t> device_path;
	bool started = false;
};

/* The open host files in the order they were opened, each found from its
 * handle in constant time, and the descriptors held, least recently used first. */
struct file_table {
	std::list<host_file> open;
	pointer_map<const host_file *, std::list<host_file>::iterator> handles;
	host_file *oldest = nullptr, *newest = nullptr;
	uint64_t descriptors = 0;
	uint64_t capacity = 0;		/* 0 until sized from RLIMIT_NOFILE */

	size_t size() const { return open.size(); }
	auto begin() const { return open.begin(); }
	auto end() const { return open.end(); }
	/* Forgets every record; their descriptors are the caller's to close. */
	void clear() { *this = file_table{}; }
};

struct machine {
	bool started = false;
	machine_config config;

	uint8_t *ram = nullptr;
	uint64_t ram_size = 0;
	std::map<uint64_t, page_allocation> pages;	/* start address -> allocation */
	std::multimap<uint64_t, int> empty_allocations;	/* 0-page requests handed an address */
	uint64_t live_pages = 0;

	pointer_map<void *, size_t> blocks;
	file_table files;
	std::deque<file_open_record> opens;	/* never moved: open files point into it */
	/* Off a terminal the core shows no progress: the files need not report it. */
	bool progress_shown = false;

	/* Commands, hooks, holds, measurements and the current error are the
	 * host core's. */
	bool module_loaded = false;
	void *module_library = nullptr;
	void (*module_unload)(void) = nullptr;

	std::vector<std::string> debug_log;
	std::vector<std::string> host_errors;
	bool dump_failed = false;
	bool dump_begun = false;		/* an earlier run's dump files are gone */
	std::string dump_record;		/* the lines of the dump marker so far */

	std::vector<fault> faults;
	std::map<std::string, uint64_t> calls;
	/* Each op's entry in calls, found by the literal that names it. */
	std::vector<std::pair<const char *, std::map<std::string, uint64_t>::iterator>> call_slots;

	std::vector<std::unique_ptr<image>> images;
	std::unique_ptr<image> own_image;

	std::vector<uint8_t> firmware_tree;	/* as the machine started; every copy is made from it */
	std::vector<uint8_t> installed_tree;
	std::unique_ptr<uint8_t[]> pending_tree;
	uint32_t pending_tree_size = 0;

	kernel_record kernel;
	unsigned kernel_starts = 0;
	bool kernel_running = false;
	EFI_STATUS kernel_returned = 0;
	int boot_result = 0;
};

machine &m();

/* Misuse of the host by the module: recorded, printed, and a leftover. */
void host_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, va_list args);
std::string hex(uint64_t value);

/* Counts a call of op; returns the fault that this call must suffer, or null. */
const fault *fault_hit(const char *op);

/* What a failed allocation returns: a null pointer, or page address 0; never
 * a status, whose 0 would read as success. */
struct failed_allocation {
	template <typename T>
		requires std::is_pointer_v<T> || std::is_same_v<T, uint64_t>
	operator T() const { return T{}; }
};
/* Raises "out of memory" for the allocation failing now: return out_of_memory(); */
failed_allocation out_of_memory();

/* RAM */
bool ram_map(uint64_t size, std::string *error);
void ram_unmap();
/* The allocation holding [address, address + length), or pages.end(). */
std::map<uint64_t, page_allocation>::const_iterator allocation_holding(uint64_t address,
									uint64_t length);
bool overlaps_ram(uint64_t address, uint64_t length);
/* A range the module hands the firmware: outside RAM (plain host memory in a
 * test) or inside one live allocation. Reports a host error otherwise. */
bool range_usable(const char *what, uint64_t address, uint64_t length);

/* Firmware and device tree */
void firmware_start();
void firmware_stop();
bool tree_start(const std::string &fdt_path, std::string *error);
void tree_stop();
void tree_publish();	/* points the configuration table at the installed tree */
void record_kernel(image &img);
/* A module's entries called as a loaded module's are. */
void module_begin(void (*load)(host_module *), void (*unload)(void));
/* Copies the recorded initrd out of the pages at address, length bytes, if
 * it is read in place there: they are about to be freed. */
void initrd_keep(uint64_t address, uint64_t length);

/* Dumps; a failure is also remembered for the exit status. */
bool write_boot_dumps(std::string *error);

}

#endif
