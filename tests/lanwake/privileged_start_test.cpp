/* privileged_start in forked children: descriptors, signals, core limit and
 * identity, with close_range as the kernel has it and refused with ENOSYS. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "lanwake.h"

using namespace lanwake_test;

namespace {

struct descriptor_state {
	bool open;
	bool dev_null;
	int access_mode;
	dev_t device;
	ino_t inode;
};

static descriptor_state look_at(int fd)
{
	descriptor_state state{};
	struct stat st, null_st;
	int flags = fcntl(fd, F_GETFL);

	if (flags == -1 || fstat(fd, &st) != 0)
		return state;
	state.open = true;
	state.access_mode = flags & O_ACCMODE;
	state.device = st.st_dev;
	state.inode = st.st_ino;
	state.dev_null = S_ISCHR(st.st_mode) && stat("/dev/null", &null_st) == 0 &&
			 st.st_rdev == null_st.st_rdev;
	return state;
}

struct start_facts {
	bool filter_installed;
	bool close_range_refused;
	int result;
	descriptor_state before[3], after[3];
	bool inherited_open_after[3];
};

enum class close_way { kernel_close_range, enosys_fallback };

class privileged_start_descriptors : public ::testing::TestWithParam<close_way> {
protected:
	/* Runs setup, privileged_start and the observation in a child. */
	child_outcome start(const std::function<void()> &setup)
	{
		return run_in_child([&] {
			bool refuse = GetParam() == close_way::enosys_fallback;

			facts->filter_installed = filter_close_range(refuse);
			facts->close_range_refused =
				close_range(1000, 1000, 0) == -1 && errno == ENOSYS;
			for (int fd = 0; fd < 3; fd++)
				facts->before[fd] = look_at(fd);
			setup();
			facts->result = privileged_start();
			for (int fd = 0; fd < 3; fd++)
				facts->after[fd] = look_at(fd);
			for (int i = 0; i < 3; i++)
				facts->inherited_open_after[i] = fcntl(inherited[i], F_GETFD) != -1;
			return 0;
		});
	}

	void expect_way_and_result(const child_outcome &outcome)
	{
		ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.err;
		ASSERT_TRUE(facts->filter_installed);
		EXPECT_EQ(facts->close_range_refused, GetParam() == close_way::enosys_fallback);
		if (geteuid() == 0) {
			EXPECT_EQ(facts->result, 1) << outcome.err;
		}
	}

	shared<start_facts> facts;
	int inherited[3] = { 7, 40, 63 };
};

TEST_P(privileged_start_descriptors, closed_stdout_comes_back_on_dev_null)
{
	child_outcome outcome = start([] { close(1); });

	expect_way_and_result(outcome);
	EXPECT_TRUE(facts->after[1].dev_null);
	EXPECT_EQ(facts->after[1].access_mode, O_RDWR);
	for (int fd : { 0, 2 }) {
		EXPECT_TRUE(facts->after[fd].open) << fd;
		EXPECT_EQ(facts->after[fd].device, facts->before[fd].device) << fd;
		EXPECT_EQ(facts->after[fd].inode, facts->before[fd].inode) << fd;
	}
}

TEST_P(privileged_start_descriptors, all_three_standard_descriptors_closed)
{
	child_outcome outcome = start([] {
		close(0);
		close(1);
		close(2);
	});

	expect_way_and_result(outcome);
	for (int fd = 0; fd < 3; fd++) {
		EXPECT_TRUE(facts->after[fd].dev_null) << fd;
		EXPECT_EQ(facts->after[fd].access_mode, O_RDWR) << fd;
	}
}

/* 63 is the last slot of a 64-entry table: the range ends at size - 1. */
TEST_P(privileged_start_descriptors, inherited_descriptors_up_to_the_table_end_are_closed)
{
	child_outcome outcome = start([this] {
		struct rlimit limit;

		getrlimit(RLIMIT_NOFILE, &limit);
		limit.rlim_cur = 64;
		setrlimit(RLIMIT_NOFILE, &limit);
		for (int fd : inherited)
			dup2(2, fd);
	});

	expect_way_and_result(outcome);
	for (int i = 0; i < 3; i++)
		EXPECT_FALSE(facts->inherited_open_after[i]) << "descriptor " << inherited[i];
	for (int fd = 0; fd < 3; fd++)
		EXPECT_EQ(facts->after[fd].inode, facts->before[fd].inode) << fd;
}

