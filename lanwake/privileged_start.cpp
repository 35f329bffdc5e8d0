/* Process clean-up at start, then root as the only identity. */
#include "lanwake.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
	LAST_SIGNAL = 64,
	FIRST_INHERITED_FD = 3,
	FALLBACK_TABLE_SIZE = 256,
};

static const struct rlimit no_core_dumps = { 0, 0 };

/* SIGCHLD keeps its disposition: ignoring it would make the kernel reap our
 * children before waitpid sees them.  Refused numbers fail quietly. */
static void ignore_signals(void)
{
	for (int sig = 0; sig <= LAST_SIGNAL; sig++)
		if (sig != SIGKILL && sig != SIGCHLD)
			signal(sig, SIG_IGN);
}

/* One close_range call instead of one close per table slot; the loop is for
 * kernels (or seccomp policies) that refuse the call. */
static void close_inherited_descriptors(void)
{
	int size = getdtablesize();

	if (size == -1)
		size = FALLBACK_TABLE_SIZE;
	if (size <= FIRST_INHERITED_FD)
		return;
	if (close_range(FIRST_INHERITED_FD, size - 1, 0) == 0)
		return;
	for (int fd = FIRST_INHERITED_FD; fd < size; fd++)
		close(fd);
}

/* A closed 0, 1 or 2 would be taken by the next file we or etherwake open. */
static int repair_standard_descriptors(void)
{
	struct stat st;

	for (int fd = 0; fd <= 2; fd++) {
		if (fstat(fd, &st) == 0)
			continue;
		if (errno != EBADF)
			return 0;
		close(fd);
		if (open("/dev/null", O_RDWR) != fd)
			return 0;
	}
	return 1;
}

int privileged_start(void)
{
	ignore_signals();
	close_inherited_descriptors();
	if (!repair_standard_descriptors())
		return 0;
	if (setrlimit(RLIMIT_CORE, &no_core_dumps) == -1) {
		perror("Couldn't disable core dumps");
		return 0;
	}
	if (setgroups(0, NULL) == -1) {
		perror("Couldn't clear group list");
		return 0;
	}
	if (setgid(0) == -1) {
		perror("Couldn't setgid(0)");
		return 0;
	}
	if (setuid(0) == -1) {
		perror("Couldn't setuid(0)");
		return 0;
	}
	return 1;
}
