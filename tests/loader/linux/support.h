// SPDX-License-Identifier: MIT
/* What only the initrd tests use, on top of tests/support: an image built on
 * the machine through the plan and the writing pass, and reference newc
 * headers. */
#ifndef TESTS_INITRD_SUPPORT_H
#define TESTS_INITRD_SUPPORT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loader/linux/initrd.h"
#include "tests/loader/arm64/linux/module_machine.h"

namespace initrd_test {

using namespace test_support;
using kernel_test::module_machine;

/* A machine whose pages are filled with FILL when handed out, and an image
 * built there through the plan and the writing pass. */
class image_machine : public module_machine {
protected:
	static constexpr int FILL = 0xa5;
	image_machine() { setup_config.page_fill = FILL; }
	/* The record and the pages of the last build. */
	void give_back() override;
	/* Plans, takes pages for the measured size plus a spare one, writes. */
	int build(const std::vector<std::string> &words);
	std::string image(uint64_t length) const { return std::string((const char *)target, length); }
	/* Every byte from offset to the end of the pages still holds FILL. */
	::testing::AssertionResult untouched_from(uint64_t offset) const;

	std::unique_ptr<arg_vector> args;
	initrd_plan_record record{};
	uint64_t target = 0, pages = 0;
};

/* The bytes of a newc entry header as a reference writes them. */
std::string newc_header(const std::string &name, uint32_t mode, uint32_t file_size);

/* A firmware-sized stack: the assembly must not need more, whatever the name. */
constexpr size_t FIRMWARE_STACK = 256 << 10;

/* Runs fn on a thread with a stack of that many bytes and waits for it; false
 * when the thread could not be started. */
bool run_on_stack(size_t stack_size, const std::function<void()> &fn);

/* "a/a/.../a/f": depth directories named a above the file f. */
std::string deep_name(size_t depth);
/* The bytes of the directory entries that deep_name(depth) needs. */
uint64_t deep_directories_size(size_t depth);

}

#endif
