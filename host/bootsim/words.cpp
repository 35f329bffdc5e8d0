/* Splits a command line into words as a shell does for quotes and
 * backslashes; a '#' at the start of a word starts a comment. */
#include "host/bootsim/sim.h"

namespace bootsim {

bool split_words(const std::string &line, std::vector<std::string> *words, std::string *error)
{
	words->clear();
	/* A NUL would end a word early when the command reads its argv. */
	if (line.find('\0') != std::string::npos) {
		*error = "NUL byte in the line";
		return false;
	}
	std::string word;
	bool in_word = false;
	size_t i = 0;
	while (i < line.size()) {
		char c = line[i];
		if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
			if (in_word)
				words->push_back(word);
			word.clear();
			in_word = false;
			i++;
		} else if (c == '#' && !in_word) {
			break;
		} else if (c == '\\') {
			if (i + 1 == line.size()) {
				*error = "backslash at the end of the line";
				return false;
			}
			word += line[i + 1];
			in_word = true;
			i += 2;
		} else if (c == '\'') {
			size_t close = line.find('\'', i + 1);
			if (close == std::string::npos) {
				*error = "unterminated single quote";
				return false;
			}
			word += line.substr(i + 1, close - i - 1);
			in_word = true;
			i = close + 1;
		} else if (c == '"') {
			i++;
			while (i < line.size() && line[i] != '"') {
				/* Inside double quotes a backslash escapes only these. */
				if (line[i] == '\\' && i + 1 < line.size() &&
				    (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' ||
				     line[i + 1] == '`')) {
					word += line[i + 1];
					i += 2;
				} else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\n') {
					i += 2;
				} else {
					word += line[i++];
				}
			}
			if (i == line.size()) {
				*error = "unterminated double quote";
				return false;
			}
			in_word = true;
			i++;
		} else {
			word += c;
			in_word = true;
			i++;
		}
	}
	if (in_word)
		words->push_back(word);
	return true;
}

}
