// SPDX-License-Identifier: MIT
/* Module life cycle and the unload hook, with the module linked into the test
 * so that loader_state can be read. */
#include "tests/loader/arm64/linux/module_machine.h"

#include <vector>

namespace {
std::vector<host_command *> removed;	/* command_remove's handles, in call order */

/* The releases the module makes itself, in call order, each with what it
 * gives back; a host operation's own inner calls are not listed. */
std::vector<std::pair<std::string, uint64_t>> releases;
int release_depth;

struct release_call {
	release_call(const char *op, uint64_t what)
	{
		if (release_depth++ == 0)
			releases.emplace_back(op, what);
	}
	~release_call() { release_depth--; }
};
}

/* Linked with command_remove and the release operations wrapped, to see the
 * order of the removals and of the releases. */
extern "C" {
void __real_command_remove(host_command *cmd);
void __wrap_command_remove(host_command *cmd)
{
	removed.push_back(cmd);
	__real_command_remove(cmd);
}
void __real_module_release(host_module *module);
void __wrap_module_release(host_module *module)
{
	release_call call("module_release", 0);
	__real_module_release(module);
}
void __real_pages_free(uint64_t address, uint64_t pages);
void __wrap_pages_free(uint64_t address, uint64_t pages)
{
	release_call call("pages_free", address);
	__real_pages_free(address, pages);
}
void __real_mem_free(void *block);
void __wrap_mem_free(void *block)
{
	release_call call("mem_free", reinterpret_cast<uint64_t>(block));
	__real_mem_free(block);
}
void __real_dt_discard(void);
void __wrap_dt_discard(void)
{
	release_call call("dt_discard", 0);
	__real_dt_discard();
}
}

