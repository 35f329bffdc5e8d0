// SPDX-License-Identifier: MIT
/* Words quoted three ways, as a shell would read them back. */
#ifndef TESTS_SUPPORT_QUOTING_H
#define TESTS_SUPPORT_QUOTING_H

#include <string>

namespace test_support {

inline std::string single_quoted(const std::string &word)
{
	std::string out = "'";
	for (char c : word)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

/* Inside double quotes a backslash escapes only these four. */
inline std::string double_quoted(const std::string &word)
{
	std::string out = "\"";
	for (char c : word) {
		if (c == '"' || c == '\\' || c == '$' || c == '`')
			out += '\\';
		out += c;
	}
	return out + "\"";
}

inline std::string backslashed(const std::string &word)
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

}

#endif
