// SPDX-License-Identifier: MIT
/* Formatting helpers, the host's own error log, and the error of a failed
 * allocation. */
#include <cstdio>

#include "host/bootsim/sim.h"

namespace bootsim::sim {

std::string format(const char *fmt, va_list args)
{
	// The measuring pass uses up args, so the writing pass needs its own copy.
	va_list again;
	va_copy(again, args);
	int n = vsnprintf(nullptr, 0, fmt, args);
	std::string text(n > 0 ? size_t(n) : 0, '\0');
	// The extra byte is the string's own terminator, which vsnprintf overwrites with another null.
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

// Only prints and records the message; callers raise the boot error themselves.
void host_error(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	std::string text = format(fmt, args);
	va_end(args);
	fprintf(stderr, "bootsim: host error: %s\n", text.c_str());
	m().host_errors.push_back(text);
}

// Lets a caller raise the error and return in one statement, as dt_load_copy does.
failed_allocation out_of_memory()
{
	error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	return {};
}

}
