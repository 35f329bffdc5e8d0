// SPDX-License-Identifier: MIT
/*
 * Kernel command-line composition on random argument lists and budgets:
 * sizes as a model counts them, exactly the measured bytes written, a cut
 * line made of whole leading arguments, and a text that reads back as the
 * arguments it was composed of.
 */
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"
#include "fuzz/check.h"
#include "host/host.h"

namespace {

constexpr unsigned char GUARD = 0xa5;
constexpr size_t GUARD_BYTES = 32;

/* What string_verify saw, and what it answers. */
const char *verified_text;
int verified_kind;
int verify_calls;
int verify_answer;

bool escaped(unsigned char b)
{
	return b == '"' || b == '\'' || b == '\\';
}

bool has_space(const std::string &arg)
{
	return arg.find(' ') != std::string::npos;
}

/* The argument as the line carries it. */
std::string model_word(const std::string &arg)
{
	std::string out;
	for (unsigned char b : arg) {
		if (escaped(b))
			out += '\\';
		out += (char)b;
	}
	return has_space(arg) ? "\"" + out + "\"" : out;
}

/* Undoes the quoting: unquoted spaces separate words, a backslash takes the
 * next byte as it is, double quotes open and close. */
std::vector<std::string> read_back(const std::string &text)
{
	std::vector<std::string> words(1);
	bool quoted = false;
	for (size_t i = 0; i < text.size(); i++) {
		char c = text[i];
		if (c == '\\' && i + 1 < text.size())
			words.back() += text[++i];
		else if (c == '"')
			quoted = !quoted;
		else if (c == ' ' && !quoted)
			words.emplace_back();
		else
			words.back() += c;
	}
	return words;
}

/* Arguments from bytes; a selector byte picks raw bytes or an alphabet of
 * the bytes that matter, so that quotes and spaces come often. */
std::vector<std::string> arguments(FuzzedDataProvider &in)
{
	static const char alphabet[] = {' ', '"', '\'', '\\', 'a', '=', '\t', '\xe9'};
	bool raw = in.ConsumeBool();
	size_t count = in.ConsumeIntegralInRange<size_t>(0, 24);
	std::vector<std::string> args;
	for (size_t i = 0; i < count && in.remaining_bytes(); i++) {
		std::string arg = in.ConsumeRandomLengthString(64);
		arg.resize(strlen(arg.c_str()));	/* a C string ends at its NUL */
		if (!raw)
			for (char &c : arg)
				c = alphabet[(unsigned char)c % sizeof(alphabet)];
		args.push_back(arg);
	}
	return args;
}

}

extern "C" int string_verify(const char *text, int kind)
{
	verified_text = text;
	verified_kind = kind;
	verify_calls++;
	return verify_answer;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider in(data, size);
	uint8_t budget_kind = in.ConsumeIntegral<uint8_t>();
	uint64_t budget_value = in.ConsumeIntegral<uint64_t>();
	int kind = in.ConsumeIntegral<int>();
	verify_answer = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<int>(1, 40);
	std::vector<std::string> args = arguments(in);

	std::vector<const char *> argv;
	for (const auto &a : args)
		argv.push_back(a.c_str());
	argv.push_back(nullptr);
	int argc = (int)args.size();

	uint64_t model_length = 0;
	for (const auto &a : args) {
		int quotes = -1;
		uint32_t n = arg_escape_size(a.c_str(), &quotes);
		CHECK(n == model_word(a).size(), "arg_escape_size(%s) = %u", shown(a).c_str(), n);
		CHECK(quotes == (int)has_space(a), "needs_quotes of %s = %d", shown(a).c_str(), quotes);
		CHECK(arg_escape_size(a.c_str(), nullptr) == n, "null needs_quotes changes the size");
		model_length += n + 1;
	}
	if (model_length == 0)
		model_length = 1;
	uint32_t length = kernel_cmdline_length(argc, argv.data());
	CHECK(length == model_length, "kernel_cmdline_length = %u, model %llu", length,
	      (unsigned long long)model_length);
	CHECK(kernel_cmdline_length64(argc, argv.data()) == model_length, "64-bit length differs");

	/* The measured size, less, or more; never 0. */
	uint64_t budget;
	switch (budget_kind % 4) {
	case 0:
		budget = length;
		break;
	case 1:
		budget = 1 + budget_value % length;
		break;
	case 2:
		budget = length + budget_value % 64;
		break;
	default:
		budget = budget_value ? budget_value : 1;
		break;
	}

	/* The leading arguments that fit, each whole, as the line carries them. */
	std::string expect;
	uint64_t left = budget;
	size_t fitted = 0;
	for (const auto &a : args) {
		std::string word = model_word(a);
		if (word.size() + 1 > left)
			break;
		left -= word.size() + 1;
		expect += (fitted ? " " : "") + word;
		fitted++;
	}

	/* Room for what may be written and guard bytes after it; a budget that
	 * exceeds the room is a promise the composition must not rely on. */
	size_t room = budget < length ? (size_t)budget : length;
	std::vector<unsigned char> buffer(room + GUARD_BYTES, GUARD);
	char *buf = (char *)buffer.data();
	verify_calls = 0;
	int result = kernel_cmdline_compose(argc, argv.data(), buf, budget, kind);

	CHECK(verify_calls == 1, "string_verify called %d times", verify_calls);
	CHECK(verified_text == buf && verified_kind == kind, "verified another text or kind");
	CHECK(result == verify_answer, "compose returned %d, verification said %d", result,
	      verify_answer);
	size_t written = strnlen(buf, room + GUARD_BYTES) + 1;
	std::string text(buf, written - 1);
	CHECK(written <= room, "%zu bytes written into a room of %zu", written, room);
	CHECK(text == expect, "composed %s, expected %s", shown(text).c_str(),
	      shown(expect).c_str());
	if (budget >= length)
		CHECK(written == length, "the whole line took %zu bytes, measured %u", written, length);
	for (size_t i = written; i < buffer.size(); i++)
		CHECK(buffer[i] == GUARD, "byte %zu past the text (of %zu) was written", i, written);

	/* A count of 0 or below means no arguments: the text is the NUL alone. */
	int negative = -(int)(budget_value % 3);
	CHECK(kernel_cmdline_length(negative, argv.data()) == 1, "argc %d does not measure 1", negative);
	buffer.assign(1 + GUARD_BYTES, GUARD);
	kernel_cmdline_compose(negative, argv.data(), buf = (char *)buffer.data(), 1, kind);
	CHECK(buf[0] == '\0' && buffer[1] == GUARD, "argc %d wrote more than the NUL", negative);

	/* Reading back: every quote and backslash undone gives the arguments. */
	if (fitted) {
		std::vector<std::string> words = read_back(text);
		std::vector<std::string> want(args.begin(), args.begin() + fitted);
		CHECK(words == want, "%s reads back as %zu words, composed of %zu", shown(text).c_str(),
		      words.size(), want.size());
	}
	return 0;
}
