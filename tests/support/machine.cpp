// SPDX-License-Identifier: MIT
#include "tests/support/machine.h"

#include <stdexcept>

namespace test_support {

// Runs the simulated machine's life around a test and filters what bootsim reports about it.
// restart always goes through stop, and the running flag tells stop whether there is anything to
// take down. The order in stop matters: what the test holds and what the hooks own must be gone
// before leftovers are counted.
int run(const std::vector<std::string> &words)
{
	return bootsim::run_command(words, false);
}

std::string write_kernel(const scratch_dir &dir, const std::string &name, fixture::image_kind kind,
			 uint64_t size)
{
	std::string error;
	auto bytes = fixture::kernel_image(kind, size, &error);
	if (!error.empty())
		throw std::runtime_error("kernel image " + name + ": " + error);
	return dir.write(name, bytes);
}

std::vector<std::string> debug_texts(const std::string &source)
{
	std::vector<std::string> texts;
	for (const auto &line : bootsim::debug_log()) {
		// With position 0, rfind compares only the start of the line.
		if (line.rfind(source + ":", 0) != 0)
			continue;
		// Starts after "SOURCE:" so that the first match ends the line number: for source "a.c",
		// "a.c:12: x: y" gives "x: y".
		auto text = line.find(": ", source.size() + 1);
		if (text != std::string::npos)
			texts.push_back(line.substr(text + 2));
	}
	return texts;
}

std::vector<std::string> debug_lines_with(const std::string &part)
{
	std::vector<std::string> lines;
	for (const auto &line : bootsim::debug_log())
		if (line.find(part) != std::string::npos)
			lines.push_back(line);
	return lines;
}

bool has_allocation(uint64_t address, uint64_t pages)
{
	for (const auto &r : bootsim::page_allocations())
		if (r.address == address && r.pages == pages)
			return true;
	return false;
}

uint64_t pages_at(uint64_t address)
{
	// Only the first address of an allocation matches; one further inside it gives 0.
	for (const auto &r : bootsim::page_allocations())
		if (r.address == address)
			return r.pages;
	return 0;
}

std::string initrd_bytes(const bootsim::kernel_record &kernel)
{
	auto bytes = kernel.initrd();
	return std::string(bytes.begin(), bytes.end());
}

void expect_nothing_left()
{
	auto now = bootsim::live();
	EXPECT_EQ(now.mem_blocks, 0u);
	EXPECT_EQ(now.pages, 0u);
	EXPECT_EQ(now.files, 0u);
	EXPECT_EQ(now.holds, 0);
	EXPECT_EQ(now.image_handles, 0u);
	EXPECT_EQ(now.host_errors, 0u);
	EXPECT_EQ(bootsim::leftovers(), std::vector<std::string>{});
}

void machine::restart(const bootsim::machine_config &config)
{
	stop();
	std::string error;
	// A failed assertion returns from here with running still false, so the later stop does
	// nothing.
	ASSERT_TRUE(bootsim::machine_start(config, &error)) << error;
	bootsim::module_attach(on_module_load, on_module_unload);
	running = true;
}

void machine::stop()
{
	if (!running)
		return;
	give_back();
	// Faults go before the hooks are dropped, so none is left to fail a call made during that
	// cleanup.
	bootsim::fail_clear();
	/* A kernel that took over owns the machine: nothing is given back then. */
	bool given_back = !bootsim::kernel_running();
	if (given_back) {
		boot_hooks_clear();
		expect_nothing_left();
	}
	bootsim::module_close();
	if (given_back) {
		EXPECT_EQ(bootsim::leftovers(), std::vector<std::string>{}) << "after the module closed";
	}
	bootsim::machine_stop();
	running = false;
	forget();
}

}
