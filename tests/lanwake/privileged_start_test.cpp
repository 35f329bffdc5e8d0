// SPDX-License-Identifier: MIT
/* privileged_start in forked children: descriptors, signals, core limit and
 * identity, with close_range as the kernel has it, refused with ENOSYS, and
 * refused with /proc hidden as well. */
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

#include "lanwake/lanwake.h"
#include "tests/lanwake/child.h"
#include "tests/support/skip.h"

using namespace lanwake_test;

namespace {

// What one descriptor refers to. Device and inode together identify the file, so equal pairs
// before and after mean the descriptor was left on the same file.
struct descriptor_state {
	bool open;
	bool dev_null;
	int access_mode;
	dev_t device;
	ino_t inode;
};

static descriptor_state look_at(int fd)
{
	// All fields are zero and false, which is also the answer for a closed descriptor.
	descriptor_state state{};
	struct stat st, null_st;
	int flags = fcntl(fd, F_GETFL);

	if (flags == -1 || fstat(fd, &st) != 0)
		return state;
	state.open = true;
	state.access_mode = flags & O_ACCMODE;
	state.device = st.st_dev;
	state.inode = st.st_ino;
	// The device number is compared, not the inode, so another node for the same null device
	// counts as well.
	state.dev_null = S_ISCHR(st.st_mode) && stat("/dev/null", &null_st) == 0 &&
			 st.st_rdev == null_st.st_rdev;
	return state;
}

// Filled in by the forked child and judged by the test after the child has ended.
struct start_facts {
	bool filter_installed;
	bool close_range_refused;
	int result;
	descriptor_state before[3], after[3];
	bool inherited_open_after[3];
};

/* close_range refused leaves the walk of /proc/self/fd; with /proc hidden
 * as well, the loop up to the hard limit. */
enum class close_way { kernel_close_range, enosys_proc_walk, enosys_limit_loop };

// The result becomes part of the test names, where GoogleTest wants only letters, digits and
// underscores.
static std::string way_name(close_way way)
{
	switch (way) {
	case close_way::kernel_close_range:
		return "close_range";
	case close_way::enosys_proc_walk:
		return "enosys_proc_walk";
	case close_way::enosys_limit_loop:
		return "enosys_limit_loop";
	}
	return "unknown";
}

/* In a child: the filter for the way, and /proc hidden for the loop; the
 * child's exit status when it can't have them, else 0.  refused tells
 * whether close_range now fails with ENOSYS. */
static int take_way(close_way way, bool &installed, bool &refused)
{
	installed = filter_close_range(way != close_way::kernel_close_range);
	// The probe asks for descriptor 1000 alone, far from the ones the tests look at. Any error
	// other than ENOSYS doesn't count as refused.
	refused = close_range(1000, 1000, 0) == -1 && errno == ENOSYS;
	if (way == close_way::enosys_limit_loop && !hide_proc())
		return SKIP_EXIT;
	return 0;
}

// Each test hands start a setup that spoils the descriptors, then passes the outcome to
// expect_way_and_result before it looks at facts.
class privileged_start_descriptors : public ::testing::TestWithParam<close_way> {
protected:
	/* Runs setup, privileged_start and the observation in a child. */
	child_outcome start(const std::function<void()> &setup)
	{
		return run_in_child([&] {
			// A non-zero status ends the child here, before privileged_start has run.
			if (int status = take_way(GetParam(), facts->filter_installed,
						  facts->close_range_refused))
				return status;
			// Recorded before setup runs, since setup may close these very descriptors.
			for (int fd = 0; fd < 3; fd++)
				facts->before[fd] = look_at(fd);
			setup();
			facts->result = privileged_start();
			for (int fd = 0; fd < 3; fd++)
				facts->after[fd] = look_at(fd);
			// Tells something only in the test whose setup opens these numbers.
			for (int i = 0; i < 3; i++)
				facts->inherited_open_after[i] = fcntl(inherited[i], F_GETFD) != -1;
			return 0;
		});
	}

	void expect_way_and_result(const child_outcome &outcome)
	{
		// The skip returns from this helper only, so each test has to ask IsSkipped afterwards and
		// return by itself.
		SKIP_UNLESS(usable(outcome), outcome.err);
		ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.err;
		ASSERT_TRUE(facts->filter_installed);
		EXPECT_EQ(facts->close_range_refused, GetParam() != close_way::kernel_close_range);
		// Without root the call fails at the group list. The descriptors are dealt with before
		// that, so the rest of the checks hold for any user.
		if (geteuid() == 0) {
			EXPECT_EQ(facts->result, 1) << outcome.err;
		}
	}