namespace {

using lifecycle = kernel_test::module_machine;

TEST_F(lifecycle, registers_linux_then_initrd_without_summary)
{
	auto cmds = bootsim::commands();
	ASSERT_EQ(cmds.size(), 2u);
	EXPECT_EQ(cmds[0].name, "linux");
	EXPECT_EQ(cmds[0].description, "Load Linux.");
	EXPECT_EQ(cmds[1].name, "initrd");
	EXPECT_EQ(cmds[1].description, "Load initrd.");
	for (const auto &c : cmds) {
		EXPECT_EQ(c.summary, nullptr);
		EXPECT_EQ(c.priority, 0);
	}
	EXPECT_NE(loader_state.module_handle, nullptr);
	EXPECT_NE(loader_state.linux_command_handle, nullptr);
	EXPECT_NE(loader_state.initrd_command_handle, nullptr);

	/* Loading alone takes nothing. */
	test_support::expect_nothing_left();
	EXPECT_FALSE(bootsim::hooks_installed());
}

TEST_F(lifecycle, unload_removes_both_commands_in_the_order_they_were_added)
{
	host_command *linux_handle = loader_state.linux_command_handle;
	host_command *initrd_handle = loader_state.initrd_command_handle;
	removed.clear();
	on_module_unload();
	EXPECT_EQ(removed, (std::vector<host_command *>{linux_handle, initrd_handle}));
	EXPECT_TRUE(bootsim::commands().empty());
	/* Commands are gone; registering again restores them for TearDown. */
	on_module_load(loader_state.module_handle);
	EXPECT_EQ(bootsim::commands().size(), 2u);
}

/* A command whose registration failed has a null handle, which the unload
 * skips: only the other one is removed. */
TEST_F(lifecycle, unload_skips_a_command_whose_registration_failed)
{
	for (uint64_t failing : {1, 2}) {
		SCOPED_TRACE(failing);
		on_module_unload();
		ASSERT_TRUE(test_support::add_fault(
			test_support::fault("command_add", bootsim::call_count("command_add") + failing)));
		on_module_load(loader_state.module_handle);
		bootsim::fail_clear();
		host_command *kept = failing == 1 ? loader_state.initrd_command_handle
						  : loader_state.linux_command_handle;
		EXPECT_EQ(failing == 1 ? loader_state.linux_command_handle
				       : loader_state.initrd_command_handle, nullptr);
		ASSERT_NE(kept, nullptr);
		ASSERT_EQ(bootsim::commands().size(), 1u);

		removed.clear();
		on_module_unload();
		EXPECT_EQ(removed, std::vector<host_command *>{kept});
		EXPECT_TRUE(bootsim::commands().empty());
		EXPECT_EQ(bootsim::live().host_errors, 0u);
		on_module_load(loader_state.module_handle);
	}
}

struct owned_case {
	const char *what;
	uint64_t kernel_size;
	uint64_t initrd_bytes; /* 0: no initrd recorded */
};

void PrintTo(const owned_case &c, std::ostream *os)
{
	*os << c.what;
}

class unload_hook_gives_back : public lifecycle,
			       public ::testing::WithParamInterface<owned_case> {};

/* Fills loader_state as a successful "linux" (and "initrd") leave it. The host
 * refuses a pages_free whose count differs from the allocation, so a wrong
 * rounding shows up as a host error. */
TEST_P(unload_hook_gives_back, everything_the_state_owns)
{
	const owned_case &c = GetParam();
	loader_state.kernel_size = c.kernel_size;
	loader_state.kernel_pages = pages_alloc_any(pages_for(c.kernel_size));
	ASSERT_NE(loader_state.kernel_pages, 0u);
	loader_state.cmdline_buffer = static_cast<char *>(mem_alloc(40));
	ASSERT_NE(loader_state.cmdline_buffer, nullptr);
	if (c.initrd_bytes) {
		uint64_t base = 0;
		ASSERT_EQ(ram_base_get(&base), 0);
		loader_state.initrd_start = pages_alloc_below(base + 0x7ffffffffULL,
							      pages_for(c.initrd_bytes),
							      AllocateMaxAddress, EfiLoaderData);
		ASSERT_NE(loader_state.initrd_start, 0u);
		loader_state.initrd_end = loader_state.initrd_start + c.initrd_bytes;
	}
	loader_state.kernel_loaded = 1;
	module_hold(loader_state.module_handle);
	boot_hooks_set(boot_hook, unload_hook, 0);
	/* A boot attempt that returned leaves a device-tree copy behind. */
	ASSERT_NE(dt_load_copy(1024), nullptr);

	/* The hold first, then the initrd, the command line, the kernel and
	 * the tree. */
	std::vector<std::pair<std::string, uint64_t>> order = {{"module_release", 0}};
	if (c.initrd_bytes)
		order.emplace_back("pages_free", loader_state.initrd_start);
	order.emplace_back("mem_free", reinterpret_cast<uint64_t>(loader_state.cmdline_buffer));
	order.emplace_back("pages_free", loader_state.kernel_pages);
	order.emplace_back("dt_discard", 0);
	releases.clear();
	boot_hooks_clear();
	EXPECT_EQ(releases, order);

	EXPECT_FALSE(bootsim::hooks_installed());
	EXPECT_EQ(loader_state.kernel_loaded, 0);
	EXPECT_EQ(loader_state.initrd_start, 0u);
	EXPECT_EQ(loader_state.initrd_end, 0u);
	EXPECT_EQ(loader_state.cmdline_buffer, nullptr);
	EXPECT_EQ(loader_state.kernel_pages, 0u);
	test_support::expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(cases, unload_hook_gives_back,
	::testing::Values(owned_case{"no_initrd", 4096, 0},
			  owned_case{"kernel_4097", 4097, 0},
			  owned_case{"initrd_4097_two_pages", 8192, 4097},
			  owned_case{"initrd_4096_one_page", 12000, 4096},
			  owned_case{"initrd_one_byte", 1, 1}),
	[](const auto &info) { return std::string(info.param.what); });

TEST_F(lifecycle, unload_hook_on_an_empty_state_frees_nothing)
{
	module_hold(loader_state.module_handle);
	EXPECT_EQ(unload_hook(), 0);
	EXPECT_EQ(bootsim::live().host_errors, 0u);
	EXPECT_EQ(bootsim::live().holds, 0);
}

}
