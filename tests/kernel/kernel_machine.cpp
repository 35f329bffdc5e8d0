/*
 * Gives a test a simulated machine with the module attached, a scratch directory for its files,
 * and checks on what the host reports. SetUp makes the directory and calls restart, which stops a
 * running machine before it starts the next; TearDown stops the machine and deletes the directory.
 * Stopping doubles as the leak check: unless a kernel took over, the boot hooks are cleared and
 * nothing may be left live.
 */
#include "tests/kernel/kernel_machine.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kernel_test {

std::string scratch_dir()
{
	// Together with the pid it gives two calls from one process different paths, even within the
	// same test.
	static int serial;
	auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
	// Names of parameterized tests contain slashes; "a/b.c/0" becomes "a_b.c_0" so that the path
	// stays one directory deep.
	std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "x";
	for (char &c : name)
		if (c == '/')
			c = '_';
	auto path = std::filesystem::path(::testing::TempDir()) /
		    ("kernel-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" + name);
	// An earlier process with the same pid may have left a directory of this name.
	std::filesystem::remove_all(path);
	std::filesystem::create_directories(path);
	return path.string();
}

std::string write_file(const std::string &dir, const std::string &name,
		       const std::vector<uint8_t> &bytes)
{
	std::string path = dir + "/" + name;
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char *>(bytes.data()),
		  static_cast<std::streamsize>(bytes.size()));
	EXPECT_TRUE(out.good()) << path;
	return path;
}

std::string write_kernel(const std::string &dir, const std::string &name,
			 fixture::image_kind kind, uint64_t size)
{
	std::string error;
	auto bytes = fixture::kernel_image(kind, size, &error);
	EXPECT_EQ(error, "");
	return write_file(dir, name, bytes);
}

std::vector<std::string> debug_texts(const std::string &source)
{
	std::vector<std::string> texts;
	for (const auto &line : bootsim::debug_log()) {
		if (line.rfind(source + ":", 0) != 0)
			continue;
		// The search starts past the source and its colon: in "a.c:12: text" it finds the colon
		// after 12, and the text begins two characters on.
		auto text = line.find(": ", source.size() + 1);
		if (text != std::string::npos)
			texts.push_back(line.substr(text + 2));
	}
	return texts;
}

bool debug_shows(const std::string &text)
{
	for (const auto &t : debug_texts(LINUX_SOURCE))
		if (t == text)
			return true;
	return false;
}

bool has_allocation(uint64_t address, uint64_t pages)
{
	for (const auto &r : bootsim::page_allocations())
		if (r.address == address && r.pages == pages)
			return true;
	return false;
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

void kernel_machine::SetUp()
{
	dir = scratch_dir();
	restart(bootsim::machine_config{});
}

void kernel_machine::restart(const bootsim::machine_config &config)
{
	stop();
	std::string error;
	// A failed start returns from here with running still false, so a later stop does nothing.
	ASSERT_TRUE(bootsim::machine_start(config, &error)) << error;
	bootsim::module_attach(on_module_load, on_module_unload);
	running = true;
}

void kernel_machine::stop()
{
	if (!running)
		return;
	bootsim::fail_clear();
	/* A kernel that took over owns the machine: nothing is given back then. */
	if (!bootsim::kernel_running()) {
		boot_hooks_clear();
		expect_nothing_left();
	}
	bootsim::module_close();
	bootsim::machine_stop();
	// The record outlives the machine; without the reset the next start would begin with the
	// values of the last.
	loader_state = loader_state_record{};
	running = false;
}

void kernel_machine::TearDown()
{
	stop();
	std::filesystem::remove_all(dir);
}

}
