// SPDX-License-Identifier: MIT
/* Handlers and hooks that call back into the core while it runs them. */
#include "tests/host/core/test_host.h"

namespace {

using core_test::core;
using core_test::host;

std::vector<std::string> events;

int unload_b()
{
	events.push_back("unload b");
	return 0;
}

int unload_c()
{
	events.push_back("unload c");
	return 0;
}

int boot_nothing()
{
	return 0;
}

/* The old kernel's unload hook installs hooks of its own while new ones
 * are being set: each pair that was ever installed is unloaded once. */
int unload_a_sets_b()
{
	events.push_back("unload a");
	boot_hooks_set(boot_nothing, unload_b, 0);
	return 0;
}

TEST_F(core, hooks_set_from_an_unload_hook_during_a_replacement_are_unloaded)
{
	events.clear();
	boot_hooks_set(boot_nothing, unload_a_sets_b, 0);
	boot_hooks_set(boot_nothing, unload_c, 0);
	EXPECT_EQ(events, (std::vector<std::string>{"unload a", "unload b"}));
	boot_hooks_clear();
	EXPECT_EQ(events, (std::vector<std::string>{"unload a", "unload b", "unload c"}));
	EXPECT_FALSE(core_hooks_installed());
}

/* A command that drops the hooks, a boot hook that drops its own hooks and
 * returns: the next line runs with nothing installed. */
int clear_command(host_command *, int, char **)
{
	boot_hooks_clear();
	return 0;
}

int boot_drops_itself()
{
	events.push_back("boot");
	boot_hooks_clear();
	return error_raise(ERR_BAD_IMAGE, "cannot load image");
}

TEST_F(core, handlers_and_boot_hooks_may_drop_the_hooks_they_run_under)
{
	events.clear();
	command_add("drop", clear_command, nullptr, "", 0);
	boot_hooks_set(boot_nothing, unload_b, 0);
	EXPECT_EQ(line("drop"), 0);
	EXPECT_EQ(events, std::vector<std::string>{"unload b"});
	EXPECT_FALSE(core_hooks_installed());

	boot_hooks_set(boot_drops_itself, unload_c, 0);
	EXPECT_EQ(line("boot", "x:1"), ERR_BAD_IMAGE);
	EXPECT_EQ(events, (std::vector<std::string>{"unload b", "boot", "unload c"}));
	EXPECT_EQ(host().err, "x:1: error: cannot load image\n");
	EXPECT_EQ(line("boot"), ERR_NO_KERNEL);
	EXPECT_TRUE(host().misuse.empty());
}

/* help with many commands and long descriptions prints each one whole. */
int nothing(host_command *, int, char **)
{
	return 0;
}

TEST_F(core, help_lists_every_one_of_many_commands_whole)
{
	const std::string description(3000, 'd');
	for (int i = 0; i < 2000; i++)
		ASSERT_NE(command_add(("c" + std::to_string(i)).c_str(), nothing, nullptr,
				      (description + std::to_string(i)).c_str(), 0),
			  nullptr);
	EXPECT_EQ(line("help"), 0);
	std::string expected;
	for (int i = 0; i < 2000; i++)
		expected += "c" + std::to_string(i) + "  " + description + std::to_string(i) + "\n";
	EXPECT_EQ(host().out.substr(0, expected.size()), expected);
	EXPECT_EQ(host().out.rfind("set  ", std::string::npos), host().out.size() -
		  std::string("set  Set variables: set NAME=VALUE...; alone, list them.\n").size());
}

/* Names and values that are formats, huge or binary stay text. */
TEST_F(core, set_keeps_hostile_values_as_text_and_refuses_hostile_names)
{
	const std::string huge(1 << 20, 'v');
	EXPECT_EQ(core_set("v", huge.c_str()), 0);
	EXPECT_EQ(line("set f=%s%n%p%x"), 0);
	EXPECT_STREQ(core_get("f"), "%s%n%p%x");
	EXPECT_EQ(line("set '%s%n=1'"), ERR_BAD_ARGUMENT);
	EXPECT_STREQ(core_error_message(), "invalid variable name in '%s%n=1'");
	EXPECT_EQ(line("set 'a\x01=1'"), ERR_BAD_ARGUMENT);
	EXPECT_EQ(line("set a=\xff\xfe"), 0);
	EXPECT_STREQ(core_get("a"), "\xff\xfe");
	host().out.clear();
	EXPECT_EQ(line("set"), 0);
	EXPECT_EQ(host().out, "v=" + huge + "\nf=%s%n%p%x\na=\xff\xfe\n");
}

}
