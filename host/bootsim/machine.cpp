// SPDX-License-Identifier: MIT
/* Machine life cycle, the module, and the final accounting. */
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "host/bootsim/sim.h"

using namespace bootsim::sim;

namespace bootsim {

namespace sim {

machine &m()
{
	static machine state;
	return state;
}

}

bool machine_start(const machine_config &config, std::string *error)
{
	if (m().started)
		machine_stop();
	m() = machine{};
	m().config = config;
	core_reset();
	/* Progress of long loads shows on a terminal only. */
	m().progress_shown = isatty(STDERR_FILENO);
	core_progress_console(m().progress_shown);
	/* --debug is the "debug" variable that "set debug=..." changes. */
	if (!config.debug.empty() && core_set("debug", config.debug.c_str())) {
		*error = core_error_message();
		core_reset();
		return false;
	}
	if (!ram_map(config.ram_size, error))
		return false;
	firmware_start();
	if (!tree_start(config.fdt_path, error)) {
		firmware_stop();
		ram_unmap();
		return false;
	}
	m().started = true;
	return true;
}

void machine_stop()
{
	/* Forgotten first: the unload below would copy an initrd read in place. */
	m().kernel = kernel_record{};
	if (m().module_loaded)
		module_close();
	for (auto &block : m().blocks)
		free(block.first);
	m().blocks.clear();
	for (auto &file : m().files)
		close(file.fd);
	m().files.clear();
	tree_stop();
	firmware_stop();
	ram_unmap();
	m() = machine{};
	core_reset();
}

void sim::module_begin(void (*load)(host_module *), void (*unload)(void))
{
	/* Each load starts without holds, as a freshly loaded module has none. */
	m().module_loaded = true;
	m().module_unload = unload;
	core_module()->holds = 0;
	load(core_module());
}

bool module_open(const std::string &path, std::string *error)
{
	void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!library) {
		*error = std::string("cannot load module: ") + dlerror();
		return false;
	}
	auto load = reinterpret_cast<void (*)(host_module *)>(dlsym(library, "on_module_load"));
	auto unload = reinterpret_cast<void (*)(void)>(dlsym(library, "on_module_unload"));
	if (!load || !unload) {
		*error = path + " has no on_module_load and on_module_unload";
		dlclose(library);
		return false;
	}
	m().module_library = library;
	module_begin(load, unload);
	return true;
}

/* Holds left at this point are reported by leftovers(), which still sees the
 * count: the core keeps it until the machine stops. */
void module_close()
{
	if (!m().module_loaded || !m().module_unload)
		return;
	boot_hooks_clear();
	m().module_unload();
	m().module_unload = nullptr;
	if (m().module_library)
		dlclose(m().module_library);
	m().module_library = nullptr;
}

std::vector<std::string> leftovers()
{
	std::vector<std::string> lines;
	auto add = [&](const std::string &what) { lines.push_back("leftover: " + what); };
	for (const auto &[address, alloc] : m().pages)
		add(std::to_string(alloc.pages) + (alloc.pages == 1 ? " page at " : " pages at ") + hex(address));
	for (const auto &entry : m().empty_allocations)
		add("0 pages at " + hex(entry.first));
	for (const auto &[block, size] : m().blocks)
		add("memory block of " + std::to_string(size) + " bytes at " + hex(reinterpret_cast<uint64_t>(block)));
	for (const auto &file : m().files)
		add("open file " + std::string(file.name));
	int64_t holds = m().module_loaded ? core_module()->holds : 0;
	if (holds)
		add(std::to_string(holds) + " module hold" + (holds == 1 ? "" : "s"));
	for (const auto &img : m().images)
		add("image handle " + hex(reinterpret_cast<uint64_t>(img.get())));
	if (m().pending_tree)
		add("device-tree copy of " + std::to_string(m().pending_tree_size) + " bytes");
	if (core_hooks_installed())
		add("boot hooks installed");
	if (m().module_loaded && !m().module_unload)
		for (const host_command *c = core_commands(); c; c = c->next)
			add("command " + std::string(c->name) + " still registered");
	for (const auto &e : m().host_errors)
		add("host error: " + e);
	return lines;
}

bool dump_failed()
{
	return m().dump_failed;
}

uint64_t ram_size()
{
	return m().ram_size;
}

}
