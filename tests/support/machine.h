/* A simulated machine with the module linked into the test, so that tests
 * can read loader_state and call the module's pieces directly, and the
 * helpers that look at what the host saw. */
#ifndef TESTS_SUPPORT_MACHINE_H
#define TESTS_SUPPORT_MACHINE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/bootsim/bootsim.h"
#include "loader/arm64/linux/loader.h"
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
/* The kernel loader showed exactly this text. */
bool debug_shows(const std::string &text);
/* Whole debug lines that hold part. */
std::vector<std::string> debug_lines_with(const std::string &part);

/* The host holds an allocation of exactly these pages at address. */
bool has_allocation(uint64_t address, uint64_t pages);
/* Pages of the live allocation at address, 0 when there is none. */
uint64_t pages_at(uint64_t address);

/* Every count of what is live is back to zero and nothing is reported left. */
void expect_nothing_left();
/* Nothing of any kernel is recorded and no hooks are installed. */
void expect_no_kernel_recorded();

/* The machine is started with setup_config and the module attached in SetUp.
 * stop() clears the faults and, unless a kernel took the machine over, drops
 * the hooks and checks that nothing is left; then it closes the module,
 * checks again, stops the machine and forgets loader_state. */
class machine : public ::testing::Test {
protected:
	void SetUp() override { start(setup_config); }
	void TearDown() override { stop(); }

	/* Stops a running machine first. */
	void start(const bootsim::machine_config &config);
	void stop();

	bootsim::machine_config setup_config;
	scratch_dir dir;
	bool running = false;
};

}

#endif
