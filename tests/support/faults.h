// SPDX-License-Identifier: MIT
/* Faults for the simulated machine's host calls: the list as bootsim reads
 * it, and the calls counted, so that a sweep can fail each call in turn. */
#ifndef TESTS_SUPPORT_FAULTS_H
#define TESTS_SUPPORT_FAULTS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace test_support {

/* "OP:N" or, with a way, "OP:N:HOW": the Nth call of op from machine start. */
std::string fault(const std::string &op, uint64_t n, const std::string &how = "");
/* Adds a fault of that form to the running machine. */
::testing::AssertionResult add_fault(const std::string &spec);

/* Calls made so far of every operation that can be failed, by name. */
using call_counts = std::map<std::string, uint64_t>;
call_counts count_calls();

}

#endif
