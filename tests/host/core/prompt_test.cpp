// SPDX-License-Identifier: MIT
/* The prompt on a console of the test's own: the firmware's scan codes, the
 * history's bounds and memory, the ways a prompt ends. The keys of a
 * terminal are typed through bootsim on a pseudo-terminal
 * (tests/host/bootsim/prompt_pty.py). */
#include <algorithm>
#include <deque>
#include <string>

#include "host/core/console.h"
#include "tests/host/core/test_host.h"

using core_test::core;
using core_test::host;

namespace {

std::deque<core_key> keys;
unsigned begins, dones;
std::string events;		/* B keys_begin, D keys_done, k a key read, R a line ran */
bool kernel_took_over;
int waits_timed_out;

core_key read_key(uint32_t timeout_ms)
{
	if (keys.empty())
		return core_key{CORE_KEY_CLOSED, 0};
	core_key key = keys.front();
	keys.pop_front();
	events += 'k';
	if (key.kind == CORE_KEY_NONE && timeout_ms == CORE_WAIT_FOREVER)
		ADD_FAILURE() << "a wait without end came back without a key";
	if (key.kind == CORE_KEY_NONE)
		waits_timed_out++;
	return key;
}

void begin() { begins++; events += 'B'; }
void done() { dones++; events += 'D'; }
bool machine_ours() { return !kernel_took_over; }

const core_console console = {begin, read_key, done, machine_ours};

void type(const std::string &text)
{
	for (unsigned char c : text)
		keys.push_back(core_key{CORE_KEY_BYTE, c});
}

void press(core_key_kind kind)
{
	keys.push_back(core_key{kind, 0});
}

class prompt : public core {
protected:
	void SetUp() override
	{
		core::SetUp();
		keys.clear();
		begins = dones = 0;
		events.clear();
		kernel_took_over = false;
		waits_timed_out = 0;
		host().tick_step = 1000;	/* a millisecond a reading */
		core_console_set(&console);
	}
};

TEST_F(prompt, firmware_scan_codes_edit_the_line)
{
	type("set x=ac");
	press(CORE_KEY_LEFT);
	type("b");
	press(CORE_KEY_HOME);
	press(CORE_KEY_DELETE);
	type("s");
	press(CORE_KEY_END);
	press(CORE_KEY_RIGHT);		/* at the end: a bell */
	press(CORE_KEY_OTHER);		/* a function key: a bell */
	type("d\r");
	press(CORE_KEY_UP);
	type("\x1b");
	press(CORE_KEY_NONE);		/* a lone Escape: a bell */
	type("\x7f" "e\r");
	EXPECT_EQ(line("prompt 0"), 0);
	EXPECT_STREQ(core_get("x"), "abce");
	/* Right and the function key ring once, within 100 ms; Escape on the
	 * next line rings again. */
	EXPECT_EQ(std::count(host().out.begin(), host().out.end(), '\a'), 2);
	/* Once for the prompt, then before each of the three lines read. */
	EXPECT_EQ(begins, 4u);
	EXPECT_EQ(dones, 1u);
}

TEST_F(prompt, bells_ring_again_after_a_tenth_of_a_second)
{
	host().tick_step = 200000;
	type("\x7f\x7f\x7f\r");
	EXPECT_EQ(line("prompt 0"), 0);
	EXPECT_EQ(std::count(host().out.begin(), host().out.end(), '\a'), 3);
}

TEST_F(prompt, history_keeps_the_newest_lines_and_gives_them_back)
{
	for (int i = 0; i < CORE_HISTORY_MAX + 8; i++)
		type("set x=" + std::to_string(i) + "\r");
	type("set x=again\r");
	type("set x=again\r");		/* the newest once */
	for (int i = 0; i < CORE_HISTORY_MAX; i++)
		press(CORE_KEY_UP);
	type("\r");
	EXPECT_EQ(line("prompt 0"), 0);
	/* 32 kept: "again" once and 31 numbered lines, the oldest of them 9. */
	EXPECT_STREQ(core_get("x"), "9");
	EXPECT_EQ(std::count(host().out.begin(), host().out.end(), '\a'), 0);
	/* TearDown's reset must give every kept line back. */
}

TEST_F(prompt, a_wait_without_a_key_goes_on)
{
	for (int i = 0; i < 10; i++)
		press(CORE_KEY_NONE);
	host().tick_step = 1000000;	/* a second a reading */
	type("set x=never\r");
	EXPECT_EQ(line("prompt 3"), 0);
	EXPECT_EQ(core_get("x"), nullptr);
	EXPECT_EQ(host().out, "linuxload: press any key within 3 s for the console prompt\n");
	EXPECT_EQ(dones, 1u);
}

TEST_F(prompt, the_opening_key_takes_what_comes_with_it)
{
	press(CORE_KEY_NONE);
	type("\x1b[A");
	press(CORE_KEY_NONE);		/* the opening key is over */
	type("set x=1\r");
	EXPECT_EQ(line("prompt 5"), 0);
	EXPECT_STREQ(core_get("x"), "1");
	EXPECT_EQ(waits_timed_out, 2);
}

/* The firmware host switches its watchdog off in keys_begin and on again in
 * keys_done, and a line run at the prompt may arm it afresh (a long load):
 * the console is the prompt's from the opening key until the prompt closes,
 * and is taken again before each line is read. */
TEST_F(prompt, the_console_is_taken_before_every_line_until_the_prompt_closes)
{
	command_add("work", [](host_command *, int, char **) { events += 'R'; return 0; }, nullptr, "", 0);
	press(CORE_KEY_NONE);
	type("x");			/* the opening key */
	press(CORE_KEY_NONE);
	type("work\rwork\r\x04");
	EXPECT_EQ(line("prompt 5"), 0);
	EXPECT_EQ(events.find('D'), events.size() - 1) << events;
	for (size_t ran = events.find('R'); ran != std::string::npos; ran = events.find('R', ran + 1))
		EXPECT_LT(events.find('B', ran), events.find('k', ran)) << events;
	EXPECT_EQ(std::count(events.begin(), events.end(), 'R'), 2) << events;
}

TEST_F(prompt, a_kernel_that_takes_over_ends_the_prompt)
{
	command_add("takeover", [](host_command *, int, char **) { kernel_took_over = true; return 0; },
		    nullptr, "", 0);
	type("takeover\rset x=never\r");
	EXPECT_EQ(line("prompt 0"), 0);
	EXPECT_EQ(core_get("x"), nullptr);
	EXPECT_EQ(dones, 1u);
}

TEST_F(prompt, a_closed_console_ends_the_prompt_and_lines_are_numbered_across_prompts)
{
	type("nothing\r");
	EXPECT_EQ(line("prompt 0"), 0);
	type("\x04");		/* Ctrl-D */
	EXPECT_EQ(line("prompt 0"), 0);
	type("nothing\r");
	EXPECT_EQ(line("prompt 0"), 0);
	EXPECT_EQ(host().err, "console:1: error: can't find command 'nothing'\n"
			      "console:2: error: can't find command 'nothing'\n");
	EXPECT_EQ(dones, 3u);
}

TEST_F(prompt, no_console_no_output)
{
	core_console_set(nullptr);
	EXPECT_EQ(line("prompt 5"), 0);
	EXPECT_EQ(line("prompt 0"), 0);
	EXPECT_EQ(host().out, "");
	EXPECT_EQ(begins, 0u);
}

TEST_F(prompt, the_module_cannot_take_the_built_ins_names)
{
	EXPECT_EQ(command_add("prompt", [](host_command *, int, char **) { return 0; }, nullptr, "", 0), nullptr);
	EXPECT_EQ(command_add("continue", [](host_command *, int, char **) { return 0; }, nullptr, "", 0), nullptr);
}

}
