// SPDX-License-Identifier: MIT
/* The runner's entry point that switches the child to another user and
 * group. lanwake never calls it, so it lives with the tests only. */
#ifndef TESTS_LANWAKE_UNPRIV_SYSTEM_H
#define TESTS_LANWAKE_UNPRIV_SYSTEM_H

#include <sys/types.h>

/* run_shell_command as uid and gid (0: unchanged), the user id first. */
int unpriv_system(const char *command, uid_t uid, gid_t gid);

#endif
