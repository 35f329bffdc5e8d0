// SPDX-License-Identifier: MIT
/*
 * Every host call that "linux" and two "initrd" commands reach, failed in
 * turn. After each: the failing command's error, the range recorded before
 * it kept with its bytes, no file left open; and once the hooks are dropped,
 * nothing left at all.
 */
#include "tests/loader/linux/support.h"

using namespace initrd_test;

namespace {

class sweep : public module_machine {
protected:
	sweep() { setup_config.page_fill = 0xee; }

	/* Files only: the machine starts afresh for the clean run and each case. */
	void SetUp() override
	{
		write_kernel(dir, "Image", fixture::image_kind::stub, 6000);
		std::string x = dir.write("x.conf", "console=ttyAMA0\n");
		std::string plain = dir.write("plain.img", std::string(4999, 'p'));
		std::string mod = dir.write("mod.ko", "module");
		script = {
			{"linux", dir / "Image", "root=/dev/vda2"},
			{"initrd", "newc:/etc/x.conf:" + x, plain},
			{"initrd", "newc:lib/modules/mod.ko:" + mod, "newc:lib/fw:" + x, plain,
			 "newc:etc/x.conf:" + x},
		};
	}

	/* Calls of every operation before each step and at the end of a clean run. */
	std::vector<call_counts> clean_counts()
	{
		std::vector<call_counts> counts;
		restart();
		for (const auto &words : script) {
			counts.push_back(count_calls());
			EXPECT_EQ(bootsim::run_command(words, false), 0) << bootsim::last_error_message();
		}
		counts.push_back(count_calls());
		return counts;
	}

	std::vector<std::vector<std::string>> script;
};

int expected_error(const std::string &op)
{
	if (op == "file_read")
		return ERR_FILE_READ;
	if (op == "file_open")
		return -1;	/* the host's own code */
	return ERR_OUT_OF_MEMORY;
}

TEST_F(sweep, every_reachable_failure_of_linux_then_initrd)
{
	auto counts = clean_counts();
	const auto &total = counts.back();
	int initrd_failures = 0;

	for (const auto &op : bootsim::fail_operations()) {
		for (std::string how : {"", "error"}) {
			if (!how.empty() && op != "file_read")
				continue;
			for (uint64_t n = 1; n <= total.at(op); n++) {
				std::string spec = fault(op, n, how);
				SCOPED_TRACE(spec);
				restart();
				ASSERT_TRUE(add_fault(spec));

				/* The step that holds the Nth call. */
				size_t target = 0;
				while (counts[target + 1].at(op) < n)
					target++;

				for (size_t s = 0; s < script.size(); s++) {
					SCOPED_TRACE("step " + std::to_string(s));
					uint64_t start = loader_state.initrd_start;
					uint64_t end = loader_state.initrd_end;
					std::string bytes(start ? (const char *)start : "", end - start);
					bool kernel = loader_state.kernel_loaded;
					int err = bootsim::run_command(script[s], false);
					EXPECT_EQ(bootsim::live().files, 0u);
					if (err == 0)
						continue;
					EXPECT_GE(s, target) << bootsim::last_error_message();
					if (script[s][0] != "initrd")
						continue;	/* the kernel loader's own failure */

					if (s == target && kernel) {
						initrd_failures++;
						EXPECT_EQ(err, bootsim::last_error());
						if (expected_error(op) > 0) {
							EXPECT_EQ(err, expected_error(op));
						}
						std::string message = bootsim::last_error_message();
						size_t arg = n - counts[s].at(op);
						if (op == "file_read") {
							EXPECT_EQ(message == "premature end of file " + script[s][arg],
								  how.empty()) << message;
						}
						/* No RAM base, or no pages below it: the command's own message. */
						if (op == "ram_base_get" || op == "pages_alloc_below") {
							EXPECT_EQ(message, "out of memory");
						}
					} else {
						EXPECT_FALSE(kernel);
						EXPECT_EQ(bootsim::last_error_message(),
							  "you need to load the kernel first");
					}
					EXPECT_EQ(loader_state.initrd_start, start);
					EXPECT_EQ(loader_state.initrd_end, end);
					if (start) {
						EXPECT_EQ(std::string((const char *)start, end - start), bytes);
					}
				}
				/* Drop the hooks: the state gives back everything it owns. */
				::boot_hooks_clear();
				expect_nothing_left();
			}
		}
	}
	EXPECT_GT(initrd_failures, 0);
}

}
