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
using process::shared;

/* Exit status by which a child says the machine cannot give it what it
 * needs; it explains why on standard error. */
constexpr int SKIP_EXIT = 77;
constexpr int CALLER_SETUP_FAILED = 125;
constexpr unsigned NOBODY = 65534;

struct child_outcome {
	int status;		/* raw wait status */
	std::string out;	/* written on descriptor 1 */
	std::string err;	/* written on descriptor 2 */
};

/* The child starts with no signal blocked and the default disposition for
 * every signal that is not a fault, standard input on /dev/null and its
 * standard output and error captured; body's result is its exit status. */
child_outcome run_in_child(const std::function<int()> &body);

/* Make this process the user and group nobody with no supplementary groups. */
bool become_nobody();

/* The signals privileged_start ignores, bit n - 1 for signal n as in the
 * SigIgn line of /proc/PID/status: every number from 1 to 64 but KILL, STOP,
 * CHLD and those the C library keeps for itself below SIGRTMIN. */
unsigned long long intended_ignored_mask();

/* The Sig* line of this process's /proc/self/status ("SigBlk", "SigIgn"...)
 * as a number; ~0 when it can't be read. */
unsigned long long own_signal_mask(const char *line);

/* Replace this process with the program at path, argv[0] being argv0;
 * returns 126 (after saying why) only if the exec fails. */
int exec_program(const std::string &path, const char *argv0, const std::vector<std::string> &args);

/* Run a program from its absolute path; its wait status, output captured. */
child_outcome run_program(const std::string &path, const std::vector<std::string> &args);

/* A caller's environment that would change what a careless shell or loader
 * does: preloads, search path, field separator, start-up files, shell. */
void set_hostile_environment();

/* The first of the usual places that holds an executable NAME, or "". */
std::string find_system_program(const char *name);

} // namespace lanwake_test

#endif
