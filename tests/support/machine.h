// SPDX-License-Identifier: MIT
/* A simulated machine with the module attached through its host entries,
 * and the helpers that look at what the host saw. What the module records
 * itself is for the folders that test it to look at. */
#ifndef TESTS_SUPPORT_MACHINE_H
#define TESTS_SUPPORT_MACHINE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/bootsim/bootsim.h"
#include "host/host.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tools/kernel_image.h"

namespace test_support {

/* Runs a command as typed, without printing its error. */
int run(const std::vector<std::string> &words);

/* A fixture kernel of that kind and size written as dir/name; returns its path. */
std::string write_kernel(const scratch_dir &dir, const std::string &name, fixture::image_kind kind,
			 uint64_t size);

/* Texts of the debug lines shown, without their "SOURCE:LINE: " prefix, from
 * the given source only. */
std::vector<std::string> debug_texts(const std::string &source);
/* Whole debug lines that hold part. */
std::vector<std::string> debug_lines_with(const std::string &part);

/* The host holds an allocation of exactly these pages at address. */
bool has_allocation(uint64_t address, uint64_t pages);
/* Pages of the live allocation at address, 0 when there is none. */
uint64_t pages_at(uint64_t address);

/* The bytes a started kernel found in its initrd range. */
std::string initrd_bytes(const bootsim::kernel_record &kernel);

/* Every count of what is live is back to zero and nothing is reported left. */
void expect_nothing_left();

/* The machine is started with setup_config and the module attached in SetUp.
 * stop() has the test give back what it holds, clears the faults and, unless
 * a kernel took the machine over, drops the hooks and checks that nothing is
 * left; then it closes the module, checks again, stops the machine and has
 * the test forget what it kept of it. */
class machine : public ::testing::Test {
protected:
	void SetUp() override { restart(setup_config); }
	void TearDown() override { stop(); }

	/* Stops a running machine first. */
	void restart(const bootsim::machine_config &config);
	void restart() { restart(setup_config); }
	void stop();

	/* What the test took from the machine itself, given back before stop()
	 * looks for leftovers. */
	virtual void give_back() {}
	/* What outlives a stopped machine, such as the module's own record. */
	virtual void forget() {}

	bootsim::machine_config setup_config;
	scratch_dir dir;
	bool running = false;
};

}

#endif
