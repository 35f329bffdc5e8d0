// SPDX-License-Identifier: MIT
#include "tests/lanwake/wake_rig.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <exception>

namespace lanwake_test {

static const char etherwake_path[] = "/usr/sbin/etherwake";

// Returns a reference, so the empty result is static and outlives the call.
const std::vector<std::string> &wake_record::all(const std::string &key) const
{
	static const std::vector<std::string> none;
	auto found = fields.find(key);

	return found == fields.end() ? none : found->second;
}

// "(missing)" keeps an absent key apart from one recorded with an empty value.
std::string wake_record::one(const std::string &key) const
{
	const std::vector<std::string> &values = all(key);

	return values.empty() ? std::string("(missing)") : values.front();
}

static bool copy_file(const std::string &from, const std::string &to, mode_t mode)
{
	int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
	int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
	char chunk[65536];
	// Starting at -1 makes a failed open count as failure. Only a read that reaches end of file
	// leaves 0, so an empty source still copies successfully.
	ssize_t n = -1;

	if (in != -1 && out != -1)
		while ((n = read(in, chunk, sizeof chunk)) > 0)
			if (write(out, chunk, static_cast<size_t>(n)) != n) {
				n = -1;
				break;
			}
	if (in != -1)
		close(in);
	if (out != -1)
		close(out);
	return n == 0;
}

static bool write_file(const std::string &path, const std::string &text, mode_t mode)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
	bool ok = fd != -1 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());

	if (fd != -1)
		close(fd);
	// The umask may have cut the mode given to open: 077 turns 0755 into 0700, and other users
	// could not run the file. chmod sets the exact mode.
	return ok && chmod(path.c_str(), mode) == 0;
}

wake_rig::wake_rig()
{
	if (geteuid() != 0) {
		problem = "needs root: private mount namespaces and a set-user-ID root copy";
		return;
	}
	if (access(etherwake_path, F_OK) != 0) {
		problem = "/usr/sbin/etherwake is missing (apt-get install etherwake): "
			  "the stand-in is bound over it";
		return;
	}
	/* Under /tmp itself: nobody must be able to reach the copy. */
	try {
		scratch = std::make_unique<process::scratch_dir>("/tmp", "lanwake-test");
	} catch (const std::exception &) {
	}
	// An exception above leaves scratch null, which is caught here. Mode 0755 lets other users
	// enter the directory.
	if (!scratch || chmod(scratch->path().c_str(), 0755) != 0) {
		problem = std::string("can't make a scratch directory under /tmp: ") + strerror(errno);
		return;
	}
	dir = scratch->path();
	stub = dir + "/etherwake";
	log = dir + "/wake.log";
	std::string recorder = dir + "/wake_recorder";
	// The stub is one line, "#!RECORDER LOG", so the kernel hands the log path to the recorder as
	// its first argument.
	if (!copy_file(WAKE_RECORDER, recorder, 0755) ||
	    !write_file(stub, "#!" + recorder + " " + log + "\n", 0755))
		problem = "can't set up the etherwake stand-in in " + dir;
}

std::string wake_rig::install_setuid_copy()
{
	std::string copy = dir + "/lanwake";
	struct statvfs fs;

	if (!problem.empty())
		return "";
	// On a nosuid mount the exec would succeed but ignore the set-user-ID bit, so this is checked
	// before copying.
	if (statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID)) {
		problem = "/tmp is mounted nosuid: a set-user-ID copy would not gain root";
		return "";
	}
	/* chown clears the set-user-ID bit, so chmod comes after it. */
	if (!copy_file(LANWAKE_PROGRAM, copy, 0755) || chown(copy.c_str(), 0, 0) != 0 ||
	    chmod(copy.c_str(), 04755) != 0) {
		problem = "can't install the set-user-ID copy " + copy + ": " + strerror(errno);
		return "";
	}
	return copy;
}

static bool bind_stub_privately(const std::string &stub)
{
	if (unshare(CLONE_NEWNS) != 0) {
		fprintf(stderr, "unshare(CLONE_NEWNS) refused: %s\n", strerror(errno));
		return false;
	}
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
	    mount(stub.c_str(), etherwake_path, nullptr, MS_BIND, nullptr) != 0) {
		fprintf(stderr, "can't bind the stand-in over %s: %s\n", etherwake_path,
			strerror(errno));
		return false;
	}
	return true;
}

child_outcome wake_rig::run(const std::string &program, const std::vector<std::string> &args,
			    const std::function<bool()> &caller_setup)
{
	process::command_line lanwake(program, args, "lanwake");

	return run_in_child([&] {
		if (!bind_stub_privately(stub))
			return SKIP_EXIT;
		// Runs after the mounts because those need root, which caller_setup may give up.
		if (!caller_setup())
			return CALLER_SETUP_FAILED;
		// A successful exec does not return, so a value from here means that the program was not
		// started.
		return lanwake.exec();
	});
}

std::vector<wake_record> wake_rig::take_records()
{
	std::vector<wake_record> records;
	FILE *file = fopen(log.c_str(), "re");
	char *line = nullptr;
	size_t capacity = 0;
	ssize_t length;
	wake_record current;

	if (!file)
		return records;
	while ((length = getline(&line, &capacity, file)) > 0) {
		std::string text(line, static_cast<size_t>(length));

		if (text.back() == '\n')
			text.pop_back();
		// A record counts only once its "end" is read; an incomplete one at the end of the log is
		// dropped.
		if (text == "end") {
			records.push_back(current);
			current = wake_record{};
			continue;
		}
		// Only the first space separates: "arg a b" gives key "arg" and value "a b". Repeated keys
		// keep their values in file order.
		size_t space = text.find(' ');
		std::string key = text.substr(0, space);
		current.fields[key].push_back(space == std::string::npos ? "" : text.substr(space + 1));
	}
	free(line);
	fclose(file);
	// Removing the log makes the next call see new records only; the recorder creates it again.
	unlink(log.c_str());
	return records;
}

// "3 /tmp/a b" becomes 3 -> "/tmp/a b"; if a number comes twice, the later line wins.
std::map<int, std::string> descriptors(const std::vector<std::string> &lines)
{
	std::map<int, std::string> table;

	for (const std::string &line : lines) {
		size_t space = line.find(' ');
		table[atoi(line.substr(0, space).c_str())] =
			space == std::string::npos ? "" : line.substr(space + 1);
	}
	return table;
}

} // namespace lanwake_test
