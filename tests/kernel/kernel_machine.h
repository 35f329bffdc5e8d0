/* A simulated machine with the module linked in, for reading loader_state. */
#ifndef TESTS_KERNEL_KERNEL_MACHINE_H
#define TESTS_KERNEL_KERNEL_MACHINE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/bootsim/bootsim.h"
#include "loader/arm64/linux/loader.h"
#include "tools/kernel_image.h"

namespace kernel_test {

/* A fresh directory under the test's temporary directory. */
std::string scratch_dir();
std::string write_file(const std::string &dir, const std::string &name,
		       const std::vector<uint8_t> &bytes);
std::string write_kernel(const std::string &dir, const std::string &name,
			 fixture::image_kind kind, uint64_t size);

/* Texts of the debug lines shown, without their "SOURCE:LINE: " prefix, from
 * the given source only. */
std::vector<std::string> debug_texts(const std::string &source);
bool debug_shows(const std::string &text);

/* The host holds an allocation of exactly these pages at address. */
bool has_allocation(uint64_t address, uint64_t pages);

/* Every count of what is live is back to zero and nothing is reported left. */
void expect_nothing_left();

class kernel_machine : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	/* Restarts the machine with another configuration. */
	void restart(const bootsim::machine_config &config);
	void stop();

	std::string dir;
	bool running = false;
};

}

#endif
