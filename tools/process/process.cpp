// SPDX-License-Identifier: MIT
#include "tools/process/process.h"

#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "filter_close_range needs this machine's audit architecture"
#endif

namespace process {

namespace {

bool fault_signal(int sig)
{
	return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL ||
	       sig == SIGTRAP || sig == SIGABRT;
}

void default_signal_state()
{
	sigset_t none;

	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	for (int sig = 1; sig < SIGRTMIN; sig++)
		if (!fault_signal(sig) && sig != SIGKILL && sig != SIGSTOP)
			signal(sig, SIG_DFL);
}

/* write(2) only: the child may be the fork of a threaded process. */
bool refused(const char *what)
{
	const char head[] = "child set-up refused: ";
	size_t length = 0;

	while (what[length])
		length++;
	(void)!write(2, head, sizeof head - 1);
	(void)!write(2, what, length);
	(void)!write(2, "\n", 1);
	return false;
}

void streams_to_null()
{
	int null = open("/dev/null", O_RDWR);

	if (null >= 0) {
		dup2(null, 0);
		dup2(null, 1);
		dup2(null, 2);
		if (null > 2)
			close(null);
	}
}

/* In the child, before body. in is -1 for /dev/null. */
bool set_up(const options &how, int in, int out, int err)
{
	if (how.quiet) {
		streams_to_null();
	} else {
		dup2(out, 1);
		if (!how.pass_stderr)
			dup2(err, 2);
		if (in == -1)
			in = open("/dev/null", O_RDONLY);
		if (in != -1 && in != 0) {
			dup2(in, 0);
			close(in);
		}
	}
	if (how.default_signals)
		default_signal_state();
	if (!how.directory.empty() && chdir(how.directory.c_str()) != 0)
		return refused("chdir");
	struct rlimit limit = { how.nofile, how.nofile };
	if (how.nofile && setrlimit(RLIMIT_NOFILE, &limit) != 0)
		return refused("RLIMIT_NOFILE");
	if (how.as && !become(*how.as))
		return refused("identity");
	return true;
}

std::string read_back(int fd)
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

/* A memfd holding bytes, read from its start; -1 when it can't be made. */
int input_file(const std::string &bytes)
{
	int fd = memfd_create("child-stdin", MFD_CLOEXEC);
	size_t done = 0;

	while (fd != -1 && done < bytes.size()) {
		ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
		if (n <= 0) {
			close(fd);
			return -1;
		}
		done += static_cast<size_t>(n);
	}
	if (fd != -1 && lseek(fd, 0, SEEK_SET) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

/* The raw wait status of child pid, -1 when it can't be waited for. */
int wait_for(pid_t pid)
{
	int status = -1;

	while (waitpid(pid, &status, 0) == -1 && errno == EINTR)
		;
	return status;
}

/* Waits at most seconds, polling, then kills the child. */
int wait_at_most(pid_t pid, int seconds, bool *timed_out)
{
	int status = -1;

	for (int waited_ms = 0;; waited_ms += 5) {
		pid_t done = waitpid(pid, &status, WNOHANG);
		if (done == pid || (done == -1 && errno != EINTR))
			return status;
		if (waited_ms >= seconds * 1000) {
			*timed_out = true;
			kill(pid, SIGKILL);
			return wait_for(pid);
		}
		struct timespec pause = { 0, 5 * 1000 * 1000 };
		nanosleep(&pause, nullptr);
	}
}

/*
 * A descriptor of ours that took 0, 1 or 2 (the caller left that one
 * closed), moved above them: in the child, dup2 onto its own number would
 * leave it close-on-exec, and another stream's dup2 could replace it.
 */
int above_stdio(int fd)
{
	if (fd < 0 || fd > 2)
		return fd;
	int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
	close(fd);
	return moved;
}

void close_all(std::initializer_list<int> fds)
{
	for (int fd : fds)
		if (fd != -1)
			close(fd);
}

/* Forks a child that runs body and exits with body's result; stdio is
 * flushed first so the child can't write our pending output a second time.
 * The child's pid, -1 when it could not be started. */
pid_t start_child(const std::function<int()> &body)
{
	fflush(stdout);
	fflush(stderr);
	pid_t pid = fork();
	if (pid == 0)
		_exit(body());
	return pid;
}

} // namespace

bool outcome::exited() const
{
	return status != -1 && WIFEXITED(status);
}

int outcome::code() const
{
	if (status == -1)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

outcome run(const std::function<int()> &body, const options &how)
{
	outcome result;
	int out = -1, err = -1, in = -1;

	if (!how.quiet) {
		out = above_stdio(memfd_create("child-stdout", MFD_CLOEXEC));
		err = above_stdio(memfd_create("child-stderr", MFD_CLOEXEC));
		if (out == -1 || err == -1) {
			close_all({ out, err });
			result.err = "memfd_create failed";
			return result;
		}
		if (!how.input.empty() && (in = above_stdio(input_file(how.input))) == -1) {
			close_all({ out, err });
			result.err = "can't hold the child's input";
			return result;
		}
	}
	pid_t pid = start_child([&] {
		if (!set_up(how, in, out, err))
			return SETUP_FAILED;
		return body();
	});
	if (pid == -1)
		result.err = "fork failed";
	else if (how.timeout_seconds > 0)
		result.status = wait_at_most(pid, how.timeout_seconds, &result.timed_out);
	else
		result.status = wait_for(pid);
	if (!how.quiet) {
		result.out = read_back(out);
		result.err += read_back(err);
	}
	close_all({ out, err, in });
	return result;
}

command_line::command_line(const std::string &path, const std::vector<std::string> &args,
			   const std::string &argv0)
{
	words.push_back(path);
	words.push_back(argv0.empty() ? path : argv0);
	words.insert(words.end(), args.begin(), args.end());
	for (size_t i = 1; i < words.size(); i++)
		argv.push_back(words[i].data());
	argv.push_back(nullptr);
}

command_line::command_line(const command_line &other)
	: command_line(other.words[0],
		       std::vector<std::string>(other.words.begin() + 2, other.words.end()),
		       other.words[1])
{
}

int command_line::exec() const
{
	execv(words[0].c_str(), argv.data());
	perror(words[0].c_str());
	return 126;
}

outcome run_program(const std::string &path, const std::vector<std::string> &args,
		    const options &how)
{
	command_line program(path, args);

	return run([&] { return program.exec(); }, how);
}

outcome run_shell(const std::string &command, const options &how)
{
	return run_program("/bin/sh", { "-c", command }, how);
}

bool become(identity who)
{
	return setgroups(0, nullptr) == 0 && setresgid(who.gid, who.gid, who.gid) == 0 &&
	       setresuid(who.uid, who.uid, who.uid) == 0;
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

} // namespace process
