// SPDX-License-Identifier: MIT
/* Peak memory of the bootsim program, as a whole process, for a 1 GiB
 * initrd, against the size of the image it holds (goal: at most the image
 * and 48 MiB). The RAM arena is mapped without reserve, so only pages that
 * are handed out and touched count.
 *
 * The peak is the exec'd program's own VmHWM, read at its exit stop under
 * ptrace: ru_maxrss would also count what the forked child held before the
 * exec. ru_maxrss is shown beside it. */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "benchmarks/support/files.h"
#include "benchmarks/support/initrd.h"
#include "benchmarks/support/ratios.h"
#include "tools/kernel_image.h"

namespace {

constexpr uint64_t MiB = 1ULL << 20;
constexpr uint64_t ALLOWANCE = 48 * MiB;

struct peak {
	bool ok;
	int status;		/* raw wait status */
	uint64_t hwm;		/* VmHWM at the exit stop, bytes; 0 if not seen */
	uint64_t maxrss;	/* ru_maxrss, bytes */
	double seconds;
};

uint64_t status_field(pid_t pid, const char *field)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind(field, 0) == 0)
			return std::stoull(line.substr(strlen(field))) * 1024;
	return 0;
}

peak run_traced(const std::vector<std::string> &args, const std::string &log)
{
	std::vector<char *> argv;
	for (const std::string &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);

	peak p{ false, -1, 0, 0, 0 };
	fflush(stdout);
	double start = bench::now();
	pid_t pid = fork();
	if (pid == 0) {
		int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (out >= 0) {
			dup2(out, 1);
			dup2(out, 2);
		}
		ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
		execv(argv[0], argv.data());
		_exit(127);
	}
	if (pid < 0)
		return p;
	int status;
	struct rusage usage;
	bool first = true;
	for (;;) {
		if (wait4(pid, &status, 0, &usage) < 0) {
			if (errno == EINTR)
				continue;
			return p;
		}
		if (!WIFSTOPPED(status))
			break;
		int deliver = 0;
		if (first) {
			/* The stop after the exec: from here on, stop once more at the exit. */
			ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
			first = false;
		} else if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
			p.hwm = status_field(pid, "VmHWM:");
		} else {
			deliver = WSTOPSIG(status);
		}
		ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(long(deliver)));
	}
	p.seconds = bench::now() - start;
	p.status = status;
	p.maxrss = uint64_t(usage.ru_maxrss) * 1024;
	p.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
	return p;
}

struct scenario {
	std::string name;
	std::vector<std::string> args;
	uint64_t image;		/* initrd bytes the machine holds */
};

void measure(benchmark::State &state, const scenario &s, const std::string &log)
{
	peak p{};
	for (auto _ : state) {
		p = run_traced(s.args, log);
		if (!p.ok) {
			std::ifstream in(log);
			std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
			fprintf(stderr, "%s", text.c_str());
			state.SkipWithError("bootsim failed (its output is above)");
			return;
		}
		state.SetIterationTime(p.seconds);
	}
	state.counters["peak_MiB"] = double(p.hwm) / MiB;
	state.counters["maxrss_MiB"] = double(p.maxrss) / MiB;
	state.counters["image_MiB"] = double(s.image) / MiB;
}

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;

	bench::scratch_dir dir;
	std::string kernel = dir / "Image";
	std::string error;
	if (!fixture::write_kernel_image(kernel, fixture::image_kind::stub, MiB, &error)) {
		fprintf(stderr, "fixture kernel: %s\n", error.c_str());
		return 1;
	}
	/* 1 GiB from eight files: four plain, four wrapped as newc under boot/. */
	bench::initrd_parts parts = bench::eight_part_initrd(dir / "part", 1024 * MiB);
	std::string initrd = "initrd";
	for (const std::string &argument : parts.arguments)
		initrd += " " + argument;
	uint64_t image = parts.image;

	std::vector<std::string> base = { BOOTSIM_PROGRAM, "-c", "linux " + kernel };
	auto with = [&base](std::vector<std::string> more) {
		std::vector<std::string> args = base;
		args.insert(args.end(), more.begin(), more.end());
		return args;
	};
	std::vector<scenario> scenarios = {
		{ "bootsim/linux_only", base, 0 },
		{ "bootsim/initrd_1GiB", with({ "-c", initrd }), image },
		{ "bootsim/initrd_1GiB_boot_dump",
		  with({ "-c", initrd, "--dump", dir / "dump", "-c", "boot" }), image },
	};
	std::string log = dir / "bootsim.log";
	for (const scenario &s : scenarios)
		benchmark::RegisterBenchmark(s.name.c_str(), [s, log](benchmark::State &state) {
			measure(state, s, log);
		})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

	bench::ratio_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	printf("\n");
	for (const scenario &s : scenarios) {
		if (!s.image || !reporter.has(s.name))
			continue;
		double peak = reporter.counter(s.name, "peak_MiB") * MiB;
		char note[160];
		snprintf(note, sizeof(note), "peak %.1f MiB, image %.1f MiB, %+.1f MiB over it; goal: ratio <= %.3f",
			 peak / MiB, double(s.image) / MiB, (peak - double(s.image)) / MiB,
			 double(s.image + ALLOWANCE) / double(s.image));
		bench::ratio_reporter::print(s.name + " peak memory / image size", peak / double(s.image), note);
	}
	benchmark::Shutdown();
	return 0;
}
