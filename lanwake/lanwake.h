// SPDX-License-Identifier: MIT
/* lanwake: run etherwake as root for an unprivileged caller. */
#ifndef LANWAKE_LANWAKE_H
#define LANWAKE_LANWAKE_H

#include <stddef.h>
#include <sys/types.h>

/* Cleans the process state and makes root the only identity: 1 on success. */
int privileged_start(void);

/* Run a command line through /bin/sh in a child, as uid and gid where they
 * are not 0, and return its raw wait status; 1 for a null command, -1 when
 * no child ran or the wait failed. safe_system keeps the process's identity. */
int run_shell_command(const char *command, uid_t uid, gid_t gid,
		      const char *caller_name);
int safe_system(const char *command);

/* Argument forms accepted on the command line: 1 when valid. */
int valid_mac_address(const char *text);
int valid_interface_name(const char *text);

/* Composes the etherwake command line for the interface and the MAC address,
 * at the hardware address or (broadcast) with -b, into at most bound bytes,
 * NUL included: 0, or -1 when it does not fit whole. */
int wake_command(char *buffer, size_t bound, const char *interface, const char *mac,
		 int broadcast);

#endif
