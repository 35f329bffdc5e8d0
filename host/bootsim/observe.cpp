// SPDX-License-Identifier: MIT
/*
 * What the tests and the benchmarks drive and observe the simulated machine
 * with: commands run from C++ (with the one rule the machine adds: once the
 * kernel owns it, no command runs), a module linked in, and the accounts.
 * Linked into them (bootsim_testing), not into the bootsim program.
 */
#include "host/bootsim/sim.h"

using namespace bootsim::sim;

namespace bootsim {

int boot()
{
	return core_boot();
}

// Copies the core's linked list in its own order, so the result does not depend on the list's
// later life.
std::vector<measurement> measurements()
{
	std::vector<measurement> list;
	for (const core_measurement *e = core_measurements(); e; e = e->next)
		list.push_back(measurement{e->kind, e->text});
	return list;
}

namespace {

int run_words(int argc, char **argv, bool report)
{
	int result;
	// Zero words, as from a blank line, are no command and still go to the core while the kernel
	// owns the machine.
	if (argc > 0 && m().kernel_running) {
		core_error_clear();
		result = error_raise(ERR_NO_KERNEL, "the kernel owns the machine");
	} else {
		result = core_run_words(argc, argv);
	}
	// With report false the error is left pending, for last_error() and last_error_message() to
	// read.
	if (result && report)
		core_report(nullptr);
	return result;
}

}

int run_command(const std::vector<std::string> &words, bool report)
{
	// Commands get writable words, so they work on a copy and the caller's strings stay as they
	// were.
	std::vector<std::string> copy = words;
	std::vector<char *> argv;
	for (auto &word : copy)
		argv.push_back(word.data());
	// The closing null follows the argv convention and is not counted, which is why copy.size() is
	// passed below and not argv.size().
	argv.push_back(nullptr);
	return run_words(int(copy.size()), argv.data(), report);
}

int run_line(const std::string &line, bool report)
{
	core_words words;
	const char *problem = nullptr;
	int result = core_split_words(line.data(), line.size(), &words, &problem);
	// A line that cannot be split never reaches run_words(), so its error is raised and reported
	// here, even when the kernel owns the machine.
	if (result) {
		core_error_clear();
		error_raise(result, "%s", problem);
		if (report)
			core_report(nullptr);
		return result;
	}
	result = run_words(words.argc, words.argv, report);
	// The words must outlive the command that reads them, so they are released only after it
	// returns.
	core_words_free(&words);
	return result;
}

void module_attach(void (*load)(host_module *), void (*unload)(void))
{
	module_begin(load, unload);
}

accounting live()
{
	accounting now;
	now.mem_blocks = m().blocks.size();
	now.pages = m().live_pages;
	now.files = m().files.size();
	// module_close() leaves module_loaded set, so holds that outlast the unload are still counted
	// here.
	now.holds = m().module_loaded ? core_module()->holds : 0;
	now.image_handles = m().images.size();
	now.host_errors = m().host_errors.size();
	return now;
}

const std::vector<std::string> &debug_log()
{
	return m().debug_log;
}

const std::vector<std::string> &host_errors()
{
	return m().host_errors;
}

const std::deque<file_open_record> &file_opens()
{
	return m().opens;
}

std::vector<page_range> page_allocations()
{
	std::vector<page_range> list;
	for (const auto &[address, alloc] : m().pages)
		list.push_back(page_range{address, alloc.pages});
	// Allocations of zero pages live in a map of their own and come last, with a count of 0.
	for (const auto &entry : m().empty_allocations)
		list.push_back(page_range{entry.first, 0});
	return list;
}

uint64_t ram_base()
{
	return reinterpret_cast<uint64_t>(m().ram);
}

const void *installed_fdt()
{
	// This points into the machine's own tree, not a copy: it is good only until that tree is
	// replaced or the machine stops.
	return m().installed_tree.empty() ? nullptr : m().installed_tree.data();
}

int last_error()
{
	return current_error;
}

std::string last_error_message()
{
	return core_error_message();
}

std::vector<command_info> commands()
{
	std::vector<command_info> list;
	for (const host_command *c = core_commands(); c; c = c->next)
		list.push_back(command_info{c->name, c->summary, c->description, c->priority});
	return list;
}

bool hooks_installed()
{
	return core_hooks_installed();
}

bool kernel_started()
{
	// Counts starts, so a kernel that has already returned still makes this true.
	return m().kernel_starts > 0;
}

int page_memory_type(uint64_t address)
{
	auto it = allocation_holding(address, 1);
	if (it != m().pages.end())
		return it->second.memory_type;
	// An empty allocation has no extent, so only its exact address matches; -1 means neither map
	// knows the address.
	auto empty = m().empty_allocations.find(address);
	return empty == m().empty_allocations.end() ? -1 : empty->second;
}
bool split_words(const std::string &line, std::vector<std::string> *words, std::string *error)
{
	// Cleared first, so a line that cannot be split leaves no words from an earlier call.
	words->clear();
	core_words split;
	const char *problem = nullptr;
	if (core_split_words(line.data(), line.size(), &split, &problem)) {
		*error = problem;
		return false;
	}
	// The strings are copied before the split words are freed.
	words->assign(split.argv, split.argv + split.argc);
	core_words_free(&split);
	return true;
}

}
