// SPDX-License-Identifier: MIT
/* lanwake installed for real: a set-user-ID root copy started by nobody,
 * with a recording stand-in bound over /usr/sbin/etherwake. */
#include <gtest/gtest.h>

#include <algorithm>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/lanwake/wake_rig.h"
#include "tests/support/skip.h"

using namespace lanwake_test;

namespace {

const char target_mac[] = "02:4c:57:61:4B:65";
const char interface[] = "wake0";

static std::vector<std::string> sorted(std::vector<std::string> v)
{
	std::sort(v.begin(), v.end());
	return v;
}

static std::vector<std::string> without_pwd(const std::vector<std::string> &env)
{
	std::vector<std::string> kept;

	for (const std::string &entry : env)
		if (entry.rfind("PWD=", 0) != 0)
			kept.push_back(entry);
	return kept;
}

/* The numbers of a record's open descriptors, in order. */
static std::vector<int> numbers_of(const std::map<int, std::string> &fds)
{
	std::vector<int> numbers;

	for (const auto &[fd, target] : fds)
		numbers.push_back(fd);
	return numbers;
}

/* Dropping every uid to nobody clears the capabilities too; a caller that
 * kept them would pass whether the set-user-ID bit worked or not. */
static bool without_capabilities()
{
	FILE *status = fopen("/proc/self/status", "re");
	char line[256];
	bool none = false;

	while (status && fgets(line, sizeof line, status))
		if (strncmp(line, "CapEff:", 7) == 0)
			none = strtoull(line + 7, nullptr, 16) == 0;
	if (status)
		fclose(status);
	if (!none)
		fprintf(stderr, "the caller still holds capabilities\n");
	return none;
}

/* The caller: nobody with two supplementary groups, a hostile environment,
 * descriptors 7 and 100 left open across the exec with the soft descriptor
 * limit lowered to 50 below the latter, SIGCHLD ignored and every signal
 * blocked. */
static bool hostile_nobody(bool close_stdout)
{
	const gid_t groups[] = { 100, NOBODY };
	struct rlimit files;
	sigset_t all;

	set_hostile_environment();
	if (dup2(2, 7) != 7 || dup2(2, 100) != 100 || getrlimit(RLIMIT_NOFILE, &files) != 0)
		return false;
	files.rlim_cur = 50;
	if (setrlimit(RLIMIT_NOFILE, &files) != 0 || setgroups(2, groups) != 0 ||
	    setresgid(NOBODY, NOBODY, NOBODY) != 0 || setresuid(NOBODY, NOBODY, NOBODY) != 0 ||
	    !without_capabilities() || signal(SIGCHLD, SIG_IGN) == SIG_ERR)
		return false;
	if (close_stdout)
		close(1);
	sigfillset(&all);
	return sigprocmask(SIG_BLOCK, &all, nullptr) == 0;
}

class installed_lanwake : public ::testing::TestWithParam<bool> {};

TEST_P(installed_lanwake, nobody_gets_both_commands_run_as_root_in_a_clean_state)
{
	const bool close_stdout = GetParam();
	wake_rig rig;
	std::string program = rig.install_setuid_copy();

	SKIP_UNLESS(!program.empty(), rig.unavailable());
	child_outcome outcome = rig.run(program, { target_mac, interface },
					[&] { return hostile_nobody(close_stdout); });
	std::vector<wake_record> records = rig.take_records();

	SKIP_UNLESS(usable(outcome), outcome.err);
	ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.err;
	EXPECT_EQ(WEXITSTATUS(outcome.status), 0) << "both commands failed, still 0\n" << outcome.err;
	ASSERT_EQ(records.size(), 2u) << outcome.err;
	const std::string commands[2] = {
		std::string("/usr/sbin/etherwake -i ") + interface + " " + target_mac,
		std::string("/usr/sbin/etherwake -i ") + interface + " -b " + target_mac,
	};
	const std::vector<std::string> clean = { "PATH=/usr/bin:/usr/sbin:/sbin:/bin",
						 "SHELL=/bin/sh", "TERM=dumb" };
	/* lanwake keeps the caller's ignored SIGCHLD; what the shell makes of
	 * it is the shell's own, and so what etherwake gets. */
	const unsigned long long chld = 1ull << (SIGCHLD - 1);
	auto ignored_but_chld = [&](const std::string &mask) {
		return strtoull(mask.c_str(), nullptr, 16) & ~chld;
	};
	char ignored[32];
	snprintf(ignored, sizeof ignored, "%016llx", intended_ignored_mask(true));

	for (int i = 0; i < 2; i++) {
		const wake_record &r = records[i];
		SCOPED_TRACE(commands[i]);

		EXPECT_EQ(r.all("parent_arg"), (std::vector<std::string>{ "sh", "-c", commands[i] }));
		EXPECT_EQ(r.all("parent_env"), clean);
		EXPECT_EQ(sorted(without_pwd(r.all("env"))), sorted(clean));
		for (const char *who : { "", "parent_" }) {
			std::string prefix = who;

			EXPECT_EQ(r.one(prefix + "uid"), "0 0 0 0") << who;
			EXPECT_EQ(r.one(prefix + "gid"), "0 0 0 0") << who;
			EXPECT_EQ(r.one(prefix + "groups"), "") << who;
			EXPECT_EQ(ignored_but_chld(r.one(prefix + "sigign")),
				  intended_ignored_mask(false)) << who << r.one(prefix + "sigign");
			std::map<int, std::string> fds = descriptors(r.all(prefix + "fd"));
			EXPECT_EQ(numbers_of(fds), (std::vector<int>{ 0, 1, 2 })) << who;
			if (close_stdout) {
				EXPECT_EQ(fds[1], "/dev/null") << who;
			} else {
				EXPECT_EQ(fds[1].rfind("/memfd:child-stdout", 0), 0u) << who << fds[1];
			}
		}
	}
	/* A shell may clear its mask at start and block everything while it
	 * waits (dash does both), so the mask the shell was handed shows only
	 * in lanwake itself, waiting for the shell when the stand-in looks. */
	for (int i = 0; i < 2; i++) {
		const wake_record &r = records[i];
		SCOPED_TRACE(commands[i]);

		EXPECT_EQ(r.all("grandparent_arg"),
			  (std::vector<std::string>{ "lanwake", target_mac, interface }));
		EXPECT_EQ(r.one("grandparent_uid"), "0 0 0 0");
		EXPECT_EQ(r.one("grandparent_sigblk"), "0000000000000000");
		EXPECT_EQ(r.one("grandparent_sigign"), ignored);
		EXPECT_EQ(numbers_of(descriptors(r.all("grandparent_fd"))), (std::vector<int>{ 0, 1, 2 }));
		EXPECT_EQ(r.one("sigblk"), "0000000000000000");
	}
	EXPECT_EQ(records[0].all("arg"),
		  (std::vector<std::string>{ "/usr/sbin/etherwake", "-i", interface, target_mac }));
	EXPECT_EQ(records[1].all("arg"),
		  (std::vector<std::string>{ "/usr/sbin/etherwake", "-i", interface, "-b", target_mac }));
}

/* The same copy without its set-user-ID bit: the start fails at the group
 * list, nothing runs, and the exit status is 1. */
TEST(installed_lanwake_without_setuid_bit, start_fails_and_nothing_runs)
{
	wake_rig rig;
	std::string program = rig.install_setuid_copy();

	SKIP_UNLESS(!program.empty(), rig.unavailable());
	ASSERT_EQ(chmod(program.c_str(), 0755), 0);
	child_outcome outcome = rig.run(program, { target_mac, interface },
					[] { return become_nobody() && without_capabilities(); });

	SKIP_UNLESS(usable(outcome), outcome.err);
	ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.err;
	EXPECT_EQ(WEXITSTATUS(outcome.status), 1);
	EXPECT_EQ(outcome.err, std::string("Couldn't clear group list: ") + strerror(EPERM) + "\n");
	EXPECT_EQ(rig.take_records().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(caller_stdout, installed_lanwake, ::testing::Values(false, true),
			 [](const auto &info) {
				 return info.param ? std::string("closed") : std::string("open");
			 });

} // namespace
