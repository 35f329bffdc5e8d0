// SPDX-License-Identifier: MIT
/* The prompt's history alone (host/core/history.cpp): which lines it keeps,
 * in which order, in whose memory. */
#include <string>
#include <vector>

#include "host/core/console.h"
#include "host/core/internal.h"
#include "tests/host/core/test_host.h"

using namespace core_test;

namespace {

// Checks the history through two helpers: add passes a line as pointer and length, and kept copies
// everything back from index 0, the oldest line, to the newest. The calls share one history, so
// each table case resets it first.
std::vector<std::string> kept()
{
	std::vector<std::string> out;
	for (unsigned i = 0; i < core_history_count(); i++) {
		size_t length;
		const char *line = core_history_line(i, &length);
		out.emplace_back(line, length);
	}
	return out;
}

void add(const std::string &line)
{
	core_history_add(line.data(), line.size());
}

}

TEST_F(core, history_keeps_the_newest_lines_oldest_first_and_the_newest_once)
{
	// In the first row a repeated "a" is dropped only when it follows itself; after "b" it is kept
	// again.
	const struct {
		std::vector<std::string> added;
		std::vector<std::string> kept;
	} cases[] = {
		{{"a", "a", "b", "a", "a"}, {"a", "b", "a"}},
		{{"", "x", ""}, {"x"}},
		{{std::string(CORE_LINE_MAX + 1, 'y'), std::string(CORE_LINE_MAX, 'z')}, {std::string(CORE_LINE_MAX, 'z')}},
		{{std::string("a\0b", 3), std::string("a\0c", 3)}, {std::string("a\0b", 3), std::string("a\0c", 3)}},
	};
	for (const auto &c : cases) {
		core_history_reset();
		for (const auto &line : c.added)
			add(line);
		EXPECT_EQ(kept(), c.kept);
	}
}

TEST_F(core, history_drops_the_oldest_past_its_bound_and_gives_its_memory_back)
{
	std::vector<std::string> want;
	for (int i = 0; i < CORE_HISTORY_MAX + 5; i++) {
		add("line " + std::to_string(i));
		if (i >= 5)
			want.push_back("line " + std::to_string(i));
	}
	EXPECT_EQ(kept(), want);
	EXPECT_EQ(host().live.size(), size_t(CORE_HISTORY_MAX));
	/* A line that cannot be copied is not kept; the others stay. */
	host().alloc_fail_from = host().allocs + 1;
	// The history is full here, so the oldest line must not be dropped before the copy has
	// succeeded.
	add("lost");
	EXPECT_EQ(kept(), want);
	core_history_reset();
	EXPECT_TRUE(kept().empty());
	EXPECT_TRUE(host().live.empty());
}
