// SPDX-License-Identifier: MIT
/* Properties the fuzz targets assert: a violation prints what was expected
 * and traps, so libFuzzer keeps the input as a finding. */
#ifndef FUZZ_CHECK_H
#define FUZZ_CHECK_H

#include <cstdio>
#include <string>

#define CHECK(condition, ...)                                                         \
	do {                                                                          \
		if (!(condition)) {                                                   \
			fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
				#condition);                                          \
			fprintf(stderr, "  " __VA_ARGS__);                            \
			fputc('\n', stderr);                                          \
			__builtin_trap();                                             \
		}                                                                     \
	} while (0)

/* Bytes shown as C escapes, for the messages above. */
static inline std::string shown(const std::string &bytes)
{
	std::string out;
	for (unsigned char c : bytes) {
		if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
			out += (char)c;
		} else {
			char esc[8];
			snprintf(esc, sizeof(esc), "\\x%02x", c);
			out += esc;
		}
	}
	return "\"" + out + "\"";
}

#endif
