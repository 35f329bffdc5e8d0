// SPDX-License-Identifier: MIT
/* Stands in for etherwake: started through a "#!RECORDER LOG" script bound
 * over /usr/sbin/etherwake, it appends what it was started with, what the
 * shell that started it was started with, and the state of the program that
 * started the shell, to LOG, then fails as a missing network interface
 * would.
 *
 * Lines of a record: "key value"; a record ends with "end". */
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Collects facts from /proc on three levels, the process itself, its parent and its grandparent,
// the last two under keys with their own prefix. The whole record is built in memory before the
// log is opened, so the log's descriptor is not listed and the record goes out in one append. The
// exit status is 2 without a log argument, 3 when the log can't be written and 1 for the pretended
// failure.
extern char **environ;

// A raw newline inside an argument or variable would split its line, and could even form a false
// "end".
static std::string escaped(const std::string &text)
{
	std::string out;

	for (char c : text)
		out += c == '\n' ? std::string("\\n") : std::string(1, c);
	return out;
}

static void add(std::string &record, const char *key, const std::string &value)
{
	record += key;
	record += ' ';
	record += escaped(value);
	record += '\n';
}

// Reads until end of file because /proc files don't report a usable size. A file that can't be
// opened gives "", so its keys are simply absent from the record.
static std::string read_file(const std::string &path)
{
	std::string text;
	char chunk[4096];
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	ssize_t n;

	if (fd == -1)
		return text;
	while ((n = read(fd, chunk, sizeof chunk)) > 0)
		text.append(chunk, static_cast<size_t>(n));
	close(fd);
	return text;
}

/* NUL-separated /proc files: cmdline and environ. */
static void add_strings(std::string &record, const char *key, const std::string &path)
{
	std::string text = read_file(path);
	size_t start = 0, end;

	// "sh\0-c\0" adds two lines; an empty string between two NULs still gets a line of its own.
	while ((end = text.find('\0', start)) != std::string::npos) {
		add(record, key, text.substr(start, end - start));
		start = end + 1;
	}
}

static void add_descriptors(std::string &record, const char *key, const std::string &dir)
{
	DIR *listing = opendir(dir.c_str());
	struct dirent *entry;

	if (!listing)
		return;
	while ((entry = readdir(listing)) != nullptr) {
		char target[4096];
		ssize_t n;

		if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(listing))
			continue;
		n = readlinkat(dirfd(listing), entry->d_name, target, sizeof target - 1);
		// readlinkat adds no terminator, hence the byte kept free above; a failed read (-1) leaves
		// an empty target.
		target[n > 0 ? n : 0] = '\0';
		add(record, key, std::string(entry->d_name) + " " + target);
	}
	closedir(listing);
}

/* "Uid:\t0\t0\t0\t0" becomes "uid 0 0 0 0". */
static void add_status(std::string &record, const char *prefix, const std::string &status_path)
{
	std::string status = read_file(status_path);
	size_t start = 0, end;

	while ((end = status.find('\n', start)) != std::string::npos) {
		std::string line = status.substr(start, end - start);
		size_t colon = line.find(':');

		// Moves on before the continue statements below, which would otherwise loop on the same
		// line forever.
		start = end + 1;
		if (colon == std::string::npos)
			continue;
		std::string name = line.substr(0, colon);
		if (name != "Uid" && name != "Gid" && name != "Groups" && name != "SigIgn" &&
		    name != "SigBlk")
			continue;
		// "parent_" and "SigIgn" make the key "parent_sigign".
		std::string key = std::string(prefix) + name;
		for (char &c : key)
			c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
		std::string value = line.substr(colon + 1);
		for (char &c : value)
			if (c == '\t')
				c = ' ';
		// A line with only blanks after the colon, such as Groups without any group, is recorded
		// with an empty value.
		size_t first = value.find_first_not_of(' ');
		add(record, key.c_str(), first == std::string::npos ? "" : value.substr(first));
	}
}

static long parent_of(pid_t pid)
{
	std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
	// The leading newline ties the match to the start of a line, so a process name can't match.
	// The searched text is 6 characters long, so at + 6 is just past the colon, and atol skips the
	// tab.
	size_t at = status.find("\nPPid:");

	return at == std::string::npos ? 0 : atol(status.c_str() + at + 6);
}

int main(int argc, char **argv)
{
	std::string record;
	std::string parent = "/proc/" + std::to_string(getppid());

	if (argc < 2)
		return 2;
	add_descriptors(record, "fd", "/proc/self/fd");
	for (int i = 2; i < argc; i++)
		add(record, "arg", argv[i]);
	for (char **entry = environ; *entry; entry++)
		add(record, "env", *entry);
	add_status(record, "", "/proc/self/status");
	add_strings(record, "parent_arg", parent + "/cmdline");
	add_strings(record, "parent_env", parent + "/environ");
	add_descriptors(record, "parent_fd", parent + "/fd");
	add_status(record, "parent_", parent + "/status");
	std::string grandparent = "/proc/" + std::to_string(parent_of(getppid()));
	add_strings(record, "grandparent_arg", grandparent + "/cmdline");
	add_descriptors(record, "grandparent_fd", grandparent + "/fd");
	add_status(record, "grandparent_", grandparent + "/status");
	record += "end\n";

	int log = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	// O_APPEND adds each record after the earlier ones; a short write counts as failure.
	if (log == -1 || write(log, record.data(), record.size()) != static_cast<ssize_t>(record.size()))
		return 3;
	close(log);
	fputs("recorder: pretending the interface is missing\n", stderr);
	return 1;
}