	shared<start_facts> facts;
	// One just above the standard three, one in the middle, and the last that fits under a soft
	// limit of 64.
	int inherited[3] = { 7, 40, 63 };
};

TEST_P(privileged_start_descriptors, closed_stdout_comes_back_on_dev_null)
{
	child_outcome outcome = start([] { close(1); });

	expect_way_and_result(outcome);
	if (IsSkipped())
		return;
	// The new descriptor has to be usable in both directions, hence O_RDWR below.
	EXPECT_TRUE(facts->after[1].dev_null);
	EXPECT_EQ(facts->after[1].access_mode, O_RDWR);
	for (int fd : { 0, 2 }) {
		EXPECT_TRUE(facts->after[fd].open) << fd;
		// The two that were open must still be the caller's files, not be reopened on /dev/null
		// with the missing one.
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
	if (IsSkipped())
		return;
	// Nothing is compared with before: all three were closed by the setup, so all three have to be
	// on /dev/null.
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
		// With a soft limit of 64, dup2 accepts 63 as the highest number.
		limit.rlim_cur = 64;
		setrlimit(RLIMIT_NOFILE, &limit);
		for (int fd : inherited)
			dup2(2, fd);
	});

	expect_way_and_result(outcome);
	if (IsSkipped())
		return;
	for (int i = 0; i < 3; i++)
		EXPECT_FALSE(facts->inherited_open_after[i]) << "descriptor " << inherited[i];
	// The closing must start at 3: the standard descriptors keep their files.
	for (int fd = 0; fd < 3; fd++)
		EXPECT_EQ(facts->after[fd].inode, facts->before[fd].inode) << fd;
}

static const close_way all_ways[] = { close_way::kernel_close_range, close_way::enosys_proc_walk,
				      close_way::enosys_limit_loop };

INSTANTIATE_TEST_SUITE_P(every_way, privileged_start_descriptors, ::testing::ValuesIn(all_ways),
			 [](const auto &info) { return way_name(info.param); });

/* A caller may open a descriptor and then lower its limits below it: the
 * table ends at the new soft limit, the descriptor is still there. */
struct beyond_case {
	const char *name;
	// The soft limit put in place after the descriptors are open.
	rlim_t soft;
	bool lower_hard;	/* the hard limit too, to soft */
	bool fill_below;	/* every slot from 3 to soft - 1 taken as well */
	bool near_hard;		/* and one at the old hard limit - 1 */
};

// Enough for the sample set_up_beyond takes. With a soft limit of 1024 the step is 33, which picks
// the 31 multiples from 33 to 1023; descriptor 100 and the one near the hard limit make 33.
constexpr int MAX_WATCHED = 64;

struct beyond_facts {
	bool filter_installed;
	bool close_range_refused;
	bool setup_done;
	int result;
	int watched;
	int fd[MAX_WATCHED];
	bool open_before[MAX_WATCHED];
	bool open_after[MAX_WATCHED];
	// Inode numbers, with 0 for a descriptor that is closed.
	ino_t std_before[3], std_after[3];
};

class privileged_start_beyond_limits
	: public ::testing::TestWithParam<std::tuple<close_way, beyond_case>> {};

// A number that no longer fits is dropped without notice; it is opened all the same but not
// checked.
static void watch(beyond_facts &facts, int fd)
{
	if (facts.watched < MAX_WATCHED)
		facts.fd[facts.watched++] = fd;
}

