// SPDX-License-Identifier: MIT
/*
 * The command language at scale: a script of "set NAME=1" lines, each name
 * new, run by the host core as a host runs a script. The cost per name at
 * 200,000 names against that at 20,000 shows whether a lookup grows with the
 * number of variables (linear: 1.00).
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "benchmarks/support/ratios.h"
#include "host/core/core.h"

namespace {

std::string set_script(unsigned names)
{
	std::string text;
	for (unsigned i = 0; i < names; i++)
		text += "set name_" + std::to_string(i) + "=1\n";
	return text;
}

void time_script(benchmark::State &state, const std::string &text)
{
	for (auto _ : state) {
		core_reset();
		auto start = std::chrono::steady_clock::now();
		unsigned failed = core_run_script(text.data(), text.size(), "bench.cfg", nullptr, nullptr);
		auto end = std::chrono::steady_clock::now();
		if (failed)
			state.SkipWithError("a set line failed");
		state.SetIterationTime(std::chrono::duration<double>(end - start).count());
	}
	core_reset();
}

}

int main(int argc, char **argv)
{
	if (!bench::initialize_interleaved(argc, argv))
		return 1;
	const unsigned counts[] = {20000, 200000};
	std::string scripts[2];
	for (int i = 0; i < 2; i++) {
		scripts[i] = set_script(counts[i]);
		std::string name = "set/" + std::to_string(counts[i]);
		const std::string *text = &scripts[i];
		benchmark::RegisterBenchmark(name.c_str(), [text](benchmark::State &state) {
			time_script(state, *text);
		})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(counts[i] > 100000 ? 3 : 20)
			->Repetitions(9)->ReportAggregatesOnly(true);
	}

	bench::ratio_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	std::string small = "set/20000", large = "set/200000";
	if (reporter.has(small) && reporter.has(large)) {
		double per_small = reporter.seconds(small) / counts[0];
		double per_large = reporter.seconds(large) / counts[1];
		printf("per name set: %.3f us at 20,000 names, %.3f us at 200,000\n", per_small * 1e6,
		       per_large * 1e6);
		bench::ratio_reporter::print("set per name 200000 / 20000", per_large / per_small,
					     "linear: 1.00, goal <= 1.20");
	} else {
		printf("ratio set per name 200000 / 20000: not measured\n");
	}
	benchmark::Shutdown();
	return 0;
}
