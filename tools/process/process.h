// SPDX-License-Identifier: MIT
/* Children run by the tests and the benchmarks: one way to start one, set
 * up what it inherits and read back how it ended and what it wrote. Neither
 * the tests nor the benchmarks may link the other's code, so this is here. */
#ifndef TOOLS_PROCESS_PROCESS_H
#define TOOLS_PROCESS_PROCESS_H

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/types.h>

namespace process {

constexpr unsigned NOBODY = 65534;

struct identity {
	uid_t uid;
	gid_t gid;
};

constexpr identity nobody{ NOBODY, NOBODY };

/* Exit status of a child whose set-up (directory, limits, identity) was
 * refused; it says why on standard error. */
constexpr int SETUP_FAILED = 125;

/* What a child inherits. By default: the caller's directory, limits, signal
 * state and identity, standard input on /dev/null, standard output and
 * error captured. */
struct options {
	std::string directory{};	/* "" keeps the caller's */
	std::string input{};		/* the bytes on standard input; "" is /dev/null */
	bool quiet = false;		/* all three streams on /dev/null, nothing captured */
	bool pass_stderr = false;	/* standard error stays the caller's, not captured */
	/* No signal blocked and the default disposition for every signal that
	 * is not a fault, whatever whoever started us left. */
	bool default_signals = false;
	rlim_t nofile = 0;		/* soft and hard RLIMIT_NOFILE; 0 keeps the caller's */
	std::optional<identity> as{};	/* that user and group, no supplementary groups */
	int timeout_seconds = 0;	/* killed past it; 0 waits as long as it takes */
};

struct outcome {
	int status = -1;	/* raw wait status; -1 when the child could not be started */
	bool timed_out = false;
	std::string out;	/* written on descriptor 1, in a memfd "child-stdout" */
	std::string err;	/* written on descriptor 2, in a memfd "child-stderr" */

	bool exited() const;
	/* The exit status, 128 + the signal that ended it, or -1 when it did not run. */
	int code() const;
};

/* Runs body in a forked child set up as asked; body's result is its exit
 * status. Set-up in the child makes only async-signal-safe calls. */
outcome run(const std::function<int()> &body, const options &how = {});

/* An argument vector made before the fork, so that the child only execs. */
class command_line {
public:
	/* argv0 "": the path. */
	command_line(const std::string &path, const std::vector<std::string> &args,
		     const std::string &argv0 = "");
	command_line(const command_line &other);
	command_line &operator=(const command_line &) = delete;
	/* Replaces this process; returns 126 (after saying why on standard
	 * error) only when the exec fails. */
	int exec() const;

private:
	std::vector<std::string> words;
	std::vector<char *> argv;
};

/* Runs the program at path (no search path) with these arguments. */
outcome run_program(const std::string &path, const std::vector<std::string> &args,
		    const options &how = {});
/* Runs "/bin/sh -c command". */
outcome run_shell(const std::string &command, const options &how = {});

/* Make this process that user and group with no supplementary groups. */
bool become(identity who);

/* A value a child leaves for its parent: anonymous shared memory survives
 * the child closing all its descriptors. */
template <typename T> class shared {
	static_assert(std::is_trivially_copyable_v<T>);

public:
	shared()
	{
		void *page = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE,
				  MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		if (page == MAP_FAILED)
			abort();
		value = new (page) T{};
	}
	~shared() { munmap(value, sizeof(T)); }
	shared(const shared &) = delete;
	shared &operator=(const shared &) = delete;
	T *operator->() { return value; }
	T &operator*() { return *value; }

private:
	T *value;
};

/* A seccomp filter of identical cost either way: with refuse, close_range
 * fails with ENOSYS as on a kernel without it; without, every call goes
 * through. */
bool filter_close_range(bool refuse);

/* Mounts an empty tmpfs over /proc in a private mount namespace of this
 * process, as in a chroot without it; needs root. False (after saying why
 * on standard error) if refused. */
bool hide_proc();

} // namespace process

#endif
