#include "child.h"

#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "filter_close_range needs this machine's audit architecture"
#endif

namespace lanwake_test {

static bool fault_signal(int sig)
{
	return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL ||
	       sig == SIGTRAP || sig == SIGABRT;
}

/* Whoever started the tests may have left signals blocked or ignored. */
static void clean_signal_state()
{
	sigset_t none;

	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	for (int sig = 1; sig < SIGRTMIN; sig++)
		if (!fault_signal(sig) && sig != SIGKILL && sig != SIGSTOP)
			signal(sig, SIG_DFL);
}

static std::string read_back(int fd)
{
	std::string text;
	char chunk[4096];
	ssize_t n;
	off_t at = 0;

	while ((n = pread(fd, chunk, sizeof chunk, at)) > 0) {
		text.append(chunk, static_cast<size_t>(n));
		at += n;
	}
	return text;
}

child_outcome run_in_child(const std::function<int()> &body)
{
	int out = memfd_create("child-stdout", MFD_CLOEXEC);
	int err = memfd_create("child-stderr", MFD_CLOEXEC);
	child_outcome outcome{ -1, "", "" };
	pid_t pid;

	if (out == -1 || err == -1) {
		outcome.err = "memfd_create failed";
		return outcome;
	}
	/* Or the child would write out our pending output a second time. */
	fflush(stdout);
	fflush(stderr);
	pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_RDONLY);

		dup2(out, 1);
		dup2(err, 2);
		if (null != -1 && null != 0) {
			dup2(null, 0);
			close(null);
		}
		clean_signal_state();
		_exit(body());
	}
	if (pid == -1)
		outcome.err = "fork failed";
	else
		while (waitpid(pid, &outcome.status, 0) == -1 && errno == EINTR)
			;
	outcome.out = read_back(out);
	outcome.err += read_back(err);
	close(out);
	close(err);
	return outcome;
}

bool become_nobody()
{
	return setgroups(0, nullptr) == 0 && setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
	       setresuid(NOBODY, NOBODY, NOBODY) == 0;
}

bool filter_close_range(bool refuse)
{
	/* Compared against a number no call has when nothing is refused. */
	const unsigned target = refuse ? __NR_close_range : 0xffffffffu;
	struct sock_filter code[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_AUDIT_ARCH, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, target, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	struct sock_fprog program = { sizeof code / sizeof code[0], code };

	return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
	       prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool hide_proc()
{
	if (unshare(CLONE_NEWNS) != 0 ||
	    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
	    mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) {
		fprintf(stderr, "can't hide /proc: %s\n", strerror(errno));
		return false;
	}
	return true;
}

unsigned long long intended_ignored_mask()
{
	unsigned long long mask = 0;

	for (int sig = 1; sig <= 64; sig++) {
		bool library_own = sig > SIGSYS && sig < SIGRTMIN;

		if (sig != SIGKILL && sig != SIGSTOP && sig != SIGCHLD && !library_own)
			mask |= 1ull << (sig - 1);
	}
	return mask;
}

unsigned long long own_signal_mask(const char *line)
{
	FILE *status = fopen("/proc/self/status", "re");
	char text[256];
	size_t length = strlen(line);
	unsigned long long mask = ~0ull;

	while (status && fgets(text, sizeof text, status))
		if (strncmp(text, line, length) == 0 && text[length] == ':')
			mask = strtoull(text + length + 1, nullptr, 16);
	if (status)
		fclose(status);
	return mask;
}

int exec_program(const std::string &path, const char *argv0, const std::vector<std::string> &args)
{
	std::vector<char *> argv;

	argv.push_back(const_cast<char *>(argv0));
	for (const std::string &arg : args)
		argv.push_back(const_cast<char *>(arg.c_str()));
	argv.push_back(nullptr);
	execv(path.c_str(), argv.data());
	perror(path.c_str());
	return 126;
}

child_outcome run_program(const std::string &path, const std::vector<std::string> &args)
{
	return run_in_child([&] { return exec_program(path, path.c_str(), args); });
}

void set_hostile_environment()
{
	setenv("LD_PRELOAD", "/nonexistent/libpreload.so", 1);
	setenv("PATH", "/nonexistent:.", 1);
	setenv("IFS", "/", 1);
	setenv("ENV", "/nonexistent/env", 1);
	setenv("BASH_ENV", "/nonexistent/bash_env", 1);
	setenv("SHELL", "/nonexistent/shell", 1);
	setenv("LANWAKE_TEST_LEAK", "1", 1);
}

std::string find_system_program(const char *name)
{
	for (const char *dir : { "/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/" }) {
		std::string path = std::string(dir) + name;

		if (access(path.c_str(), X_OK) == 0)
			return path;
	}
	return "";
}

} // namespace lanwake_test
