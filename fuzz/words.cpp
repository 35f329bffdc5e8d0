/*
 * bootsim's word splitting and script lines on random text: a line either
 * splits or is refused with a reason; words quoted again in each of the
 * three ways and split again come back unchanged; and every line of a script
 * reaches its command as exactly the words the splitter gives.
 */
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/machine.h"
#include "host/host.h"

namespace {

/* What the probe command was given, argv[0] being the first argument. */
std::vector<std::string> probed;
int probe_calls;

int probe(host_command *, int argc, char **argv)
{
	probe_calls++;
	probed.assign(argv, argv + argc);
	CHECK(argv[argc] == nullptr, "argv[%d] is not null", argc);
	return 0;
}

bool split(const std::string &line, std::vector<std::string> *words, std::string *problem)
{
	problem->clear();
	bool ok = bootsim::split_words(line, words, problem);
	CHECK(ok || !problem->empty(), "%s refused without a reason", shown(line).c_str());
	return ok;
}

std::string single_quoted(const std::string &word)
{
	std::string out = "'";
	for (char c : word)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

std::string double_quoted(const std::string &word)
{
	std::string out = "\"";
	for (char c : word) {
		if (c == '"' || c == '\\' || c == '$' || c == '`')
			out += '\\';
		out += c;
	}
	return out + "\"";
}

std::string backslashed(const std::string &word)
{
	if (word.empty())
		return "''";
	std::string out;
	for (char c : word) {
		out += '\\';
		out += c;
	}
	return out;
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

/* One script line as the command runner takes it, behind the probe's name. */
void check_line(const std::string &line, FuzzedDataProvider &in)
{
	std::vector<std::string> words;
	std::string problem;
	bool ok = split(line, &words, &problem);
	if (ok)
		check_requoted(words, in);

	probe_calls = 0;
	int r = bootsim::run_line("probe " + line, false);
	if (!ok) {
		CHECK(r == ERR_BAD_SYNTAX && probe_calls == 0, "%s ran: %d", shown(line).c_str(), r);
		CHECK(bootsim::last_error_message() == problem, "refused with \"%s\", the splitter \"%s\"",
		      bootsim::last_error_message().c_str(), problem.c_str());
		return;
	}
	CHECK(r == 0 && probe_calls == 1, "%s: result %d, %d calls", shown(line).c_str(), r,
	      probe_calls);
	CHECK(probed == words, "%s reached the command as %zu words, split into %zu",
	      shown(line).c_str(), probed.size(), words.size());
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	bootsim::machine_config config;
	config.ram_size = 1ULL << 20;
	fuzz_machine::session machine(config);
	CHECK(command_add("probe", probe, nullptr, "Records its words.", 0),
	      "cannot register the probe command");

	/* The script ends lines at LF, and a CR before it belongs to the end. */
	FuzzedDataProvider in(data, size);
	std::string text = in.ConsumeRandomLengthString(size);
	size_t start = 0;
	while (start <= text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(start, end - start);
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		check_line(line, in);
		start = end + 1;
	}
	return 0;
}
