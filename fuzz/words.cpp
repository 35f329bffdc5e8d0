// SPDX-License-Identifier: MIT
/*
 * The host core's word splitting and script reader on random text, as
 * bootsim runs them: a line either splits or is refused with a reason, and
 * nothing past it is read; words quoted again in each of the three ways and
 * split again come back unchanged; a line run as a command, and every line
 * of a script, reaches the command as exactly the words the splitter gives.
 */
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/machine.h"
#include "host/core/core.h"
#include "tests/support/quoting.h"

namespace {

using test_support::backslashed;
using test_support::double_quoted;
using test_support::single_quoted;

/* Each probe call's arguments, argv[0] being the first. */
std::vector<std::vector<std::string>> probed;

int probe(host_command *, int argc, char **argv)
{
	CHECK(argv[argc] == nullptr, "argv[%d] is not null", argc);
	probed.emplace_back(argv, argv + argc);
	return 0;
}

/* The text in a heap block of exactly its length, without a NUL after it,
 * so that a read past the end is caught. */
std::unique_ptr<char[]> exact_copy(const std::string &text)
{
	std::unique_ptr<char[]> copy(new char[text.size()]);
	memcpy(copy.get(), text.data(), text.size());
	return copy;
}

bool split(const std::string &line, std::vector<std::string> *words, std::string *problem)
{
	auto copy = exact_copy(line);
	core_words split;
	const char *why = nullptr;
	int r = core_split_words(copy.get(), line.size(), &split, &why);
	words->clear();
	if (r) {
		CHECK(r == ERR_BAD_SYNTAX && why && *why, "%s refused with %d and no reason",
		      shown(line).c_str(), r);
		*problem = why;
		return false;
	}
	CHECK(split.argc >= 0 && split.argv[split.argc] == nullptr, "%s: argv[%d] is not null",
	      shown(line).c_str(), split.argc);
	words->assign(split.argv, split.argv + split.argc);
	core_words_free(&split);
	CHECK(line.find('\0') == std::string::npos, "%s holds a NUL and was split",
	      shown(line).c_str());
	return true;
}

void check_requoted(const std::vector<std::string> &words, FuzzedDataProvider &in)
{
	static const char blanks[] = {' ', '\t', '\n', '\r'};
	std::string (*const styles[])(const std::string &) = {single_quoted, double_quoted,
							      backslashed};
	for (auto style : styles) {
		std::string line;
		for (const auto &w : words) {
			line += style(w);
			line += blanks[in.ConsumeIntegralInRange(0, 3)];
		}
		std::vector<std::string> again;
		std::string problem;
		CHECK(split(line, &again, &problem), "requoted %s refused: %s", shown(line).c_str(),
		      problem.c_str());
		CHECK(again == words, "requoted %s splits into %zu words, not %zu", shown(line).c_str(),
		      again.size(), words.size());
	}
}

/* One line run as bootsim runs a command line, behind the probe's name. */
void check_line(const std::string &line, const std::vector<std::string> &words, bool ok,
		const std::string &problem)
{
	probed.clear();
	int r = bootsim::run_line("probe " + line, false);
	if (!ok) {
		CHECK(r == ERR_BAD_SYNTAX && probed.empty(), "%s ran: %d", shown(line).c_str(), r);
		CHECK(bootsim::last_error_message() == problem, "refused with \"%s\", the splitter \"%s\"",
		      bootsim::last_error_message().c_str(), problem.c_str());
		return;
	}
	CHECK(r == 0 && probed.size() == 1, "%s: result %d, %zu calls", shown(line).c_str(), r,
	      probed.size());
	CHECK(probed[0] == words, "%s reached the command as %zu words, split into %zu",
	      shown(line).c_str(), probed[0].size(), words.size());
}

struct script_line {
	bool ok;
	std::vector<std::string> words;
};

std::vector<int> results;

bool after_line(int result, void *)
{
	results.push_back(result);
	return true;
}

/* The lines again as one script, each behind the probe's name: the reader
 * runs each once, in order, with the words the splitter gives. */
void check_script(const std::string &script, const std::vector<script_line> &lines)
{
	probed.clear();
	results.clear();
	auto copy = exact_copy(script);
	/* The reader names every refused line on standard error; random scripts
	 * refuse many, and a long run would log gigabytes of them. The lines
	 * were split above with standard error open, so a fault in the splitter
	 * is reported there first. */
	int saved = dup(2), null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	CHECK(saved >= 0 && null >= 0 && dup2(null, 2) == 2, "cannot silence standard error");
	unsigned failed = core_run_script(copy.get(), script.size(), "fuzz", after_line, nullptr);
	dup2(saved, 2);
	close(saved);
	close(null);
	CHECK(results.size() == lines.size(), "the script ran %zu lines of %zu", results.size(),
	      lines.size());
	size_t calls = 0;
	unsigned refused = 0;
	for (size_t k = 0; k < lines.size(); k++) {
		if (!lines[k].ok) {
			refused++;
			CHECK(results[k] == ERR_BAD_SYNTAX, "script line %zu gave %d", k + 1, results[k]);
			continue;
		}
		CHECK(results[k] == 0 && calls < probed.size() && probed[calls] == lines[k].words,
		      "script line %zu did not reach the command as its words", k + 1);
		calls++;
	}
	CHECK(calls == probed.size() && failed == refused, "%zu calls, %u failed lines of %u refused",
	      probed.size(), failed, refused);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	bootsim::machine_config config;
	config.ram_size = 1ULL << 20;
	fuzz_machine::session machine(config);
	CHECK(command_add("probe", probe, nullptr, "Records its words.", 0),
	      "cannot register the probe command");

	/* Lines end at LF, a CR before it belonging to the end, as in a script. */
	FuzzedDataProvider in(data, size);
	std::string text = in.ConsumeRandomLengthString(size);
	std::string script;
	std::vector<script_line> lines;
	for (size_t start = 0; start < text.size() || (start == 0 && text.empty());) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		std::string raw = text.substr(start, end - start);
		std::string line = raw;
		if (!line.empty() && line.back() == '\r')
			line.pop_back();

		script_line l;
		std::string problem;
		l.ok = split(line, &l.words, &problem);
		if (l.ok)
			check_requoted(l.words, in);
		check_line(line, l.words, l.ok, problem);
		lines.push_back(l);
		script += "probe " + raw + (end < text.size() ? "\n" : "");
		start = end + 1;
	}
	check_script(script, lines);
	return 0;
}
