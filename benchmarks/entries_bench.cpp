// SPDX-License-Identifier: MIT
/*
 * Boot entries at scale: ten directories of 1,000 entry files and one of
 * 10,000, each listed, read, parsed and ordered by the host core on bootsim's
 * files, as "entries boot ID DIR" does before it finds no such entry. The
 * one directory of 10,000 against the ten of 1,000 shows whether anything
 * grows faster than the entries (linear: 1.00; goal: at most 1.20).
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "benchmarks/support/files.h"
#include "benchmarks/support/ratios.h"
#include "host/core/core.h"
#include "host/core/entries.h"

namespace {

/* Entries as kernel-install writes them, some counted, in no order of names. */
void write_entries(const std::string &dir, unsigned count)
{
	for (unsigned i = 0; i < count; i++) {
		unsigned n = (i * 7919u) % count;
		std::string name = dir + "/0123456789abcdef-6.1." + std::to_string(n) + (n % 3 ? "" : "+3-0") + ".conf";
		std::ofstream out(name);
		out << "title Debian GNU/Linux 12 (bookworm)\nversion 6.1." << n << "-arm64\n"
		    << "machine-id 0123456789abcdef0123456789abcdef\nsort-key debian\n"
		    << "options root=UUID=6d3376e4-fc93-4509-95ec-a21d68011da2 ro quiet\n"
		    << "linux /0123456789abcdef/6.1." << n << "/linux\n"
		    << "initrd /0123456789abcdef/6.1." << n << "/initrd.img-6.1." << n << "\n";
		if (!out) {
			fprintf(stderr, "entries_bench: cannot write %s\n", name.c_str());
			exit(1);
		}
	}
}

/* One "entries boot none DIR" per directory, timed together. */
void time_entries(benchmark::State &state, const std::vector<std::string> &dirs)
{
	for (auto _ : state) {
		double seconds = 0;
		for (const std::string &dir : dirs) {
			char *argv[] = {const_cast<char *>("entries"), const_cast<char *>("boot"),
					const_cast<char *>("none"), const_cast<char *>(dir.c_str()), nullptr};
			auto start = std::chrono::steady_clock::now();
			int result = core_run_words(4, argv);
			auto end = std::chrono::steady_clock::now();
			if (result != ERR_FILE_NOT_FOUND || core_error_message() != "no entry none in " + dir)
				state.SkipWithError("the entries were not all read");
			seconds += std::chrono::duration<double>(end - start).count();
		}
		state.SetIterationTime(seconds);
	}
}

void make_dir(const std::string &dir, unsigned count)
{
	if (mkdir(dir.c_str(), 0755) < 0) {
		perror("entries_bench: mkdir");
		exit(1);
	}
	write_entries(dir, count);
}

}

int main(int argc, char **argv)
{
	if (!bench::initialize_interleaved(argc, argv))
		return 1;
	core_reset();
	core_entries_enable("linuxload bench");
	/* Ten directories of 1,000 against one of 10,000: the same files in
	 * all, so that the caches beneath hold as much in either case. */
	bench::scratch_dir scratch(true);
	std::vector<std::string> small, large = {scratch / "10000"};
	for (unsigned i = 0; i < 10; i++) {
		small.push_back(scratch / ("1000-" + std::to_string(i)));
		make_dir(small.back(), 1000);
	}
	make_dir(large[0], 10000);
	benchmark::RegisterBenchmark("entries/10x1000", [&small](benchmark::State &state) {
		time_entries(state, small);
	})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(9)->ReportAggregatesOnly(true);
	benchmark::RegisterBenchmark("entries/10000", [&large](benchmark::State &state) {
		time_entries(state, large);
	})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(9)->ReportAggregatesOnly(true);

	bench::ratio_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	if (reporter.has("entries/10x1000") && reporter.has("entries/10000")) {
		double ten = reporter.seconds("entries/10x1000"), one = reporter.seconds("entries/10000");
		printf("per entry: %.2f us in ten directories of 1,000, %.2f us in one of 10,000\n", ten / 10000 * 1e6,
		       one / 10000 * 1e6);
		bench::ratio_reporter::print("entries 10000 / 10 x 1000", one / ten, "linear: 1.00, goal <= 1.20");
	} else {
		printf("ratio entries 10000 / 10 x 1000: not measured\n");
	}
	core_reset();
	benchmark::Shutdown();
	return 0;
}
