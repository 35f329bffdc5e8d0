// SPDX-License-Identifier: MIT
/*
 * bootsim: plays the host boot loader and the UEFI firmware for the module,
 * runs boot-loader command lines, and checks at the end that nothing is left.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/bootsim/module_path.h"
#include "host/bootsim/options.h"
#include "host/bootsim/terminal.h"
#include "host/core/core.h"
#include "host/core/entries.h"

using namespace bootsim;

namespace {

enum exit_status {
	EXIT_OK = 0,
	EXIT_COMMAND_FAILED = 1,
	EXIT_NOTHING_RAN = 2,		/* a usage error, or what the run needs cannot be had */
	EXIT_LEFTOVER = 3,
	EXIT_OUTPUT_LOST = 4,		/* a dump or standard output could not be written */
};

/* Bounds what is held in memory of a script, so that an endless one such as
 * /dev/zero is refused instead of exhausting memory. */
constexpr size_t MAX_SCRIPT = 256 << 20;

/* What the lines run so far came to. */
struct session {
	unsigned kernel_starts = 0;
	bool failed = false;
	bool unreadable = false;	/* standard input failed part way */
};

int usage_error(const std::string &message)
{
	fprintf(stderr, "bootsim: %s\n%s", message.c_str(), USAGE);
	return EXIT_NOTHING_RAN;
}

/* The command line was right, yet the run cannot start: no usage text. */
int cannot_run(const std::string &message)
{
	fprintf(stderr, "bootsim: %s\n", message.c_str());
	return EXIT_NOTHING_RAN;
}

/* Whatever was printed must have reached standard output: a full disk or a
 * closed descriptor is an error, not a silent loss. */
bool stdout_written()
{
	errno = 0;
	if (fflush(stdout) == 0 && !ferror(stdout))
		return true;
	int cause = errno;
	fprintf(stderr, "bootsim: cannot write standard output%s%s\n", cause ? ": " : "",
		cause ? strerror(cause) : "");
	return false;
}

/* An ending without a worse status still fails when output was lost. */
int finish(int status)
{
	bool written = stdout_written();
	return written || status == EXIT_LEFTOVER ? status : EXIT_OUTPUT_LOST;
}

void kernel_summary()
{
	const kernel_record &k = last_kernel();
	printf("kernel command line: %s\n", k.cmdline.c_str());
	if (k.has_initrd)
		printf("initrd: 0x%llx-0x%llx, %zu bytes\n", (unsigned long long)k.initrd_start,
		       (unsigned long long)k.initrd_end, k.initrd().size());
	else
		printf("initrd: none\n");
	fflush(stdout);
}

/* What a boot loader tells the booted system about itself and the machine,
 * and the entries, which bootsim runs as the firmware host does. */
void start_loader_variables()
{
	core_entries_enable("linuxload " BOOTSIM_VERSION);
	core_loader_string("LoaderFirmwareInfo", "bootsim " BOOTSIM_VERSION);
	core_loader_string("LoaderFirmwareType", "UEFI 2.70");
	uint64_t frequency = 0, ticks = port_ticks(&frequency);
	char micros[24];
	snprintf(micros, sizeof(micros), "%llu", (unsigned long long)(ticks / (frequency / 1000000)));
	core_loader_string("LoaderTimeInitUSec", micros);
}

/* After each line; false once the kernel owns the machine. */
bool after_line(int result, void *context)
{
	auto *s = static_cast<session *>(context);
	if (result)
		s->failed = true;
	if (kernel_starts() != s->kernel_starts) {
		s->kernel_starts = kernel_starts();
		kernel_summary();
	}
	return !kernel_running();
}

bool run(const std::string &line, const std::string &where, session *s)
{
	return after_line(core_run_line(line.data(), line.size(), where.c_str()), s);
}

/* The whole script is read before anything runs, so that one which cannot
 * be read is refused as a whole. */
bool read_script(const std::string &path, std::string *text, std::string *error)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		*error = "cannot read script " + path + ": " + strerror(errno);
		return false;
	}
	struct stat st;
	int problem = fstat(fd, &st) < 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
	static char chunk[65536];	/* not on the stack the module runs on */
	while (!problem) {
		ssize_t n = read(fd, chunk, sizeof(chunk));
		if (n > 0)
			text->append(chunk, size_t(n));
		else if (n == 0)
			break;
		else if (errno != EINTR)
			problem = errno;
		if (text->size() > MAX_SCRIPT)
			problem = EFBIG;
	}
	close(fd);
	if (problem)
		*error = "cannot read script " + path + ": " + strerror(problem);
	return !problem;
}

bool stdin_is_directory()
{
	struct stat st;
	return fstat(0, &st) == 0 && S_ISDIR(st.st_mode);
}

