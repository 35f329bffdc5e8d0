// SPDX-License-Identifier: MIT
/* The benchmarks' console reporter: the usual table, and each benchmark's
 * time per iteration and counters kept for the ratios printed at the end. */
#ifndef BENCHMARKS_SUPPORT_RATIOS_H
#define BENCHMARKS_SUPPORT_RATIOS_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

/* Google Benchmark's set-up, with the repetitions of every benchmark
 * interleaved, so that a neighbour's load falls on a figure and its limit
 * alike (the caller's options may say otherwise). False after it reported
 * an option it does not know. */
bool initialize_interleaved(int argc, char **argv);

class ratio_reporter : public benchmark::ConsoleReporter {
public:
	ratio_reporter();
	void ReportRuns(const std::vector<Run> &runs) override;

	/* Seconds per iteration of a benchmark by its registered name: the
	 * median when it was repeated. */
	bool has(const std::string &name) const;
	double seconds(const std::string &name) const;
	double counter(const std::string &name, const std::string &counter) const;

	/* "ratio WHAT: OVER / UNDER = R", when both were measured. */
	void ratio(const std::string &what, const std::string &over, const std::string &under);
	/* "ratio WHAT = VALUE (NOTE)" for a ratio the caller computed. */
	static void print(const std::string &what, double value, const std::string &note = "");

private:
	struct result {
		double seconds;
		std::map<std::string, double> counters;
	};
	std::map<std::string, result> results;
};

}

#endif
