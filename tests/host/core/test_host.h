// SPDX-License-Identifier: MIT
/* A host for the core alone: it records what the core prints and misuses,
 * counts and checks the core's own memory, fails chosen operations and
 * allocations, and keeps a clock the test moves. */
#ifndef TESTS_CORE_TEST_HOST_H
#define TESTS_CORE_TEST_HOST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/core/core.h"
#include "host/core/entries.h"

namespace core_test {

struct host_state {
	std::string out;
	std::string err;
	std::vector<std::string> debug;		/* one entry per port_output call */
	std::vector<std::string> misuse;
	std::map<std::string, uint64_t> calls;	/* port_fault calls by operation */
	std::map<std::string, uint64_t> fail;	/* operation -> the call (from 1) that fails */
	uint64_t alloc_fail_from = 0;		/* allocations from this one on fail (0: none) */
	uint64_t allocs = 0;
	std::set<void *> live;
	uint64_t bad_frees = 0;
	uint64_t ticks = 0;
	uint64_t tick_step = 0;			/* added after each reading */
	uint64_t frequency = 1000000;
	unsigned boots = 0;

	/* The boot volume of the entries: files by path, directories that
	 * exist without files, loader variables with their flags. */
	std::map<std::string, std::string> files;
	std::set<std::string> dirs;
	std::vector<std::string> renames;	/* "DIR FROM TO", as done */
	std::map<std::string, std::pair<std::string, uint32_t>> variables;
	std::string tree;			/* handed to port_dt_replace; "" after null */
	bool kernel_takes_over = false;		/* port_kernel_running's answer */
	unsigned open_files = 0;
};

host_state &host();

/* Every test starts from a reset core and host and ends with the core
 * having given back all its memory. */
class core : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	/* Runs a line as a host runs one, the place named where. */
	int line(const std::string &text, const char *where = nullptr);
};

}

#endif
