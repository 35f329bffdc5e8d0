// SPDX-License-Identifier: MIT
/* The module's commands on the simulated machine against their limit.
 *
 * "linux" of a big fixture kernel and "initrd" of 64 MiB and 1 GiB from
 * several files (plain and newc) are measured against opening the same
 * files and reading their bytes once, one read(2) each, into one fresh
 * buffer: one copy per byte, which is what the module's single reads
 * straight into firmware pages cost at best. newc wrapping of 1,000, 10,000
 * and 100,000 small files is measured per entry, against the same reads.
 *
 * Every command runs on a freshly started machine, so its pages are faulted
 * in as the limit's fresh buffer is; only the command itself is timed. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "benchmarks/support/files.h"
#include "benchmarks/support/initrd.h"
#include "benchmarks/support/ratios.h"
#include "host/bootsim/bootsim.h"
#include "host/host.h"
#include "loader/arm64/linux/loader.h"
#include "tools/kernel_image.h"

namespace {

constexpr uint64_t MiB = 1ULL << 20;

/* A machine started with the module attached; stopping it gives every page
 * back to the kernel, so the next one starts untouched. */
class fresh_machine {
public:
	fresh_machine()
	{
		std::string error;
		ok = bootsim::machine_start(bootsim::machine_config{}, &error);
		if (!ok) {
			fprintf(stderr, "machine_start: %s\n", error.c_str());
			return;
		}
		bootsim::module_attach(on_module_load, on_module_unload);
	}
	~fresh_machine()
	{
		if (!ok)
			return;
		boot_hooks_clear();
		bootsim::module_close();
		bootsim::machine_stop();
		loader_state = loader_state_record{};
	}
	bool ok;
};

struct workload {
	std::vector<std::string> command;	/* the module's command and its arguments */
	std::vector<std::string> files;		/* what it reads, in order */
	uint64_t bytes;				/* the files' bytes together */
	uint64_t image;				/* what the command leaves in memory */
};

std::string small_kernel;

/* Times one call; the minor page faults it took are added to faults. */
template <typename F> double timed(uint64_t &faults, F call)
{
	uint64_t faults_before = bench::minor_faults();
	double start = bench::now();
	call();
	double end = bench::now();
	faults += bench::minor_faults() - faults_before;
	return end - start;
}

void report(benchmark::State &state, const workload &w, uint64_t faults)
{
	state.SetBytesProcessed(int64_t(state.iterations() * w.bytes));
	state.counters["faults"] = double(faults) / double(state.iterations());
}

/* Runs the command on fresh machines (after a "linux" of a small kernel
 * for "initrd"), timing the command only. */
void time_command(benchmark::State &state, const workload &w)
{
	uint64_t faults = 0;
	for (auto _ : state) {
		fresh_machine machine;
		if (!machine.ok) {
			state.SkipWithError("the machine did not start");
			return;
		}
		if (w.command[0] == "initrd" && bootsim::run_command({ "linux", small_kernel }, false)) {
			state.SkipWithError(("linux: " + bootsim::last_error_message()).c_str());
			return;
		}
		int status = 0;
		double seconds = timed(faults, [&] { status = bootsim::run_command(w.command, false); });
		if (status != 0) {
			state.SkipWithError((w.command[0] + ": " + bootsim::last_error_message()).c_str());
			return;
		}
		uint64_t size = w.command[0] == "linux" ? loader_state.kernel_size
							: loader_state.initrd_end - loader_state.initrd_start;
		if (size != w.image) {
			state.SkipWithError("the command left an image of another size");
			return;
		}
		state.SetIterationTime(seconds);
	}
	report(state, w, faults);
}

void time_limit(benchmark::State &state, const workload &w)
{
	uint64_t faults = 0;
	for (auto _ : state) {
		/* Mapped, not touched, before the clock starts; unmapped after it stops. */
		bench::fresh_buffer buffer(w.bytes);
		uint64_t n = 0;
		double seconds = timed(faults, [&] { n = bench::read_files_once(w.files, buffer.data(), w.bytes); });
		if (n != w.bytes) {
			state.SkipWithError("short read");
			return;
		}
		state.SetIterationTime(seconds);
	}
	report(state, w, faults);
}

workload kernel_workload(const bench::scratch_dir &dir, uint64_t size)
{
	std::string path = dir / ("Image-" + std::to_string(size / MiB) + "M");
	std::string error;
	if (!fixture::write_kernel_image(path, fixture::image_kind::stub, size, &error)) {
		fprintf(stderr, "fixture kernel: %s\n", error.c_str());
		exit(1);
	}
	return { { "linux", path }, { path }, size, size };
}

