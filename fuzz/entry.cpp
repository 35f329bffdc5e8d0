// SPDX-License-Identifier: MIT
/*
 * The boot entry parser on any bytes. The first line is a file name, the
 * rest an entry's text. Properties: a name is refused or gives a lower-case
 * id ending in .conf, and a counted one renames to a name of the same id
 * with one try less; an entry parses with a linux key and paths inside the
 * volume, or is refused with a reason; the options split into words that,
 * each quoted as "linux" quotes a word with a space, split back the same;
 * the version order is antisymmetric; nothing leaks.
 */
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "host/core/entry.h"

namespace {

bool inside(const char *path)
{
	std::string p = std::string("/") + path + "/";
	return p.find("/../") == std::string::npos && p.find('\\') == std::string::npos;
}

/* The words, or nothing when the options are refused. */
std::optional<std::vector<std::string>> words_of(const char *options)
{
	char **words;
	unsigned count;
	const char *bad;
	std::vector<std::string> out;
	if (core_kernel_words(options, &words, &count, &bad) != 0)
		return std::nullopt;
	for (unsigned i = 0; i < count; i++)
		out.emplace_back(words[i]);
	port_free(words);
	return out;
}

void check_name(const std::string &file)
{
	core_entry_name name;
	const char *problem = nullptr;
	if (core_entry_name_parse(file.c_str(), &name, &problem)) {
		CHECK(problem && *problem, "no reason for %s", shown(file).c_str());
		core_entry_name_free(&name);
		return;
	}
	std::string id = name.id;
	CHECK(id.size() >= 5 && id.ends_with(".conf"), "id %s of %s", shown(id).c_str(), shown(file).c_str());
	for (char c : id)
		CHECK(!(c >= 'A' && c <= 'Z'), "id %s not in lower case", shown(id).c_str());
	char *renamed = core_entry_counted_name(file.c_str(), &name);
	CHECK((renamed != nullptr) == (name.counted && name.left > 0), "rename of %s", shown(file).c_str());
	if (renamed) {
		core_entry_name again;
		CHECK(core_entry_name_parse(renamed, &again, &problem) == 0, "%s refused", renamed);
		CHECK(std::string(again.id) == id && again.counted && again.left == name.left - 1 &&
			      again.done >= name.done && again.left_digits == name.left_digits,
		      "%s renamed to %s", shown(file).c_str(), renamed);
		core_entry_name_free(&again);
		port_free(renamed);
	}
	core_entry_name_free(&name);
}

}

void port_output(core_stream, const char *, size_t) {}

uint64_t port_ticks(uint64_t *frequency)
{
	*frequency = 1000;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string input(reinterpret_cast<const char *>(data), size);
	size_t newline = input.find('\n');
	std::string file = input.substr(0, newline);
	std::string text = newline == std::string::npos ? "" : input.substr(newline + 1);
	if (file.find('\0') == std::string::npos)
		check_name(file);

	core_entry e;
	int result = core_entry_parse(&e, text.data(), text.size());
	if (result == 0) {
		CHECK(e.linux && inside(e.linux), "linux %s", e.linux ? shown(e.linux).c_str() : "missing");
		CHECK(!e.devicetree || inside(e.devicetree), "devicetree %s", shown(e.devicetree).c_str());
		for (unsigned i = 0; i < e.initrd_count; i++)
			CHECK(inside(e.initrds[i]), "initrd %s", shown(e.initrds[i]).c_str());
		std::optional<std::vector<std::string>> words = words_of(e.options);
		CHECK(words, "options %s refused after parsing", shown(e.options).c_str());
		std::string joined;
		for (const auto &w : *words)
			joined += (joined.empty() ? "" : " ") + (w.find(' ') == std::string::npos ? w : "\"" + w + "\"");
		CHECK(words_of(joined.c_str()) == words, "options %s joined as %s split otherwise",
		      shown(e.options).c_str(), shown(joined).c_str());
	} else {
		CHECK(result == ERR_BAD_IMAGE && *e.problem, "result %d without a reason", result);
	}
	if (e.title && e.version) {
		int ab = core_version_compare(e.title, e.version), ba = core_version_compare(e.version, e.title);
		CHECK((ab > 0) == (ba < 0) && (ab == 0) == (ba == 0), "%s against %s", shown(e.title).c_str(),
		      shown(e.version).c_str());
		CHECK(core_version_compare(e.title, e.title) == 0, "%s against itself", shown(e.title).c_str());
	}
	core_entry_free(&e);
	return 0;
}
