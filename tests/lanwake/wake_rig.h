// SPDX-License-Identifier: MIT
/* A scratch directory that others can enter, holding the recording stand-in
 * for etherwake and, on request, a set-user-ID root copy of lanwake. */
#ifndef TESTS_LANWAKE_WAKE_RIG_H
#define TESTS_LANWAKE_WAKE_RIG_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/lanwake/child.h"
#include "tools/process/scratch.h"

namespace lanwake_test {

/* One start of the stand-in, as the recorder wrote it down. */
struct wake_record {
	std::map<std::string, std::vector<std::string>> fields;

	const std::vector<std::string> &all(const std::string &key) const;
	std::string one(const std::string &key) const;
};

class wake_rig {
public:
	wake_rig();
	wake_rig(const wake_rig &) = delete;
	wake_rig &operator=(const wake_rig &) = delete;

	/* Empty when the rig is usable; otherwise why the machine can't give it. */
	const std::string &unavailable() const { return problem; }

	/* Copy the built program in, then chown root, then chmod 4755; its path,
	 * or "" with unavailable() saying why. */
	std::string install_setuid_copy();

	/* Runs program in a forked child inside a private mount namespace in
	 * which the stand-in is bound over /usr/sbin/etherwake; caller_setup
	 * runs in that child just before the exec and returns false (with a
	 * message on standard error; the child then exits with
	 * CALLER_SETUP_FAILED) when it can't do its part. */
	child_outcome run(const std::string &program, const std::vector<std::string> &args,
			  const std::function<bool()> &caller_setup = [] { return true; });

	/* What the stand-in recorded since the last call. */
	std::vector<wake_record> take_records();

private:
	std::unique_ptr<process::scratch_dir> scratch;
	std::string dir, stub, log, problem;
};

/* The recorder's descriptor lines "N target" as N -> target. */
std::map<int, std::string> descriptors(const std::vector<std::string> &lines);

} // namespace lanwake_test

#endif