/* Eight files of equal size: four plain, then four wrapped as newc under boot/. */
workload initrd_workload(const bench::scratch_dir &dir, uint64_t size)
{
	bench::initrd_parts p =
		bench::eight_part_initrd(dir / ("initrd-" + std::to_string(size / MiB) + "M/part"), size);
	workload w{ { "initrd" }, p.files, size, p.image };
	w.command.insert(w.command.end(), p.arguments.begin(), p.arguments.end());
	return w;
}

/* count files of 64 to 575 bytes, ten to a directory, each wrapped as newc. */
workload newc_workload(const bench::scratch_dir &dir, unsigned count)
{
	workload w{ { "initrd" }, {}, 0, 0 };
	std::string top = dir / ("newc-" + std::to_string(count));

	for (unsigned i = 0; i < count; i++) {
		char name[32];
		snprintf(name, sizeof(name), "d%05u/f%u", i / 10, i % 10);
		uint64_t size = 64 + (i * 2654435761u >> 7) % 512;
		std::string path = bench::write_file(top + "/" + name, size, i);
		w.files.push_back(path);
		w.command.push_back("newc:" + std::string(name) + ":" + path);
		if (i % 10 == 0)
			w.image = bench::round4(w.image) + bench::newc_entry_length(std::string(name, 6));
		w.image = bench::round4(w.image) + bench::newc_entry_length(name) + size;
		w.bytes += size;
	}
	w.image = bench::round4(w.image) + bench::NEWC_TRAILER_LENGTH;
	return w;
}

struct pair {
	std::string what;
	std::string module;
	std::string limit;
	unsigned entries;	/* newc files, 0 for the others */
};

std::vector<pair> pairs;

void register_pair(const std::string &what, const workload &w, unsigned entries, int iterations,
		   int repetitions)
{
	std::string module = what + "/module";
	std::string limit = what + "/read_once";
	for (const auto &[name, module_side] : { std::pair{ module, true }, std::pair{ limit, false } }) {
		auto *b = benchmark::RegisterBenchmark(name.c_str(), [w, module_side](benchmark::State &state) {
			if (module_side)
				time_command(state, w);
			else
				time_limit(state, w);
		});
		b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations);
		if (repetitions > 1)
			b->Repetitions(repetitions)->ReportAggregatesOnly(true);
	}
	pairs.push_back({ what, module, limit, entries });
}

} // namespace

int main(int argc, char **argv)
{
	if (!bench::initialize_interleaved(argc, argv))
		return 1;
	uint64_t descriptors = bench::raise_descriptor_limit();
	printf("descriptor limit: %llu\n", (unsigned long long)descriptors);

	bench::scratch_dir dir, small_files(true);
	small_kernel = kernel_workload(dir, 1 * MiB).files[0];
	register_pair("linux/64MiB", kernel_workload(dir, 64 * MiB), 0, 10, 5);
	register_pair("initrd/64MiB", initrd_workload(dir, 64 * MiB), 0, 10, 5);
	register_pair("initrd/1GiB", initrd_workload(dir, 1024 * MiB), 0, 1, 5);
	for (unsigned count : { 1000u, 10000u, 100000u })
		register_pair("newc/" + std::to_string(count), newc_workload(small_files, count), count,
			      count == 1000 ? 20 : count == 10000 ? 3 : 1, 5);

	bench::ratio_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	printf("\nlimit: the same files opened and read once each, one read(2) per file, into one fresh buffer\n");
	for (const pair &p : pairs) {
		reporter.ratio(p.what, p.module, p.limit);
		if (p.entries && reporter.has(p.module))
			printf("per entry %s: %.2f us (module), %.2f us (read_once)\n", p.what.c_str(),
			       reporter.seconds(p.module) / p.entries * 1e6,
			       reporter.seconds(p.limit) / p.entries * 1e6);
	}
	for (const auto &[over, under] : { std::pair{ 10000u, 1000u }, std::pair{ 100000u, 10000u } }) {
		std::string o = "newc/" + std::to_string(over) + "/module";
		std::string u = "newc/" + std::to_string(under) + "/module";
		if (reporter.has(o) && reporter.has(u))
			bench::ratio_reporter::print("newc per entry " + std::to_string(over) + " / " +
							     std::to_string(under),
						     (reporter.seconds(o) / over) / (reporter.seconds(u) / under),
						     "linear: 1.00, goal <= 1.20");
		else
			printf("ratio newc per entry %u / %u: not measured\n", over, under);
	}
	benchmark::Shutdown();
	return 0;
}
