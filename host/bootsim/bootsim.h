// SPDX-License-Identifier: MIT
/*
 * bootsim: a simulated arm64 UEFI machine on Linux. It plays the host boot
 * loader (host/host.h) and the firmware beneath it, so that the module runs
 * as it would on a machine. This is the C++ interface that the bootsim
 * program and the tests drive it with.
 *
 * How the host behaves where a boot loader has a choice:
 * - boot_hooks_set over installed hooks first runs the old unload hook (as
 *   boot_hooks_clear would), so that what the old hooks own is given back.
 * - A request for 0 pages gets an address and no pages; only pages_free of
 *   0 pages at that address gives it back, and a forgotten one is a leftover.
 * - Pages not handed out are mapped without access: a write past an
 *   allocation or into freed pages faults at once.
 * - Misuse (a free that matches no allocation, a stale handle, a foreign
 *   tree pointer, an unknown image) is a host error: printed, counted in
 *   accounting::host_errors and listed by leftovers(); never acted on.
 */
#ifndef HOST_BOOTSIM_BOOTSIM_H
#define HOST_BOOTSIM_BOOTSIM_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/firmware.h"

namespace bootsim {

struct machine_config {
	uint64_t ram_size = 4ULL << 30;
	std::string fdt_path;		/* empty: the built-in minimal arm64 tree; "none": no tree */
	std::string debug;		/* "", a condition word, or "all" */
	std::string dump_dir;		/* empty: no dumps */
	bool kernel_returns = false;	/* StartImage returns kernel_status */
	EFI_STATUS kernel_status = 0;
	int page_fill = -1;		/* >= 0: every page handed out is filled with this byte */
	std::string nvram_path;		/* empty: non-volatile variables last this run only */
};

/* What the simulated kernel entry saw when StartImage ran it. */
struct kernel_record {
	std::vector<uint16_t> load_options;	/* LoadOptionsSize / 2 units */
	std::string cmdline;			/* load options decoded from UTF-16LE to UTF-8 */
	uint32_t load_options_size = 0;
	uint64_t load_options_address = 0;
	bool has_initrd = false;		/* "chosen" has both initrd properties */
	uint64_t initrd_start = 0;
	uint64_t initrd_end = 0;
	/* The bytes of the published range. While the kernel owns the machine
	 * they are read where they lie, as nothing moves them until
	 * machine_stop; they are copied when the kernel returns or their pages
	 * are freed, so a big initrd is not held twice. */
	std::span<const uint8_t> initrd() const
	{
		if (initrd_in_place)
			return {reinterpret_cast<const uint8_t *>(initrd_start), initrd_end - initrd_start};
		return initrd_copy;
	}
	bool initrd_in_place = false;
	std::vector<uint8_t> initrd_copy;
	uint64_t image_address = 0;
	uint64_t image_size = 0;
	std::vector<uint8_t> device_path;	/* the device path handed to LoadImage */
	std::vector<uint8_t> fdt;		/* the installed tree as the kernel found it */
};

struct command_info {
	std::string name;
	const char *summary;			/* as registered: the module passes null */
	std::string description;
	int priority;
};

struct measurement {
	int kind;
	std::string text;
};

struct page_range {
	uint64_t address;
	uint64_t pages;
};

struct file_open_record {
	std::string name;
	uint32_t kind;
};

/* What is still live; the final check wants every count at 0. */
struct accounting {
	uint64_t mem_blocks = 0;
	uint64_t pages = 0;
	uint64_t files = 0;
	int64_t holds = 0;
	uint64_t image_handles = 0;
	uint64_t host_errors = 0;	/* misuse the host detected: bad frees and the like */
};

/* Machine life cycle. start maps the RAM arena, sets up the firmware and the
 * device tree and resets every count; stop releases them. */
bool machine_start(const machine_config &config, std::string *error);
void machine_stop();

/* Module: either dlopen'ed from a file (as the bootsim program does) or
 * given as entry points linked into a test. load calls on_module_load. */
bool module_open(const std::string &path, std::string *error);
void module_attach(void (*load)(host_module *), void (*unload)(void));
/* Drops the hooks, calls on_module_unload, closes the module. */
void module_close();

/* Boot-loader commands, run by the host core (host/core/core.h). run_line
 * splits a line into words as a shell does for quotes and backslashes (#
 * starts a comment) and runs it; built-ins are "boot", "help" and "set".
 * Returns the command's error code; on failure the message is in
 * last_error_message() and, when report is set, "error: MESSAGE" is printed
 * on standard error. A blank line returns 0. Once the kernel owns the
 * machine, every command fails. */
int run_line(const std::string &line, bool report = true);
int run_command(const std::vector<std::string> &words, bool report = true);
bool split_words(const std::string &line, std::vector<std::string> *words, std::string *error);

/* The boot action: runs the installed boot hook. When the simulated kernel
 * takes over (no kernel_returns), kernel_running() becomes true. */
int boot();
/* Runs entry as the boot action runs the boot hook: a StartImage that does
 * not return lands here and the result is 0. boot() uses it; tests can start
 * efi_start_kernel through it directly. Outside it, StartImage always returns
 * kernel_status. */
int run_as_boot(int (*entry)(void));
unsigned kernel_starts();		/* how many times StartImage ran a kernel */
bool kernel_running();
bool kernel_started();
const kernel_record &last_kernel();

/* Fault injection: the Nth call (from 1) of host operation OP fails the way
 * it fails on a machine. spec is "OP:N[:HOW]". */
bool fail_add(const std::string &spec, std::string *error);
void fail_clear();
uint64_t call_count(const std::string &op);
const std::vector<std::string> &fail_operations();

/* Observation */
accounting live();
std::vector<std::string> leftovers();	/* one line for each thing left over */
int last_error();
std::string last_error_message();
std::vector<command_info> commands();
bool hooks_installed();
std::vector<measurement> measurements();
const std::vector<std::string> &debug_log();	/* "SOURCE:LINE: TEXT" as shown, TEXT unchanged */
const std::vector<std::string> &host_errors();
const std::vector<file_open_record> &file_opens();	/* every file_open call, in order */
std::vector<page_range> page_allocations();
/* The memory type of the live allocation holding address, -1 when none does. */
int page_memory_type(uint64_t address);
uint64_t ram_base();
uint64_t ram_size();
const void *installed_fdt();		/* the firmware's tree as it stands */

/* Dumps into the configured dump directory. A boot that started the kernel
 * writes its files itself; measurements.txt is also written on request.
 * dump_failed() tells whether any dump since machine_start failed. */
bool write_measurements(std::string *error);
bool dump_failed();

/* The loader variables (host/core/entries.h) as a run left them, one line
 * each in name order: NAME, "volatile" or "non-volatile", and the value:
 * LoaderFeatures as 0x and 16 hex digits, another the strings it holds
 * separated by spaces, or "hex:" and its bytes when it holds no strings. */
std::string loader_variables_text();
/* loader-variables.txt in the dump directory. */
bool write_loader_variables(std::string *error);

/* The non-volatile variables from the config's nvram_path (none yet when
 * the file does not exist); false with a message when it cannot be read or
 * is not one "NAME HEX" line per variable. Each later change of a
 * non-volatile variable rewrites the file whole, by a rename. */
bool nvram_load(std::string *error);

}

#endif
