// SPDX-License-Identifier: MIT
/* A fresh simulated machine for each test, stopped afterwards. */
#ifndef TESTS_BOOTSIM_FIXTURE_H
#define TESTS_BOOTSIM_FIXTURE_H

#include <gtest/gtest.h>

#include "host/bootsim/bootsim.h"
#include "tests/support/files.h"

using test_support::has_line;

class machine_test : public ::testing::Test {
protected:
	bootsim::machine_config config;

	void SetUp() override
	{
		config.ram_size = 64ULL << 20;
		start();
	}
	void TearDown() override { bootsim::machine_stop(); }

	void start()
	{
		std::string error;
		ASSERT_TRUE(bootsim::machine_start(config, &error)) << error;
	}
};

#endif