static bool open_fd(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Opens first and lowers the limits last, since dup2 refuses numbers at or above the soft limit.
// False means a step failed, for example because the hard limit is 100 or less.
static bool set_up_beyond(beyond_facts &facts, const beyond_case &c)
{
	struct rlimit limit;

	if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
		return false;
	// Raising the soft limit to the hard one needs no privilege and makes room for every number
	// opened below.
	limit.rlim_cur = limit.rlim_max;
	if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || dup2(2, 100) != 100)
		return false;
	watch(facts, 100);
	if (c.near_hard) {
		// The highest number that can be had: 4095 under a hard limit of 4096.
		int top = static_cast<int>(limit.rlim_max) - 1;

		if (dup2(2, top) != top)
			return false;
		watch(facts, top);
	}
	/* Watched: a sample spread over the whole range, the last one included. */
	const int step = static_cast<int>(c.soft) / 32 + 1;
	for (int fd = 3; c.fill_below && fd < static_cast<int>(c.soft); fd++) {
		if (dup2(2, fd) != fd)
			return false;
		// With a soft limit of 50 the step is 2, so the even numbers from 4 to 48 are watched, and
		// 49 as the last one.
		if (fd % step == 0 || fd == static_cast<int>(c.soft) - 1)
			watch(facts, fd);
	}
	// Lowering a limit closes nothing: descriptors above it stay open, and that is the state under
	// test.
	limit.rlim_cur = c.soft;
	if (c.lower_hard)
		limit.rlim_max = c.soft;
	return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// GoogleTest finds these overloads by argument type and prints the name instead of the raw bytes
// of the parameter.
void PrintTo(close_way way, std::ostream *os) { *os << way_name(way); }
void PrintTo(const beyond_case &c, std::ostream *os) { *os << c.name; }

TEST_P(privileged_start_beyond_limits, every_descriptor_above_2_is_closed)
{
	const auto &[way, c] = GetParam();
	shared<beyond_facts> facts;
	child_outcome outcome = run_in_child([&] {
		struct stat st;

		if (int status = take_way(way, facts->filter_installed, facts->close_range_refused))
			return status;
		// Taken before the setup, so that the comparison at the end covers the setup as well as
		// the call.
		for (int fd = 0; fd < 3; fd++)
			facts->std_before[fd] = fstat(fd, &st) == 0 ? st.st_ino : 0;
		facts->setup_done = set_up_beyond(*facts, c);
		// Shows that the descriptors really were open, so that finding them closed later is the
		// work of privileged_start.
		for (int i = 0; i < facts->watched; i++)
			facts->open_before[i] = open_fd(facts->fd[i]);
		facts->result = privileged_start();
		for (int i = 0; i < facts->watched; i++)
			facts->open_after[i] = open_fd(facts->fd[i]);
		for (int fd = 0; fd < 3; fd++)
			facts->std_after[fd] = fstat(fd, &st) == 0 ? st.st_ino : 0;
		return 0;
	});

	SKIP_UNLESS(usable(outcome), outcome.err);
	ASSERT_EQ(outcome.status, 0) << outcome.err;
	ASSERT_TRUE(facts->filter_installed);
	// Must hold before the lists are read: a setup that stopped half way would leave few
	// descriptors to check, or none.
	ASSERT_TRUE(facts->setup_done);
	EXPECT_EQ(facts->close_range_refused, way != close_way::kernel_close_range);
	if (geteuid() == 0) {
		EXPECT_EQ(facts->result, 1) << outcome.err;
	}
	// With nothing watched the loop below would pass without checking anything.
	ASSERT_GT(facts->watched, 0);
	for (int i = 0; i < facts->watched; i++) {
		EXPECT_TRUE(facts->open_before[i]) << "descriptor " << facts->fd[i];
		EXPECT_FALSE(facts->open_after[i]) << "descriptor " << facts->fd[i];
	}
	for (int fd = 0; fd < 3; fd++) {
		// Closed before and after would give 0 both times and pass the comparison that follows.
		EXPECT_NE(facts->std_after[fd], 0u) << fd;
		EXPECT_EQ(facts->std_after[fd], facts->std_before[fd]) << fd;
	}
}

static std::string beyond_name(const ::testing::TestParamInfo<std::tuple<close_way, beyond_case>> &info)
{
	// Gives names such as "close_range_descriptor_100_soft_limit_50".
	return way_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

// The hard limit stays as it was in these cases, so the loop up to it still reaches every
// descriptor and all three ways are tried.
static const beyond_case below_hard_limit[] = {
	{ "descriptor_100_soft_limit_50", 50, false, false, false },
	{ "table_full_below_soft_limit_50", 50, false, true, false },
	/* More than one read of /proc/self/fd, closing as it goes. */
	{ "a_thousand_open_soft_limit_1024", 1024, false, true, false },
};

INSTANTIATE_TEST_SUITE_P(below_hard_limit, privileged_start_beyond_limits,
			 ::testing::Combine(::testing::ValuesIn(all_ways),
					    ::testing::ValuesIn(below_hard_limit)),
			 beyond_name);

/* The loop up to the hard limit can't see these: only close_range and the
 * kernel's list can. */
static const beyond_case above_hard_limit[] = {
	{ "descriptor_100_both_limits_50", 50, true, false, false },
	{ "at_the_old_hard_limit_both_limits_50", 50, true, false, true },
	{ "table_full_below_both_limits_4", 4, true, true, false },
	{ "a_thousand_open_and_one_at_the_old_hard_limit_both_limits_1024", 1024, true, true, true },
};

// Here the hard limit drops below open descriptors, so the combination leaves out
// enosys_limit_loop.
INSTANTIATE_TEST_SUITE_P(above_hard_limit, privileged_start_beyond_limits,
			 ::testing::Combine(::testing::Values(close_way::kernel_close_range,
							      close_way::enosys_proc_walk),
					    ::testing::ValuesIn(above_hard_limit)),
			 beyond_name);

struct signal_facts {
	bool survived;
	bool sigchld_kept;
};

// Does nothing; the tests only compare its address with the handler found afterwards.
static void note_child(int) {}

TEST(privileged_start_signals, catchable_signals_do_nothing_sigkill_still_ends_it)
{
	shared<signal_facts> facts;
	child_outcome outcome = run_in_child([&] {
		struct sigaction chld {}, now {};

		chld.sa_handler = note_child;
		// Installed before the start, to see that SIGCHLD is left alone while the other signals
		// become ignored.
		sigaction(SIGCHLD, &chld, nullptr);
		privileged_start();
		// Left at their default action, most of these would end the child. The first and last
		// real-time signals mark the ends of that range.
		for (int sig : { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1,
				 SIGUSR2, SIGRTMIN, SIGRTMAX })
			raise(sig);
		facts->survived = true;
		sigaction(SIGCHLD, nullptr, &now);
		facts->sigchld_kept = now.sa_handler == note_child;
		// SIGKILL can't be ignored, so the return after it is not reached and the test expects a
		// death by this signal.
		raise(SIGKILL);
		return 0;
	});

	EXPECT_TRUE(facts->survived) << "ended by signal " << WTERMSIG(outcome.status);
	EXPECT_TRUE(facts->sigchld_kept) << "SIGCHLD keeps the caller's handler";
	ASSERT_TRUE(WIFSIGNALED(outcome.status));
	EXPECT_EQ(WTERMSIG(outcome.status), SIGKILL);
}

/* What a caller leaves behind in its signal state; each survives exec but
 * the handler, which only a caller in the same process can leave. */
struct caller_signals {
	const char *name;
	bool block_all;
	bool pend_blocked;	/* SIGTERM, SIGUSR1 and SIGCHLD raised while blocked */
	// Null leaves SIGCHLD at its default action.
	void (*sigchld)(int);
};

// The state just after privileged_start, and what safe_system returned for a command run in that
// state.
struct caller_signal_facts {
	bool survived;
	bool mask_empty;
	bool nothing_pending;
	bool sigchld_inherited;
	unsigned long long ignored;
	int command_status;
};

class privileged_start_caller_signals : public ::testing::TestWithParam<caller_signals> {};

TEST_P(privileged_start_caller_signals, start_leaves_nothing_blocked_and_sigchld_as_inherited)
{
	const caller_signals &c = GetParam();
	shared<caller_signal_facts> facts;
	child_outcome outcome = run_in_child([&] {
		sigset_t set;
		struct sigaction chld {}, now {};

		// A full set for the first case; the second empties it and blocks just the three signals
		// it raises.
		sigfillset(&set);
		if (c.block_all)
			sigprocmask(SIG_BLOCK, &set, nullptr);
		if (c.pend_blocked) {
			sigemptyset(&set);
			for (int sig : { SIGTERM, SIGUSR1, SIGCHLD })
				sigaddset(&set, sig);
			// Signals raised while blocked stay pending. If privileged_start cleared the mask
			// before it ignored SIGTERM and SIGUSR1, the child would end there; ignoring a signal
			// discards a pending one.
			sigprocmask(SIG_BLOCK, &set, nullptr);
			for (int sig : { SIGTERM, SIGUSR1, SIGCHLD })
				raise(sig);
		}
		// Comes after the raising, so in the case with everything at once SIGCHLD is already
		// pending when it is set to be ignored.
		if (c.sigchld) {
			chld.sa_handler = c.sigchld;
			sigaction(SIGCHLD, &chld, nullptr);
		}
		/* Without root it fails at the group list, the signals set. */
		privileged_start();
		facts->survived = true;
		// A null new set changes nothing and only reads the current mask.
		sigprocmask(SIG_BLOCK, nullptr, &set);
		facts->mask_empty = sigisemptyset(&set);
		sigpending(&set);
		facts->nothing_pending = sigisemptyset(&set);
		sigaction(SIGCHLD, nullptr, &now);
		// The flag is checked too, because with SA_SIGINFO set the handler would be in the other
		// member, sa_sigaction.
		facts->sigchld_inherited = now.sa_handler == (c.sigchld ? c.sigchld : SIG_DFL) &&
					   !(now.sa_flags & SA_SIGINFO);
		facts->ignored = own_signal_mask("SigIgn");
		// Last, because it starts a child of its own. A shell that ends with 3 gives the wait
		// status 3 << 8, which is 768.
		facts->command_status = safe_system("exit 3");
		return 0;
	});

	ASSERT_EQ(outcome.status, 0) << outcome.err;
	EXPECT_TRUE(facts->survived);
	EXPECT_TRUE(facts->mask_empty);
	EXPECT_TRUE(facts->nothing_pending);
	EXPECT_TRUE(facts->sigchld_inherited);
	// Compared as a whole mask, so one signal too many fails as well as one too few.
	EXPECT_EQ(facts->ignored, intended_ignored_mask(c.sigchld == SIG_IGN));
	/* An ignored SIGCHLD lets the kernel reap the shell: the wait fails. */
	EXPECT_EQ(facts->command_status, c.sigchld == SIG_IGN ? -1 : 3 << 8) << outcome.err;
}

static const caller_signals caller_signal_cases[] = {
	{ "everything_blocked", true, false, nullptr },
	{ "blocked_and_pending", false, true, nullptr },
	{ "sigchld_ignored", false, false, SIG_IGN },
	{ "sigchld_handled", false, false, note_child },
	{ "all_of_them", true, true, SIG_IGN },
};

void PrintTo(const caller_signals &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(callers, privileged_start_caller_signals,
			 ::testing::ValuesIn(caller_signal_cases),
			 [](const auto &info) { return std::string(info.param.name); });

// The three places hold the real, the effective and the saved id, in that order.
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
	// With a size of zero getgroups stores nothing and returns the number of supplementary groups.
	facts.groups = getgroups(0, nullptr);
	getrlimit(RLIMIT_CORE, &facts.core);
}

/* As after exec of a set-user-ID root file by nobody with two groups. */
TEST(privileged_start_identity, set_user_id_start_leaves_root_only)
{
	SKIP_UNLESS(geteuid() == 0, "needs root to take the identity of a set-user-ID start");
	shared<identity_facts> facts;
	child_outcome outcome = run_in_child([&] {
		const gid_t groups[] = { 100, NOBODY };
		struct rlimit unlimited = { RLIM_INFINITY, RLIM_INFINITY };

		// The user id goes last: raising the hard core limit and setting groups need root. Real
		// becomes nobody while effective and saved stay 0, as exec of a set-user-ID root file
		// leaves them; the group ids are all nobody's.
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
	// The saved ids count as well: a leftover nobody in any of the three places would fail.
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(facts->uid[i], 0u) << i;
		EXPECT_EQ(facts->gid[i], 0u) << i;
	}
	EXPECT_EQ(facts->groups, 0);
	// The setup raised both core limits to infinity, so the zeros come from privileged_start.
	EXPECT_EQ(facts->core.rlim_cur, 0u);
	EXPECT_EQ(facts->core.rlim_max, 0u);
}

TEST(privileged_start_identity, without_privileges_group_list_step_fails)
{
	shared<identity_facts> facts;
	child_outcome outcome = run_in_child([&] {
		struct rlimit core;

		// Started by root, the test gives up its privileges first; any other user already lacks
		// them.
		if (geteuid() == 0 && !become_nobody())
			return 1;
		/* A non-zero soft limit, so that lowering it shows. */
		getrlimit(RLIMIT_CORE, &core);
		// Raising the soft limit as far as the hard one is allowed without privileges.
		core.rlim_cur = core.rlim_max;
		setrlimit(RLIMIT_CORE, &core);
		facts->result = privileged_start();
		record_identity(*facts);
		return 0;
	});

	ASSERT_EQ(outcome.status, 0) << outcome.err;
	EXPECT_EQ(facts->result, 0);
	EXPECT_EQ(outcome.err, std::string("Couldn't clear group list: ") + strerror(EPERM) + "\n");
	// The call failed and yet both limits are 0, so the core limit is set before the group list is
	// cleared.
	EXPECT_EQ(facts->core.rlim_cur, 0u);
	EXPECT_EQ(facts->core.rlim_max, 0u);
	EXPECT_NE(facts->uid[1], 0u) << "the identity steps come after the group list";
}

} // namespace