/* Standard input runs line by line as it arrives. */
bool run_stdin(session *s)
{
	std::string pending;
	unsigned number = 0;
	bool at_start = true;
	static const std::string byte_order_mark = "\xef\xbb\xbf";
	static char chunk[65536];	/* not on the stack the module runs on */
	for (;;) {
		ssize_t n = read(0, chunk, sizeof(chunk));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			fprintf(stderr, "bootsim: cannot read standard input: %s\n", strerror(errno));
			s->unreadable = true;
			return true;
		}
		if (n == 0)
			break;
		/* Only the new bytes are searched: a long line costs one pass. */
		size_t start = 0, from = pending.size(), end;
		pending.append(chunk, size_t(n));
		/* A byte-order mark before the first line, as core_run_script skips it. */
		if (at_start) {
			if (pending.size() < byte_order_mark.size() && byte_order_mark.starts_with(pending))
				continue;
			at_start = false;
			if (pending.starts_with(byte_order_mark))
				pending.erase(0, byte_order_mark.size());
			from = 0;
		}
		while ((end = pending.find('\n', from)) != std::string::npos) {
			size_t length = end - start;
			if (length && pending[end - 1] == '\r')
				length--;
			if (!run(pending.substr(start, length), "stdin:" + std::to_string(++number), s))
				return false;
			start = from = end + 1;
		}
		pending.erase(0, start);
		if (pending.size() > MAX_SCRIPT) {
			fprintf(stderr, "bootsim: cannot read standard input: line %u: %s\n", number + 1,
				strerror(EFBIG));
			s->unreadable = true;
			return true;
		}
	}
	if (!pending.empty() && pending.back() == '\r')
		pending.pop_back();
	if (!pending.empty())
		return run(pending, "stdin:" + std::to_string(++number), s);
	return true;
}

}

int main(int argc, char **argv)
{
	options opts;
	std::string error;
	if (!parse_options(argc, argv, &opts, &error))
		return usage_error(error);
	if (opts.help) {
		fputs(HELP, stdout);
		return finish(EXIT_OK);
	}
	if (opts.version) {
		printf("bootsim %s\n", BOOTSIM_VERSION);
		return finish(EXIT_OK);
	}

	std::string script;
	if (!opts.script.empty() && opts.script != "-" && !read_script(opts.script, &script, &error))
		return cannot_run(error);
	if (opts.script == "-" && stdin_is_directory())
		return cannot_run(std::string("cannot read standard input: ") + strerror(EISDIR));
	if (!machine_start(opts.machine, &error))
		return cannot_run(error);
	if (!nvram_load(&error)) {
		machine_stop();
		return cannot_run(error);
	}
	start_loader_variables();
	for (const auto &spec : opts.faults)
		if (!fail_add(spec, &error)) {
			machine_stop();
			return usage_error(error);
		}
	std::string module;
	if (!module_file(opts.module_path, &module, &error) || !module_open(module, &error)) {
		machine_stop();
		return cannot_run(error);
	}

	terminal_console_start();
	session s;
	bool machine_ours = true;
	for (size_t i = 0; machine_ours && i < opts.lines.size(); i++)
		machine_ours = run(opts.lines[i], "-c " + std::to_string(i + 1), &s);
	if (machine_ours && opts.script == "-")
		machine_ours = run_stdin(&s);
	else if (machine_ours && !opts.script.empty()) {
		core_run_script(script.data(), script.size(), opts.script.c_str(), after_line, &s);
		machine_ours = !kernel_running();
	} else if (!opts.volume.empty()) {
		int result = core_entries_auto(opts.volume.c_str());
		if (result == ERR_FILE_NOT_FOUND && !*core_error_message())
			fprintf(stderr, "bootsim: no %s/loader/entries to boot\n", opts.volume.c_str());
		machine_ours = after_line(result, &s);
	}

	if (!machine_ours) {
		/* The kernel owns the machine: what it was handed is in the dumps. */
		bool dumps_lost = dump_failed();
		machine_stop();
		return finish(dumps_lost ? EXIT_OUTPUT_LOST : EXIT_OK);
	}
	if (!opts.machine.dump_dir.empty() && (!write_measurements(&error) || !write_loader_variables(&error)))
		fprintf(stderr, "bootsim: %s\n", error.c_str());
	module_close();
	std::vector<std::string> left = leftovers();
	for (const auto &line : left)
		fprintf(stderr, "bootsim: %s\n", line.c_str());
	bool dumps_lost = dump_failed();
	machine_stop();
	if (!left.empty())
		return finish(EXIT_LEFTOVER);
	if (dumps_lost)
		return finish(EXIT_OUTPUT_LOST);
	if (s.unreadable)
		return finish(EXIT_NOTHING_RAN);
	return finish(s.failed ? EXIT_COMMAND_FAILED : EXIT_OK);
}
