// SPDX-License-Identifier: MIT
/* privileged_start with RLIMIT_NOFILE at 1024 and at the hard limit (and,
 * given CAP_SYS_RESOURCE, at fs.nr_open, the most a container host may hand
 * out), closing the inherited descriptors with close_range, with the walk of
 * /proc/self/fd it falls back to, and with the loop up to the hard limit
 * left when /proc is missing as well.  Each iteration is a fresh child,
 * since the call changes the whole process; only the call itself is timed.
 * Every way runs under the same seccomp filter, which refuses close_range
 * with ENOSYS for the fallbacks; the loop needs root to hide /proc. */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "benchmarks/support/ratios.h"
#include "lanwake/lanwake.h"
#include "tools/process/process.h"

using process::shared;

/* Whatever the benchmarked call writes would only disturb the figures. */
static const process::options silent = { .quiet = true };

namespace {

struct timing {
	bool ready;
	double seconds;
};

static double seconds_between(const timespec &from, const timespec &to)
{
	return static_cast<double>(to.tv_sec - from.tv_sec) +
	       static_cast<double>(to.tv_nsec - from.tv_nsec) * 1e-9;
}

enum class way { close_range, proc_walk, limit_loop };

static const struct {
	way how;
	const char *name;
} ways[] = {
	{ way::close_range, "close_range" },
	{ way::proc_walk, "proc_walk" },
	{ way::limit_loop, "limit_loop" },
};

static void time_privileged_start(benchmark::State &state, rlim_t table_size, way how)
{
	for (auto _ : state) {
		shared<timing> result;
		process::run([&] {
			struct rlimit limit = { table_size, table_size };
			struct rlimit hard;
			timespec start, end;

			getrlimit(RLIMIT_NOFILE, &hard);
			if (table_size < hard.rlim_max)
				limit.rlim_max = hard.rlim_max;
			if (setrlimit(RLIMIT_NOFILE, &limit) != 0 ||
			    !process::filter_close_range(how != way::close_range) ||
			    (how == way::limit_loop && !process::hide_proc()))
				return 1;
			clock_gettime(CLOCK_MONOTONIC, &start);
			privileged_start();
			clock_gettime(CLOCK_MONOTONIC, &end);
			result->seconds = seconds_between(start, end);
			result->ready = true;
			return 0;
		}, silent);
		if (!result->ready) {
			state.SkipWithError("the child could not set the descriptor limit, the filter "
					    "or (for the loop) hide /proc");
			return;
		}
		state.SetIterationTime(result->seconds);
	}
}

static long nr_open()
{
	FILE *file = fopen("/proc/sys/fs/nr_open", "re");
	long value = 0;

	if (file) {
		if (fscanf(file, "%ld", &value) != 1)
			value = 0;
		fclose(file);
	}
	return value;
}

static bool can_raise_to(long size)
{
	process::outcome raised = process::run([] { return 0; },
					       { .quiet = true, .nofile = static_cast<rlim_t>(size) });

	return raised.status == 0;
}

struct table_size {
	std::string label;
	rlim_t size;
};

static std::vector<table_size> table_sizes()
{
	struct rlimit limit;
	std::vector<table_size> sizes = { { "1024", 1024 } };

	getrlimit(RLIMIT_NOFILE, &limit);
	sizes.push_back({ "hard:" + std::to_string(limit.rlim_max), limit.rlim_max });
	if (nr_open() > static_cast<long>(limit.rlim_max) && can_raise_to(nr_open()))
		sizes.push_back({ "nr_open:" + std::to_string(nr_open()),
				  static_cast<rlim_t>(nr_open()) });
	else
		printf("the hard limit can't be raised to fs.nr_open here (no CAP_SYS_RESOURCE)\n");
	return sizes;
}

static std::string name(const char *way, const table_size &size)
{
	return std::string("privileged_start/") + way + "/nofile=" + size.label;
}

static void print_ratios(bench::ratio_reporter &reporter, const std::vector<table_size> &sizes)
{
	for (const auto &w : ways)
		for (size_t i = 1; i < sizes.size(); i++)
			reporter.ratio(w.name, name(w.name, sizes[i]), name(w.name, sizes[0]));
	for (const char *fallback : { "proc_walk", "limit_loop" })
		for (const table_size &size : sizes)
			reporter.ratio(std::string(fallback) + " / close_range at " + size.label,
				       name(fallback, size), name("close_range", size));
}

} // namespace

int main(int argc, char **argv)
{
	std::vector<table_size> sizes = table_sizes();

	for (const auto &w : ways)
		for (const table_size &size : sizes) {
			way how = w.how;
			rlim_t n = size.size;

			benchmark::RegisterBenchmark(name(w.name, size).c_str(),
						     [n, how](benchmark::State &state) {
							     time_privileged_start(state, n, how);
						     })
				->UseManualTime()
				->Unit(benchmark::kMicrosecond);
		}
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	if (geteuid() != 0)
		printf("not root: privileged_start stops at the group list, after the descriptors\n");
	bench::ratio_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	print_ratios(reporter, sizes);
	benchmark::Shutdown();
	return 0;
}
