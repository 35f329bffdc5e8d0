// SPDX-License-Identifier: MIT
/* Process clean-up at start, then root as the only identity. */
#include "lanwake/lanwake.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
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

/* Over 4 KiB: some 180 entries of /proc/self/fd per getdents64 call. */
static struct dirent64 descriptor_entries[16];

/* Everything ignored that can be but SIGCHLD, which keeps what the caller
 * left it: ignored, the kernel reaps the shell itself and the runner's wait
 * reports -1 once the shell has ended.  A blocked signal would stay blocked in the shell and etherwake.
 * The mask is emptied last, so that what the caller left pending is thrown
 * away by the ignoring, not delivered.  Refused numbers, and a refused mask,
 * pass without notice. */
static void reset_signals(void)
{
	sigset_t none;

	for (int sig = 0; sig <= LAST_SIGNAL; sig++)
		if (sig != SIGKILL && sig != SIGCHLD)
			signal(sig, SIG_IGN);
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, NULL);
}

/* "17" to 17; -1 for "." and "..". */
static int descriptor_number(const char *name)
{
	int fd = 0;

	if (*name == '\0')
		return -1;
	for (; *name != '\0'; name++) {
		if (*name < '0' || *name > '9' || fd > (INT_MAX - 9) / 10)
			return -1;
		fd = fd * 10 + (*name - '0');
	}
	return fd;
}

/* The kernel's own list of what is open, wherever the limits now stand.
 * Closing while reading is safe: the listing goes by descriptor number.
 * Descriptor 3 goes first, so a caller at its limit leaves a slot for the
 * directory.  0 when /proc can't be read to the end. */
static int close_listed_descriptors(void)
{
	int dir;
	long n;

	close(FIRST_INHERITED_FD);
	dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir == -1)
		return 0;
	while ((n = getdents64(dir, descriptor_entries, sizeof descriptor_entries)) > 0)
		for (long at = 0; at < n;) {
			const struct dirent64 *entry = reinterpret_cast<const struct dirent64 *>(
				reinterpret_cast<const char *>(descriptor_entries) + at);
			int fd = descriptor_number(entry->d_name);

			if (fd >= FIRST_INHERITED_FD && fd != dir)
				close(fd);
			at += entry->d_reclen;
		}
	close(dir);
	return n == 0;
}

/* Without close_range or /proc: nothing can have been opened at or above the
 * hard limit, unless the caller lowered it afterwards, which only the two
 * ways above can see. */
static void close_up_to_hard_limit(void)
{
	struct rlimit files;
	rlim_t size = FALLBACK_TABLE_SIZE;

	if (getrlimit(RLIMIT_NOFILE, &files) == 0)
		size = files.rlim_max > INT_MAX ? INT_MAX : files.rlim_max;
	for (rlim_t fd = FIRST_INHERITED_FD; fd < size; fd++)
		close(static_cast<int>(fd));
}

/* Every descriptor above 2, not just those below the soft limit: a caller
 * can open descriptor 100 and then lower its limits to 50.  The fallbacks
 * are for kernels (or seccomp policies) that refuse close_range. */
static void close_inherited_descriptors(void)
{
	if (close_range(FIRST_INHERITED_FD, ~0U, 0) == 0)
		return;
	if (close_listed_descriptors())
		return;
	close_up_to_hard_limit();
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
	reset_signals();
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
