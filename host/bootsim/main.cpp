/*
 * bootsim: plays the host boot loader and the UEFI firmware for the module,
 * runs boot-loader command lines, and checks at the end that nothing is left.
 */
#include <cstdio>
#include <fstream>
#include <iostream>

#include "host/bootsim/options.h"

using namespace bootsim;

namespace {

enum exit_status { EXIT_OK = 0, EXIT_COMMAND_FAILED = 1, EXIT_USAGE = 2, EXIT_LEFTOVER = 3 };

int usage_error(const std::string &message)
{
	fprintf(stderr, "bootsim: %s\n%s", message.c_str(), USAGE);
	return EXIT_USAGE;
}

void kernel_summary()
{
	const kernel_record &k = last_kernel();
	printf("kernel command line: %s\n", k.cmdline.c_str());
	if (k.has_initrd)
		printf("initrd: 0x%llx-0x%llx, %zu bytes\n", (unsigned long long)k.initrd_start,
		       (unsigned long long)k.initrd_end, k.initrd.size());
	else
		printf("initrd: none\n");
	fflush(stdout);
}

/* Runs one line; false once the kernel owns the machine. */
bool run(const std::string &line, bool *failed)
{
	unsigned starts = kernel_starts();
	if (run_line(line) != 0)
		*failed = true;
	if (kernel_starts() != starts)
		kernel_summary();
	return !kernel_running();
}

bool run_script(std::istream &in, bool *failed)
{
	std::string line;
	while (std::getline(in, line)) {
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		if (!run(line, failed))
			return false;
	}
	return true;
}

}

int main(int argc, char **argv)
{
	options opts;
	opts.module_path = BOOTSIM_DEFAULT_MODULE;
	std::string error;
	if (!parse_options(argc, argv, &opts, &error))
		return usage_error(error);

	std::ifstream script_file;
	if (!opts.script.empty() && opts.script != "-") {
		script_file.open(opts.script);
		if (!script_file)
			return usage_error("cannot read script " + opts.script);
	}
	if (!machine_start(opts.machine, &error))
		return usage_error(error);
	for (const auto &spec : opts.faults)
		if (!fail_add(spec, &error)) {
			machine_stop();
			return usage_error(error);
		}
	if (!module_open(opts.module_path, &error)) {
		machine_stop();
		return usage_error(error);
	}

	bool failed = false;
	bool machine_ours = true;
	for (const auto &line : opts.lines)
		if (machine_ours && !run(line, &failed))
			machine_ours = false;
	if (machine_ours && opts.script == "-")
		machine_ours = run_script(std::cin, &failed);
	else if (machine_ours && script_file.is_open())
		machine_ours = run_script(script_file, &failed);

	if (!machine_ours) {
		/* The kernel owns the machine: what it was handed is in the dumps. */
		machine_stop();
		return EXIT_OK;
	}
	if (!opts.machine.dump_dir.empty() && !write_measurements(&error))
		fprintf(stderr, "bootsim: %s\n", error.c_str());
	module_close();
	std::vector<std::string> left = leftovers();
	for (const auto &line : left)
		fprintf(stderr, "%s\n", line.c_str());
	machine_stop();
	if (!left.empty())
		return EXIT_LEFTOVER;
	return failed ? EXIT_COMMAND_FAILED : EXIT_OK;
}
