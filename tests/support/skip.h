// SPDX-License-Identifier: MIT
/* Tests that need root, a tool or a machine feature skip, saying why, where
 * they can't have it. */
#ifndef TESTS_SUPPORT_SKIP_H
#define TESTS_SUPPORT_SKIP_H

#include <gtest/gtest.h>

/* Skips the running test unless cond holds; reason is streamed into the
 * skip message, so it may be a chain: "cannot be had: " << out. */
#define SKIP_UNLESS(cond, reason)              \
	do {                                   \
		if (!(cond))                   \
			GTEST_SKIP() << reason; \
	} while (0)

#endif
