// SPDX-License-Identifier: MIT
#include "tests/lanwake/unpriv_system.h"

#include "lanwake/lanwake.h"

// Forwards to run_shell_command, giving its own name as message prefix.
int unpriv_system(const char *command, uid_t uid, gid_t gid)
{
	return run_shell_command(command, uid, gid, "unpriv_system");
}
