// SPDX-License-Identifier: MIT
#include "tests/lanwake/child.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace lanwake_test {

unsigned long long intended_ignored_mask(bool sigchld_ignored)
{
	unsigned long long mask = 0;
	/* The C library refuses to change the signals it keeps for itself, so
	 * they stay as the caller left them: GNU make, for one, starts its
	 * commands with them ignored. */
	unsigned long long inherited = own_signal_mask("SigIgn");

	for (int sig = 1; sig <= 64; sig++) {
		unsigned long long bit = 1ull << (sig - 1);
		bool library_own = sig > SIGSYS && sig < SIGRTMIN;

		if (library_own)
			mask |= inherited & bit;
		else if (sig != SIGKILL && sig != SIGSTOP && (sig != SIGCHLD || sigchld_ignored))
			mask |= bit;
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
