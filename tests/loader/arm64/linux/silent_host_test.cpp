// SPDX-License-Identifier: MIT
/* A host whose operations fail without raising an error. No host of ours
 * does, but the interface lets one: a null handle, a negative seek, a refused
 * hook install or a verdict with no message. Each such failure in a typical
 * boot must still fail its command with an error of the module's own, never
 * return 0, and give back what the command took. Linked with these
 * operations wrapped, so that the Nth call of one fails silently. */
#include <map>

#include "tests/loader/arm64/linux/module_machine.h"

namespace {

struct {
	std::string op;		/* empty: nothing fails */
	uint64_t nth = 0;
} armed;
std::map<std::string, uint64_t> calls;	/* every wrapped call, counted by name */

bool fails_silently(const char *op)
{
	return ++calls[op] == armed.nth && armed.op == op;
}

}

extern "C" {
host_file *__real_file_open(const char *name, uint32_t kind);
int64_t __real_file_seek(host_file *file, uint64_t position);
int __real_boot_hooks_set(boot_hook_fn boot, boot_hook_fn unload, int flags);
void *__real_mem_alloc(size_t size);
void *__real_mem_zalloc(size_t size);
void *__real_mem_calloc(size_t count, size_t size);
char *__real_str_ndup(const char *text, size_t n);
uint64_t __real_pages_alloc_any(uint64_t pages);
int __real_string_verify(const char *text, int kind);
int __real_dt_find_subnode(void *tree, int parent, const char *name);
int __real_dt_add_subnode(void *tree, int parent, const char *name);

host_file *__wrap_file_open(const char *name, uint32_t kind)
{
	return fails_silently("file_open") ? nullptr : __real_file_open(name, kind);
}
int64_t __wrap_file_seek(host_file *file, uint64_t position)
{
	return fails_silently("file_seek") ? -1 : __real_file_seek(file, position);
}
int __wrap_boot_hooks_set(boot_hook_fn boot, boot_hook_fn unload, int flags)
{
	return fails_silently("boot_hooks_set") ? 1 : __real_boot_hooks_set(boot, unload, flags);
}
void *__wrap_mem_alloc(size_t size)
{
	return fails_silently("mem_alloc") ? nullptr : __real_mem_alloc(size);
}
void *__wrap_mem_zalloc(size_t size)
{
	return fails_silently("mem_zalloc") ? nullptr : __real_mem_zalloc(size);
}
void *__wrap_mem_calloc(size_t count, size_t size)
{
	return fails_silently("mem_calloc") ? nullptr : __real_mem_calloc(count, size);
}
char *__wrap_str_ndup(const char *text, size_t n)
{
	return fails_silently("str_ndup") ? nullptr : __real_str_ndup(text, n);
}
uint64_t __wrap_pages_alloc_any(uint64_t pages)
{
	return fails_silently("pages_alloc_any") ? 0 : __real_pages_alloc_any(pages);
}
int __wrap_string_verify(const char *text, int kind)
{
	return fails_silently("string_verify") ? ERR_ACCESS_DENIED : __real_string_verify(text, kind);
}
/* Offset 0 is the root: a "chosen" found or added there is a failure. */
int __wrap_dt_find_subnode(void *tree, int parent, const char *name)
{
	return fails_silently("dt_find_subnode") ? 0 : __real_dt_find_subnode(tree, parent, name);
}
int __wrap_dt_add_subnode(void *tree, int parent, const char *name)
{
	return fails_silently("dt_add_subnode") ? 0 : __real_dt_add_subnode(tree, parent, name);
}
}

