// SPDX-License-Identifier: MIT
/* Variables by the thousand: each found by name, listed in the order first
 * set whatever was removed or changed between, and a set that runs out of
 * memory at any step changes nothing. */
#include "tests/host/core/test_host.h"

namespace {

using core_test::core;
using core_test::host;

std::string name_of(unsigned i)
{
	return "v" + std::to_string(i);
}

TEST_F(core, many_variables_are_found_and_listed_in_the_order_first_set)
{
	const unsigned count = 5000;
	for (unsigned i = 0; i < count; i++)
		ASSERT_EQ(core_set(name_of(i).c_str(), std::to_string(i).c_str()), 0);
	/* Every third removed, every fifth changed, some set again: those go last. */
	std::string expected;
	for (unsigned i = 0; i < count; i++) {
		if (i % 3 == 0) {
			ASSERT_EQ(core_set(name_of(i).c_str(), ""), 0);
		} else if (i % 5 == 0) {
			ASSERT_EQ(line("set " + name_of(i) + "=changed"), 0);
		}
	}
	for (unsigned i = 0; i < count; i++)
		if (i % 3)
			expected += name_of(i) + "=" + (i % 5 == 0 ? "changed" : std::to_string(i)) + "\n";
	for (unsigned i = 0; i < count; i += 300) {
		ASSERT_EQ(core_set(name_of(i).c_str(), "again"), 0);
		expected += name_of(i) + "=again\n";
	}
	for (unsigned i = 0; i < count; i++) {
		const char *value = core_get(name_of(i).c_str());
		if (i % 300 == 0) {
			EXPECT_STREQ(value, "again") << i;
		} else if (i % 3 == 0) {
			EXPECT_EQ(value, nullptr) << i;
		} else {
			EXPECT_STREQ(value, i % 5 == 0 ? "changed" : std::to_string(i).c_str()) << i;
		}
	}
	EXPECT_EQ(core_get("v"), nullptr);
	EXPECT_EQ(core_get(name_of(count).c_str()), nullptr);
	EXPECT_EQ(line("set"), 0);
	EXPECT_EQ(host().out, expected);
}

/* Each allocation of a set in turn fails, the table's growth among them
 * (the ninth name, the seventeenth): the name is then not set and the
 * others keep their values. */
TEST_F(core, a_set_that_runs_out_of_memory_sets_nothing)
{
	for (unsigned existing : {0u, 8u, 16u}) {
		for (uint64_t nth = 1;; nth++) {
			core_reset();
			for (unsigned i = 0; i < existing; i++)
				ASSERT_EQ(core_set(name_of(i).c_str(), "x"), 0);
			host().alloc_fail_from = host().allocs + nth;
			int result = line("set new=1");
			host().alloc_fail_from = 0;
			for (unsigned i = 0; i < existing; i++)
				ASSERT_STREQ(core_get(name_of(i).c_str()), "x") << existing << " " << nth;
			if (result == 0) {
				EXPECT_STREQ(core_get("new"), "1");
				EXPECT_GT(nth, 2u) << "the value and the record are two allocations";
				break;
			}
			EXPECT_EQ(result, ERR_OUT_OF_MEMORY) << nth;
			EXPECT_STREQ(core_error_message(), "out of memory");
			EXPECT_EQ(core_get("new"), nullptr) << existing << " " << nth;
		}
	}
}

}
