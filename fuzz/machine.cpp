// SPDX-License-Identifier: MIT
#include "fuzz/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "fuzz/check.h"
#include "loader/arm64/linux/loader.h"

namespace fuzz_machine {

namespace {

/* Memory, not a disk: a file truncated and written again for every input
 * must not wait for the disk (ext4 flushes such a file on close). */
std::string scratch_base()
{
	const char *tmp = getenv("TMPDIR");
	// Prefers /dev/shm when it is writable, then a TMPDIR that is set and not empty, then /tmp.
	std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
	return base + "/linuxload-fuzz";
}

/* A finding ends the process without its exit handlers: directories of
 * processes that are gone are removed by the next one. */
void remove_stale(const std::string &base)
{
	DIR *dir = opendir(base.c_str());
	if (!dir)
		return;
	while (dirent *e = readdir(dir)) {
		char *end;
		long pid = strtol(e->d_name, &end, 10);
		// Signal 0 sends nothing and only asks whether the process exists; any error but ESRCH
		// keeps the directory. Names that are not a positive number are removed too, except those
		// beginning with a dot, which spares "." and "..".
		if (*end || pid <= 0 || (kill((pid_t)pid, 0) != 0 && errno == ESRCH))
			if (e->d_name[0] != '.')
				(void)!system(("rm -rf '" + base + "/" + e->d_name + "'").c_str());
	}
	closedir(dir);
}

std::string scratch_path;

void remove_scratch()
{
	(void)!system(("rm -rf '" + scratch_path + "'").c_str());
}

}

const std::string &scratch()
{
	if (scratch_path.empty()) {
		std::string base = scratch_base();
		// The result is ignored because another process may have made the base already; if it is
		// really missing, the mkdir of the process's own directory below fails and reports it.
		mkdir(base.c_str(), 0700);
		remove_stale(base);
		std::string path = base + "/" + std::to_string(getpid());
		CHECK(mkdir(path.c_str(), 0700) == 0, "cannot make the scratch directory %s",
		      path.c_str());
		// Set only once the directory exists, as a path that is not empty means ready to use.
		scratch_path = path;
		// Registered after scratch_path was constructed, so at exit the handler runs before that
		// string is destroyed.
		atexit(remove_scratch);
	}
	return scratch_path;
}

void write_file(const std::string &path, const std::string &bytes)
{
	std::string full = scratch() + "/" + path;
	// Truncating lets each input replace the file of the one before. Directories named in path
	// must already exist, as only the file is created.
	int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	CHECK(fd >= 0, "cannot write %s", full.c_str());
	CHECK(write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size(), "short write to %s",
	      full.c_str());
	close(fd);
}

session::session(const bootsim::machine_config &config)
{
	std::string error;
	CHECK(bootsim::machine_start(config, &error), "machine_start: %s", error.c_str());
	bootsim::module_attach(on_module_load, on_module_unload);
}

session::~session()
{
	// Undoes the constructor in reverse, the module before the machine. loader_state is global and
	// outlives both, so it is reset for the next input.
	bootsim::module_close();
	bootsim::machine_stop();
	loader_state = loader_state_record{};
}

void check_nothing_left()
{
	boot_hooks_clear();
	bootsim::accounting now = bootsim::live();
	std::vector<std::string> left = bootsim::leftovers();
	// Printed before the check, so that a failure has already listed what was left.
	for (const auto &line : left)
		fprintf(stderr, "%s\n", line.c_str());
	CHECK(left.empty() && now.mem_blocks == 0 && now.pages == 0 && now.files == 0 &&
		      now.holds == 0 && now.image_handles == 0,
	      "something is left on the machine");
	CHECK(loader_state.kernel_loaded == 0 && loader_state.kernel_pages == 0 &&
		      loader_state.cmdline_buffer == nullptr && loader_state.initrd_start == 0,
	      "loader_state still records a kernel after its hooks were dropped");
}

}