namespace {

using fixture::image_kind;
using test_support::run;

struct outcome {
	int code;
	std::string message;	/* empty: any */
};

outcome expected(const std::string &op, const std::string &kernel)
{
	if (op == "file_open")
		return {ERR_IO, ""};
	/* Not looked at: the image is then read from past its header. */
	if (op == "file_seek")
		return {ERR_BAD_IMAGE, "premature end of file " + kernel};
	if (op == "boot_hooks_set")
		return {ERR_BAD_ARGUMENT, "cannot install the boot hooks"};
	if (op == "string_verify")
		return {ERR_ACCESS_DENIED, "the kernel command line was refused"};
	if (op == "dt_find_subnode" || op == "dt_add_subnode")
		return {ERR_BAD_IMAGE, "failed to install/update FDT"};
	return {ERR_OUT_OF_MEMORY, "out of memory"};
}

class silent_host : public kernel_test::module_machine {
protected:
	silent_host()
	{
		setup_config.kernel_returns = true;
		setup_config.debug = "linux";
	}

	void SetUp() override
	{
		machine::SetUp();
		std::string kernel = test_support::write_kernel(dir, "Image", image_kind::stub, 8193);
		std::string conf = dir.write("x.conf", {'k', '=', 'v', '\n'});
		std::string plain = dir.write("initrd.img", std::vector<uint8_t>(5000, 0x33));
		steps = {{"linux", kernel, "root=/dev/vda2"},
			 {"initrd", "newc:/etc/x.conf:" + conf, plain},
			 {"boot"}};
	}

	void TearDown() override
	{
		armed = {};
		machine::TearDown();
	}

	/* Calls of each operation before each step and after the last. */
	std::vector<std::map<std::string, uint64_t>> clean_counts()
	{
		restart();
		armed = {};
		calls.clear();
		std::vector<std::map<std::string, uint64_t>> counts = {calls};
		for (const auto &words : steps) {
			EXPECT_EQ(run(words), 0) << words[0] << ": " << bootsim::last_error_message();
			counts.push_back(calls);
		}
		EXPECT_EQ(bootsim::kernel_starts(), 1u);
		return counts;
	}

	std::vector<std::vector<std::string>> steps;
};

TEST_F(silent_host, every_silent_failure_fails_its_command_with_an_error_of_its_own)
{
	auto counts = clean_counts();
	const char *ops[] = {"file_open", "file_seek", "boot_hooks_set", "mem_alloc", "mem_zalloc",
			     "mem_calloc", "str_ndup", "pages_alloc_any", "string_verify",
			     "dt_find_subnode", "dt_add_subnode"};
	unsigned cases = 0;
	for (const char *op : ops) {
		ASSERT_GT(counts.back()[op], 0u) << op << " is not reached";
		for (uint64_t n = 1; n <= counts.back()[op]; n++) {
			SCOPED_TRACE(std::string(op) + ":" + std::to_string(n));
			restart();
			calls.clear();
			armed = {op, n};
			size_t step = 0;
			while (counts[step + 1][op] < n)
				step++;
			for (size_t s = 0; s < step; s++)
				ASSERT_EQ(run(steps[s]), 0) << bootsim::last_error_message();

			unsigned starts = bootsim::kernel_starts();
			int r = run(steps[step]);
			outcome e = expected(op, steps[0][1]);
			EXPECT_EQ(r, e.code) << steps[step][0] << " gave " << r;
			EXPECT_EQ(bootsim::last_error(), r);
			if (!e.message.empty()) {
				EXPECT_EQ(bootsim::last_error_message(), e.message);
			}
			EXPECT_EQ(bootsim::kernel_starts(), starts) << "no kernel starts after a failure";
			EXPECT_EQ(bootsim::live().files, 0u);
			EXPECT_EQ(bootsim::live().image_handles, 0u);
			EXPECT_EQ(bootsim::live().holds, bootsim::hooks_installed() ? 1 : 0);
			if (e.code == ERR_BAD_IMAGE && std::string(op) != "file_seek") {
				EXPECT_TRUE(kernel_test::debug_shows("finding or adding /chosen failed: 0\n"));
			}
			cases++;
			armed = {};
		}
	}
	RecordProperty("cases", static_cast<int>(cases));
}

}
