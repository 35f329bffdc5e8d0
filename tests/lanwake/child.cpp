#include "child.h"

#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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
	pid = process::start_child([&] {
		int null = open("/dev/null", O_RDONLY);

		dup2(out, 1);
		dup2(err, 2);
		if (null != -1 && null != 0) {
			dup2(null, 0);
			close(null);
		}
		clean_signal_state();
		return body();
	});
	if (pid == -1)
		outcome.err = "fork failed";
	else
		outcome.status = process::wait_for(pid);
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
