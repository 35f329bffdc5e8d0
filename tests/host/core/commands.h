// SPDX-License-Identifier: MIT
/* Commands for the registry and runner checks, shared by the core's own tests
 * and bootsim's, which register them through the same host interface. */
#ifndef TESTS_CORE_COMMANDS_H
#define TESTS_CORE_COMMANDS_H

#include <string>
#include <vector>

#include "host/host.h"

namespace test_commands {

inline int echo_calls;
inline std::vector<std::string> echo_args;

/* Records its words and fails when argv is not null-terminated. */
inline int echo_command(host_command *, int argc, char **argv)
{
	echo_calls++;
	echo_args.assign(argv, argv + argc);
	return argv[argc] == nullptr ? 0 : error_raise(ERR_BAD_ARGUMENT, "argv not terminated");
}

inline int failing_command(host_command *, int, char **)
{
	return error_raise(ERR_BAD_IMAGE, "invalid magic number");
}

/* Shows whether the runner resets current_error before each command. */
inline int error_left_pending(host_command *, int, char **)
{
	return current_error;
}

}

#endif
