/* The bootsim program run as a user runs it: in a scratch directory, with a
 * time limit, and with the descriptor limit the caller chooses. */
#ifndef TESTS_BOOTSIM_PROGRAM_H
#define TESTS_BOOTSIM_PROGRAM_H

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"

namespace program_test {

struct result {
	int status = -1;	/* exit status, 128 + signal, or -1 when it could not run */
	bool timed_out = false;
	std::string out;
	std::string err;
};

struct invocation {
	std::vector<std::string> args{};
	std::string input{};
	int timeout_seconds = 60;
	rlim_t nofile = 0;	/* soft and hard RLIMIT_NOFILE in the child; 0 keeps the caller's */
};

inline bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

/* Runs bootsim in dir; a run past its time limit is killed and reported. */
inline result run(const test_support::scratch_dir &dir, invocation how)
{
	how.args.insert(how.args.begin(), BOOTSIM_PROGRAM);
	std::vector<char *> argv;
	for (auto &a : how.args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	std::string in = dir.write("stdin", how.input), out = dir / "stdout", err = dir / "stderr";
	std::string cwd = dir.path();

	result r;
	pid_t pid = fork();
	if (pid < 0)
		return r;
	if (pid == 0) {
		/* Only async-signal-safe calls until exec. */
		struct rlimit limit = {how.nofile, how.nofile};
		int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
		    e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
		    chdir(cwd.c_str()) < 0 || (how.nofile && setrlimit(RLIMIT_NOFILE, &limit) < 0))
			_exit(126);
		execv(BOOTSIM_PROGRAM, argv.data());
		_exit(127);
	}
	int ws = 0;
	for (int waited_ms = 0;; waited_ms += 5) {
		if (waitpid(pid, &ws, WNOHANG) == pid)
			break;
		if (waited_ms >= how.timeout_seconds * 1000) {
			r.timed_out = true;
			kill(pid, SIGKILL);
			waitpid(pid, &ws, 0);
			break;
		}
		struct timespec pause = {0, 5 * 1000 * 1000};
		nanosleep(&pause, nullptr);
	}
	r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
	r.out = test_support::read_file(out);
	r.err = test_support::read_file(err);
	return r;
}

}

#endif
