// SPDX-License-Identifier: MIT
#include "tests/support/faults.h"

#include "host/bootsim/bootsim.h"

namespace test_support {

// Builds fault specs such as "file_read:2:error", hands them to bootsim with a refusal turned into
// a failed assertion, and snapshots the call counters by operation name.
std::string fault(const std::string &op, uint64_t n, const std::string &how)
{
	return op + ":" + std::to_string(n) + (how.empty() ? "" : ":" + how);
}

::testing::AssertionResult add_fault(const std::string &spec)
{
	std::string error;
	if (!bootsim::fail_add(spec, &error))
		return ::testing::AssertionFailure() << spec << ": " << error;
	return ::testing::AssertionSuccess();
}

call_counts count_calls()
{
	call_counts counts;
	for (const auto &op : bootsim::fail_operations())
		counts[op] = bootsim::call_count(op);
	return counts;
}

}
