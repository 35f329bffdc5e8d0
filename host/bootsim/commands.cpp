// SPDX-License-Identifier: MIT
/* The C++ face of the host core's command runner and registry, and the one
 * rule the simulated machine adds: once the kernel owns the machine, no
 * command runs. */
#include "host/bootsim/sim.h"

using namespace bootsim::sim;

namespace bootsim {

namespace {

// Runs commands through the host core and copies its lists and messages into C++ values. run_line
// and run_command both end in run_words, which refuses a non-empty command while the kernel owns
// the machine. A failure stays in the core, where last_error and last_error_message read it.
int run_words(int argc, char **argv, bool report)
{
	int result;
	if (argc > 0 && m().kernel_running) {
		core_error_clear();
		result = error_raise(ERR_NO_KERNEL, "the kernel owns the machine");
	} else {
		result = core_run_words(argc, argv);
	}
	if (result && report)
		core_report(nullptr);
	return result;
}

}

int run_command(const std::vector<std::string> &words, bool report)
{
	// The copy gives argv writable strings that last until the command returns, and leaves the
	// caller's words unchanged.
	std::vector<std::string> copy = words;
	std::vector<char *> argv;
	for (auto &word : copy)
		argv.push_back(word.data());
	argv.push_back(nullptr);
	return run_words(int(copy.size()), argv.data(), report);
}

int run_line(const std::string &line, bool report)
{
	core_words words;
	const char *problem = nullptr;
	int result = core_split_words(line.data(), line.size(), &words, &problem);
	// Splitting precedes the kernel check, so a malformed line gives its syntax error even when
	// the kernel owns the machine.
	if (result) {
		core_error_clear();
		error_raise(result, "%s", problem);
		if (report)
			core_report(nullptr);
		return result;
	}
	result = run_words(words.argc, words.argv, report);
	// Freed only now, as the command was using words.argv.
	core_words_free(&words);
	return result;
}

int boot()
{
	return core_boot();
}

int last_error()
{
	return current_error;
}

std::string last_error_message()
{
	return core_error_message();
}

std::vector<command_info> commands()
{
	std::vector<command_info> list;
	for (const host_command *c = core_commands(); c; c = c->next)
		list.push_back(command_info{c->name, c->summary, c->description, c->priority});
	return list;
}

bool hooks_installed()
{
	return core_hooks_installed();
}

std::vector<measurement> measurements()
{
	std::vector<measurement> list;
	for (const core_measurement *e = core_measurements(); e; e = e->next)
		list.push_back(measurement{e->kind, e->text});
	return list;
}

}
