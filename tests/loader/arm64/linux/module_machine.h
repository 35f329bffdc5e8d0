// SPDX-License-Identifier: MIT
/* The machine of tests/support with what the module records itself: the
 * record is forgotten with the machine it described, and the checks below
 * read it. */
#ifndef TESTS_KERNEL_MODULE_MACHINE_H
#define TESTS_KERNEL_MODULE_MACHINE_H

#include <gtest/gtest.h>

#include <string>

#include "loader/arm64/linux/loader.h"
#include "tests/support/machine.h"

namespace kernel_test {

/* Nothing of any kernel is recorded and no hooks are installed. */
inline void expect_no_kernel_recorded()
{
	EXPECT_EQ(loader_state.kernel_loaded, 0);
	EXPECT_EQ(loader_state.kernel_pages, 0u);
	EXPECT_EQ(loader_state.cmdline_buffer, nullptr);
	EXPECT_EQ(loader_state.initrd_start, 0u);
	EXPECT_FALSE(bootsim::hooks_installed());
}

/* The kernel loader showed exactly this text. */
inline bool debug_shows(const std::string &text)
{
	for (const auto &t : test_support::debug_texts(LINUX_SOURCE))
		if (t == text)
			return true;
	return false;
}

class module_machine : public test_support::machine {
protected:
	void forget() override { loader_state = loader_state_record{}; }
};

}

#endif
