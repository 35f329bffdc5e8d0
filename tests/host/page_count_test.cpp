// SPDX-License-Identifier: MIT
/* host_page_count: whole pages, rounded up, and no wrap at the top. */
#include <gtest/gtest.h>

#include "host/host.h"

TEST(page_count, rounds_up_to_whole_pages_without_wrapping)
{
	const struct {
		uint64_t bytes, pages;
	} cases[] = {
		{0, 0}, {1, 1}, {4095, 1}, {4096, 1}, {4097, 2}, {3 * 4096 + 1, 4},
		{UINT64_MAX - 4095, (1ULL << 52) - 1}, {UINT64_MAX, 1ULL << 52},
	};
	for (const auto &c : cases)
		EXPECT_EQ(host_page_count(c.bytes), c.pages) << c.bytes << " bytes";
}