INSTANTIATE_TEST_SUITE_P(both_ways, privileged_start_descriptors,
			 ::testing::Values(close_way::kernel_close_range, close_way::enosys_fallback),
			 [](const auto &info) {
				 return info.param == close_way::kernel_close_range
						? std::string("close_range")
						: std::string("enosys_loop");
			 });

struct signal_facts {
	bool survived;
	bool sigchld_handler_kept;
};

static void note_child(int) {}

TEST(privileged_start_signals, catchable_signals_do_nothing_sigkill_still_ends_it)
{
	shared<signal_facts> facts;
	child_outcome outcome = run_in_child([&] {
		struct sigaction chld {}, now {};

		chld.sa_handler = note_child;
		sigaction(SIGCHLD, &chld, nullptr);
		privileged_start();
		for (int sig : { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1,
				 SIGUSR2, SIGRTMIN, SIGRTMAX })
			raise(sig);
		facts->survived = true;
		sigaction(SIGCHLD, nullptr, &now);
		facts->sigchld_handler_kept = now.sa_handler == note_child;
		raise(SIGKILL);
		return 0;
	});

	EXPECT_TRUE(facts->survived) << "ended by signal " << WTERMSIG(outcome.status);
	EXPECT_TRUE(facts->sigchld_handler_kept);
	ASSERT_TRUE(WIFSIGNALED(outcome.status));
	EXPECT_EQ(WTERMSIG(outcome.status), SIGKILL);
}

struct identity_facts {
	int result;
	uid_t uid[3];
	gid_t gid[3];
	int groups;
	struct rlimit core;
};

static void record_identity(identity_facts &facts)
{
	getresuid(&facts.uid[0], &facts.uid[1], &facts.uid[2]);
	getresgid(&facts.gid[0], &facts.gid[1], &facts.gid[2]);
	facts.groups = getgroups(0, nullptr);
	getrlimit(RLIMIT_CORE, &facts.core);
}

/* As after exec of a set-user-ID root file by nobody with two groups. */
TEST(privileged_start_identity, set_user_id_start_leaves_root_only)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to take the identity of a set-user-ID start";
	shared<identity_facts> facts;
	child_outcome outcome = run_in_child([&] {
		const gid_t groups[] = { 100, NOBODY };
		struct rlimit unlimited = { RLIM_INFINITY, RLIM_INFINITY };

		if (setrlimit(RLIMIT_CORE, &unlimited) != 0 || setgroups(2, groups) != 0 ||
		    setresgid(NOBODY, NOBODY, NOBODY) != 0 || setresuid(NOBODY, 0, 0) != 0)
			return 1;
		facts->result = privileged_start();
		record_identity(*facts);
		return 0;
	});

	ASSERT_EQ(outcome.status, 0) << outcome.err;
	EXPECT_EQ(facts->result, 1);
	EXPECT_EQ(outcome.err, "");
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(facts->uid[i], 0u) << i;
		EXPECT_EQ(facts->gid[i], 0u) << i;
	}
	EXPECT_EQ(facts->groups, 0);
	EXPECT_EQ(facts->core.rlim_cur, 0u);
	EXPECT_EQ(facts->core.rlim_max, 0u);
}

TEST(privileged_start_identity, without_privileges_group_list_step_fails)
{
	shared<identity_facts> facts;
	child_outcome outcome = run_in_child([&] {
		struct rlimit core;

		if (geteuid() == 0 && !become_nobody())
			return 1;
		/* A non-zero soft limit, so that lowering it shows. */
		getrlimit(RLIMIT_CORE, &core);
		core.rlim_cur = core.rlim_max;
		setrlimit(RLIMIT_CORE, &core);
		facts->result = privileged_start();
		record_identity(*facts);
		return 0;
	});

	ASSERT_EQ(outcome.status, 0) << outcome.err;
	EXPECT_EQ(facts->result, 0);
	EXPECT_EQ(outcome.err, std::string("Couldn't clear group list: ") + strerror(EPERM) + "\n");
	EXPECT_EQ(facts->core.rlim_cur, 0u);
	EXPECT_EQ(facts->core.rlim_max, 0u);
	EXPECT_NE(facts->uid[1], 0u) << "the identity steps come after the group list";
}

} // namespace
