// SPDX-License-Identifier: MIT
#include "benchmarks/support/ratios.h"

#include <cstdio>

#include <unistd.h>

namespace bench {

// Keeps one result per benchmark while the usual table is printed, then turns pairs of results
// into ratio lines. ReportRuns fills the results during the run, so the lookups and ratio are
// useful only afterwards. The interleaving option goes in right behind the program name, ahead of
// the caller's options, so that a later one overrides it. The argument array is static and
// outlives the call.
bool initialize_interleaved(int argc, char **argv)
{
	static char interleave[] = "--benchmark_enable_random_interleaving=true";
	static std::vector<char *> args;
	args.assign(argv, argv + argc);
	args.insert(args.begin() + 1, interleave);
	args.push_back(nullptr);
	int count = int(args.size()) - 1;
	benchmark::Initialize(&count, args.data());
	return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Colour is left out when standard output is not a terminal.
ratio_reporter::ratio_reporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}

void ratio_reporter::ReportRuns(const std::vector<Run> &runs)
{
	for (const Run &run : runs) {
		if (run.error_occurred)
			continue;
		bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
		// This name lacks the suffixes the library appends for iterations or repetitions, so
		// lookups work with the registered name.
		const std::string &name = run.run_name.function_name;
		/* A repeated benchmark's single runs stand in only until its median comes. */
		if (!median && (run.run_type != Run::RT_Iteration || run.repetitions > 1))
			continue;
		result r;
		// The adjusted time is per iteration in the run's own unit: 5 ms divided by 1000 gives
		// 0.005 s.
		r.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
		for (const auto &[key, c] : run.counters)
			r.counters[key] = c.value;
		results[name] = r;
	}
	ConsoleReporter::ReportRuns(runs);
}

bool ratio_reporter::has(const std::string &name) const
{
	return results.count(name) != 0;
}

double ratio_reporter::seconds(const std::string &name) const
{
	auto it = results.find(name);
	return it == results.end() ? 0 : it->second.seconds;
}

double ratio_reporter::counter(const std::string &name, const std::string &counter) const
{
	auto it = results.find(name);
	if (it == results.end())
		return 0;
	auto c = it->second.counters.find(counter);
	return c == it->second.counters.end() ? 0 : c->second;
}

void ratio_reporter::ratio(const std::string &what, const std::string &over, const std::string &under)
{
	// An unknown name also yields 0 seconds, and the last test keeps the division below from a
	// zero divisor.
	if (!has(over) || !has(under) || seconds(under) <= 0) {
		printf("ratio %s: not measured (%s or %s filtered out or failed)\n", what.c_str(), over.c_str(),
		       under.c_str());
		return;
	}
	printf("ratio %s: %s / %s = %.2f\n", what.c_str(), over.c_str(), under.c_str(),
	       seconds(over) / seconds(under));
}

void ratio_reporter::print(const std::string &what, double value, const std::string &note)
{
	printf("ratio %s = %.2f%s%s%s\n", what.c_str(), value, note.empty() ? "" : " (",
	       note.c_str(), note.empty() ? "" : ")");
}

}
