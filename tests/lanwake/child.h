// SPDX-License-Identifier: MIT
/* Forked children for the lanwake tests: the functions under test change the
 * whole process, so they only ever run in a child. */
#ifndef TESTS_LANWAKE_CHILD_H
#define TESTS_LANWAKE_CHILD_H

#include <functional>
#include <string>
#include <vector>

#include "tools/process/process.h"

namespace lanwake_test {

using process::filter_close_range;
using process::hide_proc;
using process::NOBODY;
using process::shared;
using child_outcome = process::outcome;

/* Exit status by which a child says the machine cannot give it what it
 * needs; it explains why on standard error. */
constexpr int SKIP_EXIT = 77;
constexpr int CALLER_SETUP_FAILED = 125;

/* False when the child exited with SKIP_EXIT. */
inline bool usable(const child_outcome &outcome)
{
	return !outcome.exited() || outcome.code() != SKIP_EXIT;
}

/* The child starts with no signal blocked and the default disposition for
 * every signal that is not a fault, standard input on /dev/null and its
 * standard output and error captured; body's result is its exit status. */
inline child_outcome run_in_child(const std::function<int()> &body, process::options how = {})
{
	how.default_signals = true;
	return process::run(body, how);
}

/* Make this process the user and group nobody with no supplementary groups. */
inline bool become_nobody()
{
	return process::become(process::nobody);
}

/* The signals ignored after privileged_start, bit n - 1 for signal n as in
 * the SigIgn line of /proc/PID/status: every number from 1 to 64 but KILL,
 * STOP and those the C library keeps for itself below SIGRTMIN, and CHLD
 * only when the caller left it ignored. */
unsigned long long intended_ignored_mask(bool sigchld_ignored = false);

/* The Sig* line of this process's /proc/self/status ("SigBlk", "SigIgn"...)
 * as a number; ~0 when it can't be read. */
unsigned long long own_signal_mask(const char *line);

/* Run a program from its absolute path; its wait status, output captured. */
inline child_outcome run_program(const std::string &path, const std::vector<std::string> &args)
{
	return process::run_program(path, args, { .default_signals = true });
}

/* A caller's environment that would change what a careless shell or loader
 * does: preloads, search path, field separator, start-up files, shell. */
void set_hostile_environment();

/* The first of the usual places that holds an executable NAME, or "". */
std::string find_system_program(const char *name);

} // namespace lanwake_test

#endif
