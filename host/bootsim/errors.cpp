/* Errors, debug output and the host's own error log. */
#include <cstdio>
#include <sstream>

#include "host/bootsim/sim.h"

int current_error;

namespace bootsim::sim {

std::string format(const char *fmt, va_list args)
{
	va_list again;
	va_copy(again, args);
	int n = vsnprintf(nullptr, 0, fmt, args);
	std::string text(n > 0 ? size_t(n) : 0, '\0');
	if (n > 0)
		vsnprintf(text.data(), text.size() + 1, fmt, again);
	va_end(again);
	return text;
}

std::string hex(uint64_t value)
{
	char text[24];
	snprintf(text, sizeof(text), "0x%llx", (unsigned long long)value);
	return text;
}

void host_error(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	std::string text = format(fmt, args);
	va_end(args);
	fprintf(stderr, "host error: %s\n", text.c_str());
	m().host_errors.push_back(text);
}

static bool debug_enabled(const char *condition)
{
	std::istringstream words(m().config.debug);
	std::string word;
	while (std::getline(words, word, ','))
		if (word == "all" || (condition && word == condition))
			return true;
	return false;
}

}

using namespace bootsim::sim;

int error_raise(int code, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	m().error_message = format(fmt, args);
	va_end(args);
	current_error = code;
	return code;
}

void debug_print(const char *source, int line, const char *condition, const char *fmt, ...)
{
	if (!debug_enabled(condition))
		return;
	va_list args;
	va_start(args, fmt);
	std::string text = format(fmt, args);
	va_end(args);
	std::string shown = std::string(source ? source : "?") + ":" + std::to_string(line) + ": " + text;
	fputs(shown.c_str(), stderr);
	m().debug_log.push_back(shown);
}
