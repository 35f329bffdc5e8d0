// SPDX-License-Identifier: MIT
/* The shell command runner: raw wait statuses, the shell's environment and
 * argument vector, identity switches, and its failures. */
#include <gtest/gtest.h>

#include <errno.h>
#include <libgen.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lanwake/lanwake.h"
#include "tests/lanwake/child.h"
#include "tests/lanwake/unpriv_system.h"
#include "tests/support/skip.h"

using namespace lanwake_test;

namespace {

// The tests call the shell runner inside a child made by run_in_child and judge it from the
// parent. Where the raw wait status or a count matters, the child stores it in a shared
// runner_facts, which the parent reads once the child has ended. The child's own exit status then
// tells only whether its setup worked, so outcome.status is asserted before the facts. The
// environment and identity tests need no shared facts: they compare what the shell itself printed.
struct runner_facts {
	int result;
	int sigchld_count;
	int wait_errno;
	int alarms;
};

// status is the undecoded wait value: "exit 3" gives 3 << 8 = 768, while a signal death leaves the
// signal number unshifted in the low bits.
struct status_case {
	const char *name;
	const char *command;
	int status;
};

class shell_status : public ::testing::TestWithParam<status_case> {};

TEST_P(shell_status, raw_wait_status_comes_back)
{
	shared<runner_facts> facts;
	child_outcome outcome = run_in_child([&] {
		facts->result = safe_system(GetParam().command);
		return 0;
	});

	ASSERT_EQ(outcome.status, 0) << outcome.err;
	EXPECT_EQ(facts->result, GetParam().status) << GetParam().command;
}

// $$ is the shell itself, so the runner's direct child dies of the signal. Neither signal dumps
// core, so the core flag stays clear and the status equals the bare signal number.
INSTANTIATE_TEST_SUITE_P(commands, shell_status,
			 ::testing::Values(status_case{ "exit_0", "exit 0", 0 },
					   status_case{ "exit_1", "exit 1", 256 },
					   status_case{ "exit_3", "exit 3", 768 },
					   status_case{ "sigkill", "kill -KILL $$", SIGKILL },
					   status_case{ "sigusr1", "kill -USR1 $$", SIGUSR1 }),
			 [](const auto &info) { return std::string(info.param.name); });

// Only the forked children install the handlers, so the parent's counters stay 0 and each child
// starts counting from 0.
static volatile sig_atomic_t sigchld_seen, alarms_seen;

static void count_sigchld(int) { sigchld_seen = sigchld_seen + 1; }
static void count_alarm(int) { alarms_seen = alarms_seen + 1; }

TEST(shell_runner, null_command_gives_1_and_starts_no_child)
{
	// Lambdas without captures convert to plain function pointers, which lets one loop cover the
	// three entry points.
	int (*const entries[])(const char *) = {
		[](const char *c) { return run_shell_command(c, 0, 0, "test"); },
		safe_system,
		[](const char *c) { return unpriv_system(c, NOBODY, NOBODY); },
	};

	for (auto entry : entries) {
		shared<runner_facts> facts;
		child_outcome outcome = run_in_child([&] {
			struct sigaction counting {};

			counting.sa_handler = count_sigchld;
			sigaction(SIGCHLD, &counting, nullptr);
			facts->result = entry(nullptr);
			facts->sigchld_count = sigchld_seen;
			// ECHILD means that no child is left, not even a zombie. A child already reaped by the
			// runner would pass this check, but its SIGCHLD would have been counted above.
			facts->wait_errno = waitpid(-1, nullptr, WNOHANG) == -1 ? errno : 0;
			return 0;
		});

		ASSERT_EQ(outcome.status, 0) << outcome.err;
		EXPECT_EQ(facts->result, 1);
		EXPECT_EQ(facts->sigchld_count, 0);
		EXPECT_EQ(facts->wait_errno, ECHILD);
		EXPECT_EQ(outcome.err, "");
	}
}

/* Without SA_RESTART, each alarm makes waitpid fail with EINTR. */
TEST(shell_runner, signals_during_the_wait_do_not_end_it)
{
	shared<runner_facts> facts;
	child_outcome outcome = run_in_child([&] {
		struct sigaction counting {};
		// First alarm after 20 ms, then one every 20 ms, so a shell that sleeps 200 ms sees about
		// ten. A forked child doesn't inherit the timer, so the alarms hit the waiting process and
		// not the shell.
		struct itimerval every_20ms = { { 0, 20000 }, { 0, 20000 } }, off {};

		counting.sa_handler = count_alarm;
		sigaction(SIGALRM, &counting, nullptr);
		setitimer(ITIMER_REAL, &every_20ms, nullptr);
		facts->result = safe_system("sleep 0.2; exit 5");
		setitimer(ITIMER_REAL, &off, nullptr);
		facts->alarms = alarms_seen;
		return 0;
	});

	ASSERT_EQ(outcome.status, 0) << outcome.err;
	// Without at least one alarm the right result would prove nothing about interrupted waits.
	EXPECT_GT(facts->alarms, 0);
	EXPECT_EQ(facts->result, 5 << 8);
}

// A trailing separator adds no empty part, but a doubled one does: "a\n\nb\n" gives "a", "", "b".
static std::vector<std::string> split(const std::string &text, char separator)
{
	std::vector<std::string> parts;
	size_t start = 0, end;

	while ((end = text.find(separator, start)) != std::string::npos) {
		parts.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	if (start < text.size())
		parts.push_back(text.substr(start));
	return parts;
}

/* /proc/$$ is the shell itself; the trailing ":" keeps dash from replacing
 * itself with the last tr, which would show tr's files instead. */
TEST(shell_runner, shell_gets_exactly_the_clean_environment_and_argv)
{
	// tr turns the NULs of both files into newlines, and "--" marks where the environment ends and
	// the arguments begin.
	const char *command = "tr '\\0' '\\n' < /proc/$$/environ; echo --; "
			      "tr '\\0' '\\n' < /proc/$$/cmdline; :";
	child_outcome outcome = run_in_child([&] {
		set_hostile_environment();
		return safe_system(command) == 0 ? 0 : 1;
	});

	ASSERT_EQ(outcome.status, 0) << outcome.err;
	// The whole list is compared in order, so one extra variable from the caller fails the test.
	// The command holds backslash-n but no real newline, so split keeps it in one piece.
	EXPECT_EQ(split(outcome.out, '\n'),
		  (std::vector<std::string>{ "PATH=/usr/bin:/usr/sbin:/sbin:/bin", "SHELL=/bin/sh",
					     "TERM=dumb", "--", "sh", "-c", command }));
}

// Test names may hold only letters, digits and underscores; { 1000, 0 } becomes uid_1000_gid_0.
template <typename T> std::string ids_name(const ::testing::TestParamInfo<T> &info)
{
	return "uid_" + std::to_string(info.param.uid) + "_gid_" + std::to_string(info.param.gid);
}

// The four columns are the real, effective, saved and filesystem ids. All four must change, or the
// shell could switch back.
struct identity_case {
	uid_t uid;
	gid_t gid;
	const char *ids;	/* Uid and Gid lines of the shell's status */
};

class unpriv_identity : public ::testing::TestWithParam<identity_case> {};

TEST_P(unpriv_identity, switches_only_what_is_asked)
{
	SKIP_UNLESS(geteuid() == 0, "needs root to switch to other ids");
	const identity_case &c = GetParam();
	child_outcome outcome = run_in_child([&] {
		// The shift turns a wait status into an exit code: 32512 becomes 127. The closing ":"
		// makes the shell exit 0 whatever grep found, so the ids are judged by the output alone.
		return unpriv_system("grep -E '^(Uid|Gid):' /proc/$$/status; :", c.uid, c.gid) >> 8;
	});

	ASSERT_EQ(outcome.status, 0) << outcome.err;
	EXPECT_EQ(outcome.out, c.ids);
}

INSTANTIATE_TEST_SUITE_P(
	ids, unpriv_identity,
	::testing::Values(identity_case{ 1000, 0, "Uid:\t1000\t1000\t1000\t1000\nGid:\t0\t0\t0\t0\n" },
			  identity_case{ 0, 100, "Uid:\t0\t0\t0\t0\nGid:\t100\t100\t100\t100\n" },
			  identity_case{ 1000, 100,
					 "Uid:\t1000\t1000\t1000\t1000\nGid:\t100\t100\t100\t100\n" }),
	ids_name<identity_case>);

struct failure_case {
	uid_t uid;
	gid_t gid;
	const char *message;
};

class unpriv_failure : public ::testing::TestWithParam<failure_case> {};

/* As nobody neither switch is allowed; the group is tried first. */
TEST_P(unpriv_failure, child_reports_and_exits_127)
{
	SKIP_UNLESS(geteuid() == 0, "needs root to become nobody");
	const failure_case &c = GetParam();
	shared<runner_facts> facts;
	child_outcome outcome = run_in_child([&] {
		facts->result = unpriv_system("echo ran", c.uid, c.gid);
		return 0;
	}, { .as = process::nobody });

	ASSERT_EQ(outcome.status, 0) << outcome.err;
	EXPECT_EQ(facts->result, 127 << 8);
	EXPECT_EQ(outcome.err, std::string("unpriv_system: ") + c.message + ": " + strerror(EPERM) + "\n");
	// An empty output shows that the command did not run under the old ids after the failed
	// switch.
	EXPECT_EQ(outcome.out, "");
}

// With 1000 and 100 both calls would fail, so the setgid message pins the order. That order
// matters when root switches: after setuid to another user, setgid would be refused. With gid 0
// the group step is skipped and setuid is the one to fail.
INSTANTIATE_TEST_SUITE_P(ids, unpriv_failure,
			 ::testing::Values(failure_case{ 0, 100, "Couldn't setgid" },
					   failure_case{ 1000, 0, "Couldn't setuid" },
					   failure_case{ 1000, 100, "Couldn't setgid" }),
			 ids_name<failure_case>);

TEST(shell_runner, fork_failure_gives_minus_1_silently)
{
	SKIP_UNLESS(geteuid() == 0, "needs root to become nobody (root ignores RLIMIT_NPROC)");
	shared<runner_facts> facts;
	child_outcome outcome = run_in_child([&] {
		struct rlimit none = { 0, 0 };

		// The child is already nobody here, so with a limit of 0 its next fork is refused.
		if (setrlimit(RLIMIT_NPROC, &none) != 0)
			return 1;
		facts->result = safe_system("echo ran");
		return 0;
	}, { .as = process::nobody });

	ASSERT_EQ(outcome.status, 0) << outcome.err;
	EXPECT_EQ(facts->result, -1);
	EXPECT_EQ(outcome.out + outcome.err, "");
}

/* A tmpfs over the directory that holds the shell hides it in this child's
 * own mount namespace only. */
TEST(shell_runner, missing_shell_gives_127_and_the_execve_message)
{
	shared<runner_facts> facts;
	child_outcome outcome = run_in_child([&] {
		char shell[PATH_MAX];

		if (!realpath("/bin/sh", shell) || unshare(CLONE_NEWNS) != 0) {
			fprintf(stderr, "no private mount namespace: %s\n", strerror(errno));
			return SKIP_EXIT;
		}
		// Private propagation comes first, or a shared root would pass the tmpfs on to the host.
		// realpath has followed any links, so the directory hidden is the one that really holds
		// the shell. dirname may write into shell, which is not used again. The access check
		// proves that the shell is gone, with the same errno that the runner should then meet.
		if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
		    mount("tmpfs", dirname(shell), "tmpfs", 0, nullptr) != 0 ||
		    access("/bin/sh", F_OK) == 0 || errno != ENOENT) {
			fprintf(stderr, "can't hide /bin/sh: %s\n", strerror(errno));
			return SKIP_EXIT;
		}
		facts->result = safe_system("echo ran");
		return 0;
	});

	// This stands before the status check so that a machine that refuses the mounts skips the test
	// instead of failing it.
	SKIP_UNLESS(usable(outcome), outcome.err);
	ASSERT_EQ(outcome.status, 0) << outcome.err;
	EXPECT_EQ(facts->result, 127 << 8);
	EXPECT_EQ(outcome.err, std::string("safe_system: execve failed: ") + strerror(ENOENT) + "\n");
}

} // namespace
