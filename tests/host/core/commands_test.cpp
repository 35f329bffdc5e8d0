// SPDX-License-Identifier: MIT
/* The command registry and runner, the built-ins, boot hooks, module holds
 * and the measurement log. */
#include "tests/host/core/test_host.h"
#include "tests/host/core/commands.h"
#include "tests/support/files.h"

namespace {

using namespace test_commands;
using core_test::core;
using core_test::host;

// Leaves current_error set while returning 0, so the runner has two answers to choose from.
int raised_then_success(host_command *, int, char **)
{
	error_raise(ERR_FILE_READ, "short read");
	return 0;
}

// The reverse case: a nonzero result with current_error left at 0, so there is no message to go
// with the code.
int code_without_message(host_command *, int, char **)
{
	return 7;
}

// Set by the test from command_add and nulled by remove_itself, so null after the run shows that
// the command's body was reached.
host_command *self_removing;

// Drops its own registration while the runner is still inside the call, so the runner cannot count
// on cmd being registered when this returns.
int remove_itself(host_command *cmd, int, char **)
{
	command_remove(cmd);
	self_removing = nullptr;
	return 0;
}

// Walks the registry from its head through next, so the vector has the registry's own order. With
// nothing registered the head is null and the vector stays empty.
std::vector<std::string> names()
{
	std::vector<std::string> list;
	for (const host_command *c = core_commands(); c; c = c->next)
		list.push_back(c->name);
	return list;
}

TEST_F(core, commands_run_with_their_words_and_names_are_unique)
{
	echo_calls = 0;
	host_command *echo = command_add("echo", echo_command, nullptr, "Echo.", 0);
	ASSERT_NE(echo, nullptr);
	// A taken name is refused with null and an error, and the first registration stays usable. It
	// is not counted as misuse: the misuse list further down has one entry, from command_remove.
	EXPECT_EQ(command_add("echo", echo_command, nullptr, "Again.", 0), nullptr);
	EXPECT_EQ(current_error, ERR_BAD_ARGUMENT);
	EXPECT_STREQ(core_error_message(), "command 'echo' is already registered");
	// The built-ins' names are taken as well, although core_commands() does not list them.
	for (const char *builtin : {"boot", "continue", "help", "prompt", "set"})
		EXPECT_EQ(command_add(builtin, echo_command, nullptr, "Built-in.", 0), nullptr) << builtin;
	// The quotes hold "a b" together as one word, and the command's own name is not part of argv.
	EXPECT_EQ(line("echo 'a b' c"), 0);
	EXPECT_EQ(echo_args, (std::vector<std::string>{"a b", "c"}));
	EXPECT_EQ(names(), std::vector<std::string>{"echo"});
	command_remove(echo);
	EXPECT_EQ(core_commands(), nullptr);
	// The pointer is stale by now. The core has to notice that it is no longer registered and
	// report misuse.
	command_remove(echo);
	ASSERT_EQ(host().misuse.size(), 1u);
	// The text goes on with the pointer, which can differ from run to run, so the check covers the
	// start alone: rfind with position 0 can match nowhere but at the front.
	EXPECT_EQ(host().misuse[0].rfind("command_remove(0x", 0), 0u) << host().misuse[0];
	EXPECT_EQ(line("echo x"), ERR_UNKNOWN_COMMAND);
	EXPECT_STREQ(core_error_message(), "can't find command 'echo'");
	EXPECT_EQ(echo_calls, 1);
}

TEST_F(core, the_registry_keeps_order_and_copies_of_what_was_registered)
{
	// Both strings are overwritten after registration with text of the same length (5 and 11
	// characters), so a registry that kept the pointers would show the new text in the checks
	// below.
	std::string name = "linux", description = "Load Linux.";
	host_command *a = command_add(name.c_str(), echo_command, nullptr, description.c_str(), 0);
	host_command *b = command_add("initrd", echo_command, "summary", nullptr, 5);
	host_command *c = command_add("third", echo_command, nullptr, "", 0);
	name.assign("xxxxx");
	description.assign("overwritten");
	EXPECT_EQ(names(), (std::vector<std::string>{"linux", "initrd", "third"}));
	EXPECT_STREQ(a->description, "Load Linux.");
	EXPECT_STREQ(b->summary, "summary");
	// A null description is stored as an empty string, so code that prints it needs no null check.
	EXPECT_STREQ(b->description, "");
	EXPECT_EQ(b->priority, 5);
	// Removing the middle one of three has to join its neighbours and keep their order.
	command_remove(b);
	EXPECT_EQ(names(), (std::vector<std::string>{"linux", "third"}));
	command_remove(a);
	command_remove(c);
	EXPECT_TRUE(host().misuse.empty());
}

TEST_F(core, a_refused_registration_takes_nothing)
{
	// The number picks the call to fail, counting from 1: the first command_add passes and the
	// second is refused.
	host().fail["command_add"] = 2;
	EXPECT_NE(command_add("one", echo_command, nullptr, "", 0), nullptr);
	EXPECT_EQ(command_add("two", echo_command, nullptr, "", 0), nullptr);
	EXPECT_EQ(current_error, ERR_OUT_OF_MEMORY);
	EXPECT_EQ(host().calls["command_add"], 2u);
	// One past the allocations made so far, so the very next one fails. Setting it to 0 switches
	// the failure off.
	host().alloc_fail_from = host().allocs + 1;
	EXPECT_EQ(command_add("three", echo_command, nullptr, "", 0), nullptr);
	EXPECT_EQ(current_error, ERR_OUT_OF_MEMORY);
	host().alloc_fail_from = 0;
	// A null name, an empty name and a null function are the caller's mistakes, so they add three
	// misuse reports; the two failures for lack of memory add none.
	EXPECT_EQ(command_add(nullptr, echo_command, nullptr, "", 0), nullptr);
	EXPECT_EQ(command_add("", echo_command, nullptr, "", 0), nullptr);
	EXPECT_EQ(command_add("none", nullptr, nullptr, "", 0), nullptr);
	EXPECT_EQ(current_error, ERR_BAD_ARGUMENT);
	EXPECT_EQ(host().misuse.size(), 3u);
	EXPECT_EQ(names(), std::vector<std::string>{"one"});
}

TEST_F(core, a_command_may_remove_itself)
{
	self_removing = command_add("once", remove_itself, nullptr, "", 0);
	EXPECT_EQ(line("once"), 0);
	EXPECT_EQ(self_removing, nullptr);
	EXPECT_EQ(line("once"), ERR_UNKNOWN_COMMAND);
}

TEST_F(core, a_failing_line_prints_its_error_and_the_error_is_reset_before_the_next)
{
	command_add("bad", failing_command, nullptr, "Fails.", 0);
	command_add("pending", error_left_pending, nullptr, "Returns the pending error.", 0);
	command_add("raised", raised_then_success, nullptr, "", 0);
	command_add("seven", code_without_message, nullptr, "", 0);
	EXPECT_EQ(line("bad"), ERR_BAD_IMAGE);
	EXPECT_EQ(host().err, "error: invalid magic number\n");
	// The second argument of line() is the place that goes in front of the message. host().err
	// keeps growing, so the expected text holds the output of both lines.
	EXPECT_EQ(line("bad", "boot.cfg:3"), ERR_BAD_IMAGE);
	EXPECT_EQ(host().err, "error: invalid magic number\nboot.cfg:3: error: invalid magic number\n");
	/* current_error starts at 0 for every command. */
	EXPECT_EQ(line("pending"), 0);
	EXPECT_EQ(line("  # only a comment"), 0);
	EXPECT_EQ(line(""), 0);
	/* An error left pending fails the command that returned 0. */
	EXPECT_EQ(line("raised"), ERR_FILE_READ);
	// With no error raised the runner makes a message from the number, and current_error stays 0.
	EXPECT_EQ(line("seven", "-c 2"), 7);
	EXPECT_STREQ(core_error_message(), "command failed with code 7");
	EXPECT_EQ(current_error, 0);
	host().err.clear();
	// The open quote fails the line while it is split into words, so bad does not run: it would
	// have given ERR_BAD_IMAGE.
	EXPECT_EQ(line("bad \"open", "-c 1"), ERR_BAD_SYNTAX);
	EXPECT_EQ(current_error, ERR_BAD_SYNTAX);
	EXPECT_EQ(host().err, "-c 1: error: unterminated double quote\n");
}

TEST_F(core, run_words_takes_words_as_given)
{
	echo_calls = 0;
	command_add("echo", echo_command, nullptr, "", 0);
	// The first word picks the command and the rest are handed on. The quotes survive because
	// nothing splits the words again, where line() would have removed them.
	test_support::arg_vector words({"echo", "'not split'"});
	EXPECT_EQ(core_run_words(words.argc(), words.argv()), 0);
	EXPECT_EQ(echo_args, std::vector<std::string>{"'not split'"});
	// No words means no command: the result is 0 and the count shows that echo did not run again.
	EXPECT_EQ(core_run_words(0, words.argv()), 0);
	EXPECT_EQ(echo_calls, 1);
}

TEST_F(core, help_lists_the_commands_then_the_built_ins)
{
	command_add("linux", echo_command, nullptr, "Load Linux.", 0);
	command_add("initrd", echo_command, nullptr, "Load initrd.", 0);
	EXPECT_EQ(line("help"), 0);
	// Registered commands come in the order they were added, the built-ins by name. The match ends
	// right after "set  ", so the description of set can change without breaking this check.
	EXPECT_EQ(host().out.rfind("linux  Load Linux.\ninitrd  Load initrd.\nboot  Boot the loaded kernel.\n"
				   "continue  Leave the console prompt: the script goes on.\n"
				   "help  List the commands.\nprompt  Wait SECONDS for a key that opens the console "
				   "prompt: prompt SECONDS.\nset  ", 0), 0u) << host().out;
}

// The hooks are plain functions without a context argument, so they count in globals. These
// outlive a test, and each test that reads them sets them to 0 first.
int unload_runs;
int boot_runs;

int count_unload()
{
	unload_runs++;
	return 0;
}

// Counts and then fails, so one boot shows both that the hook ran and that its error becomes the
// result of the boot.
int count_boot()
{
	boot_runs++;
	return error_raise(ERR_BAD_IMAGE, "cannot load image");
}

int boot_ok()
{
	return 0;
}

TEST_F(core, hooks_clear_runs_the_unload_hook_once_and_set_replaces_through_it)
{
	unload_runs = boot_runs = 0;
	// Without hooks the boot stops before it reaches the host, so host().boots stays 0.
	EXPECT_EQ(line("boot"), ERR_NO_KERNEL);
	EXPECT_STREQ(core_error_message(), "you need to load the kernel first");
	EXPECT_EQ(host().boots, 0u);

	boot_hooks_set(count_boot, count_unload, 0);
	EXPECT_TRUE(core_hooks_installed());
	EXPECT_EQ(line("boot"), ERR_BAD_IMAGE);
	EXPECT_EQ(boot_runs, 1);
	// The host counts the attempt, although the boot hook failed.
	EXPECT_EQ(host().boots, 1u);
	/* Installing over installed hooks gives back what the old ones own. */
	boot_hooks_set(count_boot, count_unload, 0);
	EXPECT_EQ(unload_runs, 1);
	boot_hooks_clear();
	EXPECT_EQ(unload_runs, 2);
	EXPECT_FALSE(core_hooks_installed());
	// A second clear finds nothing installed, so the unload count stays at 2.
	boot_hooks_clear();
	EXPECT_EQ(unload_runs, 2);

	/* No boot hook: nothing to boot. No unload hook: nothing to run. */
	boot_hooks_set(nullptr, count_unload, 0);
	EXPECT_EQ(core_boot(), ERR_NO_KERNEL);
	boot_hooks_set(boot_ok, nullptr, 0);
	// The replaced set had no boot hook but did have an unload hook, and installing the new set
	// runs it: 2 becomes 3.
	EXPECT_EQ(unload_runs, 3);
	// An error from before the boot must not be taken for its result: core_boot returns 0 and
	// leaves current_error at 0.
	error_raise(ERR_BAD_IMAGE, "stale");
	EXPECT_EQ(core_boot(), 0);
	EXPECT_EQ(current_error, 0);
	boot_hooks_clear();
	EXPECT_EQ(unload_runs, 3);
}

/* An unload hook runs with the hooks already forgotten, so the hooks it sets
 * stay. */
int reinstall()
{
	unload_runs++;
	// Installs hooks on the first run alone. count_unload then takes over as the unload hook, so
	// the second clear ends the chain.
	if (unload_runs == 1)
		boot_hooks_set(boot_ok, count_unload, 0);
	return 0;
}

TEST_F(core, an_unload_hook_may_install_new_hooks)
{
	unload_runs = 0;
	boot_hooks_set(boot_ok, reinstall, 0);
	boot_hooks_clear();
	EXPECT_TRUE(core_hooks_installed());
	boot_hooks_clear();
	EXPECT_EQ(unload_runs, 2);
	EXPECT_FALSE(core_hooks_installed());
}

TEST_F(core, holds_are_counted_and_a_release_without_hold_is_misuse)
{
	host_module *module = core_module();
	module_hold(module);
	module_hold(module);
	module_release(module);
	EXPECT_EQ(module->holds, 1);
	module_release(module);
	// One release too many: the count stays at 0 instead of going to -1.
	module_release(module);
	EXPECT_EQ(module->holds, 0);
	ASSERT_EQ(host().misuse.size(), 1u);
	EXPECT_EQ(host().misuse[0], "module_release: the module holds no reference");
	// The address is all that is used. A foreign pointer and a null are both reported, 1 + 2 = 3
	// reports, and the module's own count does not move.
	int not_a_module;
	module_hold(reinterpret_cast<host_module *>(&not_a_module));
	module_release(nullptr);
	EXPECT_EQ(host().misuse.size(), 3u);
	EXPECT_EQ(module->holds, 0);
	module_hold(module);
	// A hold still open at a reset is dropped, so it cannot reach into the next test.
	core_reset();
	EXPECT_EQ(module->holds, 0);
}

TEST_F(core, verified_strings_are_measured_in_order_with_their_kind)
{
	std::string text = "/Image root=/dev/vda2";
	EXPECT_EQ(string_verify(text.c_str(), VERIFY_KERNEL_CMDLINE), 0);
	// The log must hold its own copy, because the caller may change the string right after the
	// call.
	text.assign("changed afterwards");
	EXPECT_EQ(string_verify("two\nlines", 7), 0);
	// The two calls above were the first and second, so the next one is refused.
	host().fail["string_verify"] = 3;
	EXPECT_EQ(string_verify("refused", 0), ERR_ACCESS_DENIED);
	EXPECT_EQ(current_error, ERR_ACCESS_DENIED);
	host().alloc_fail_from = host().allocs + 1;
	EXPECT_EQ(string_verify("no memory", 0), ERR_OUT_OF_MEMORY);
	host().alloc_fail_from = 0;
	EXPECT_EQ(string_verify(nullptr, 0), ERR_BAD_ARGUMENT);
	EXPECT_EQ(host().misuse, std::vector<std::string>{"string_verify(null, 0)"});
	std::vector<std::pair<int, std::string>> log;
	for (const core_measurement *m = core_measurements(); m; m = m->next)
		log.emplace_back(m->kind, m->text);
	// The accepted strings alone are logged: the refused one, the one without memory and the null
	// leave no trace.
	EXPECT_EQ(log, (std::vector<std::pair<int, std::string>>{{0, "/Image root=/dev/vda2"}, {7, "two\nlines"}}));
	core_reset();
	EXPECT_EQ(core_measurements(), nullptr);
}

TEST_F(core, set_changes_variables_from_that_line_on)
{
	EXPECT_EQ(line("set debug=linux"), 0);
	EXPECT_STREQ(core_get("debug"), "linux");
	EXPECT_TRUE(core_debug_enabled("linux"));
	// One line may set several variables. An empty value removes the variable, so x_1 reads back
	// as null and not as "".
	EXPECT_EQ(line("set debug=fdt,all 'timing=0' x_1="), 0);
	EXPECT_STREQ(core_get("debug"), "fdt,all");
	EXPECT_STREQ(core_get("timing"), "0");
	EXPECT_EQ(core_get("x_1"), nullptr);
	EXPECT_EQ(line("set"), 0);
	EXPECT_EQ(host().out, "debug=fdt,all\ntiming=0\n");
	EXPECT_EQ(line("set debug"), ERR_BAD_ARGUMENT);
	EXPECT_STREQ(core_error_message(), "set wants NAME=VALUE, got 'debug'");
	EXPECT_EQ(line("set 9x=1"), ERR_BAD_ARGUMENT);
	EXPECT_STREQ(core_error_message(), "invalid variable name in '9x=1'");
	/* One bad word and nothing is set. */
	for (const char *bad : {"set debug", "set timing=1 =x", "set timing=1 9x=1", "set timing=1 a-b=1"}) {
		// In three of these lines a valid timing=1 comes first, so timing would read "1" if words
		// were applied before all of them had been checked.
		EXPECT_EQ(line(bad), ERR_BAD_ARGUMENT) << bad;
		EXPECT_STREQ(core_get("timing"), "0") << bad;
	}
	EXPECT_EQ(line("set debug="), 0);
	EXPECT_EQ(core_get("debug"), nullptr);
	EXPECT_FALSE(core_debug_enabled("linux"));
	EXPECT_EQ(core_set("bad name", "x"), ERR_BAD_ARGUMENT);
	EXPECT_EQ(core_set(nullptr, "x"), ERR_BAD_ARGUMENT);
	EXPECT_EQ(core_set("v", "1"), 0);
	EXPECT_EQ(core_set("v", "2"), 0);
	EXPECT_STREQ(core_get("v"), "2");
	// A null value removes the variable, like the empty value of the set command.
	EXPECT_EQ(core_set("v", nullptr), 0);
	EXPECT_EQ(core_get("v"), nullptr);
	host().alloc_fail_from = host().allocs + 1;
	EXPECT_EQ(line("set w=1"), ERR_OUT_OF_MEMORY);
	host().alloc_fail_from = 0;
	EXPECT_EQ(core_get("w"), nullptr);
}

TEST_F(core, timing_reports_each_command_from_the_clock)
{
	command_add("echo", echo_command, nullptr, "", 0);
	host().frequency = 1000000;
	// One step passes between the clock readings around a command: 2500123 ticks at 1000000 a
	// second are 2.500123 s.
	host().tick_step = 2500123;
	EXPECT_EQ(line("echo quiet"), 0);
	EXPECT_EQ(line("set timing=1"), 0);
	// The line that turns timing on is not timed itself.
	EXPECT_EQ(host().out, "");
	EXPECT_EQ(line("echo timed"), 0);
	// A line whose command is not found is timed too, under the word it gave.
	EXPECT_EQ(line("nothing"), ERR_UNKNOWN_COMMAND);
	EXPECT_EQ(host().out, "time: echo 2.500123 s\ntime: nothing 2.500123 s\n");
	host().out.clear();
	/* A clock of 3 ticks a second: 7 ticks are 2 s and 1/3. */
	host().frequency = 3;
	host().tick_step = 7;
	EXPECT_EQ(line("echo"), 0);
	EXPECT_EQ(host().out, "time: echo 2.333333 s\n");
	host().out.clear();
	// Ticks cannot be turned into seconds at frequency 0, so no time is printed and the command
	// still succeeds.
	host().frequency = 0;
	EXPECT_EQ(line("echo"), 0);
	EXPECT_EQ(host().out, "");
}

}
