// SPDX-License-Identifier: MIT
/* system(3) without the caller's environment or search path. */
#include "lanwake/lanwake.h"

#include <errno.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

enum { SHELL_START_FAILED = 127 };

static const char shell_path[] = "/bin/sh";

static const char *const clean_environment[] = {
	"PATH=/usr/bin:/usr/sbin:/sbin:/bin",
	"SHELL=/bin/sh",
	"TERM=dumb",
	NULL,
};

static const char *shell_argv[] = { "sh", "-c", NULL, NULL };

/* "caller: what: error text", then out without running the parent's exit
 * handlers or flushing its copied stdio buffers a second time. */
[[noreturn]] static void child_fail(const char *caller_name, const char *what)
{
	int error = errno;

	fprintf(stderr, "%s: ", caller_name);
	errno = error;
	perror(what);
	_exit(SHELL_START_FAILED);
}

[[noreturn]] static void start_shell(const char *command, uid_t uid, gid_t gid,
				     const char *caller_name)
{
	if (gid != 0 && setgid(gid) == -1)
		child_fail(caller_name, "Couldn't setgid");
	if (uid != 0 && setuid(uid) == -1)
		child_fail(caller_name, "Couldn't setuid");
	shell_argv[2] = command;
	execve(shell_path, const_cast<char *const *>(shell_argv),
	       const_cast<char *const *>(clean_environment));
	child_fail(caller_name, "execve failed");
}

int run_shell_command(const char *command, uid_t uid, gid_t gid,
		      const char *caller_name)
{
	pid_t child;
	int status;

	if (command == NULL)
		return 1;
	child = fork();
	if (child == -1)
		return -1;
	if (child == 0)
		start_shell(command, uid, gid, caller_name);
	while (waitpid(child, &status, 0) == -1)
		if (errno != EINTR)
			return -1;
	return status;
}

int safe_system(const char *command)
{
	return run_shell_command(command, 0, 0, "safe_system");
}
