/* lanwake: run etherwake as root for an unprivileged caller. */
#ifndef LANWAKE_LANWAKE_H
#define LANWAKE_LANWAKE_H

#include <sys/types.h>

/* Cleans the process state and makes root the only identity: 1 on success. */
int privileged_start(void);

/* Run a command line through /bin/sh in a child and return its raw wait
 * status; 1 for a null command, -1 when no child ran or the wait failed. */
int run_shell_command(const char *command, uid_t uid, gid_t gid,
		      const char *caller_name);
int safe_system(const char *command);
int unpriv_system(const char *command, uid_t uid, gid_t gid);

/* Argument forms accepted on the command line: 1 when valid. */
int valid_mac_address(const char *text);
int valid_interface_name(const char *text);

#endif
