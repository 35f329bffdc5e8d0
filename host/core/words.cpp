// SPDX-License-Identifier: MIT
/* Splits a command line into words as a shell does for quotes and
 * backslashes; a '#' at the start of a word starts a comment. Two passes over
 * the line, one to measure and one to copy, so that the words and their
 * vector fit one block exactly, whatever the line. */
#include "host/core/internal.h"

namespace {

/* Keeps argc and the vector's size far from any overflow. */
constexpr int MAX_WORDS = 0x10000000;

struct scan {
	const char *line;
	size_t length;
	char *text;		/* null while measuring */
	char **argv;		/* null while measuring */
	size_t bytes;		/* text bytes so far, each word's NUL included */
	int argc;
};

constexpr bool blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/* Inside double quotes a backslash escapes only these. */
bool escapable(char c)
{
	return c == '"' || c == '\\' || c == '$' || c == '`';
}

void put(scan *s, char c)
{
	if (s->text)
		s->text[s->bytes] = c;
	s->bytes++;
}

/* Taken as it is inside a word ('#' only starts a comment before one): by
 * table, as a long line is mostly such runs. */
struct plain_table {
	bool is[256];
	constexpr plain_table() : is()
	{
		for (int c = 0; c < 256; c++)
			is[c] = !blank(char(c)) && c != '\\' && c != '\'' && c != '"';
	}
};
constexpr plain_table PLAIN;

bool plain(char c)
{
	return PLAIN.is[uint8_t(c)];
}

void put_run(scan *s, const char *run, size_t length)
{
	if (s->text)
		memcpy(s->text + s->bytes, run, length);
	s->bytes += length;
}

void word_begin(scan *s)
{
	if (s->argv)
		s->argv[s->argc] = s->text + s->bytes;
}

void word_end(scan *s)
{
	put(s, '\0');
	s->argc++;
}

/* Null, or what is wrong with the line. */
const char *scan_line(scan *s)
{
	const char *p = s->line;
	size_t n = s->length, i = 0;
	bool in_word = false;
	while (i < n) {
		char c = p[i];
		if (blank(c)) {
			if (in_word)
				word_end(s);
			in_word = false;
			i++;
			continue;
		}
		if (c == '#' && !in_word)
			break;
		if (!in_word) {
			if (s->argc == MAX_WORDS)
				return "too many words";
			word_begin(s);
			in_word = true;
		}
		if (c == '\\') {
			if (i + 1 == n)
				return "backslash at the end of the line";
			put(s, p[i + 1]);
			i += 2;
		} else if (c == '\'') {
			size_t close = i + 1;
			while (close < n && p[close] != '\'')
				close++;
			if (close == n)
				return "unterminated single quote";
			put_run(s, p + i + 1, close - i - 1);
			i = close + 1;
		} else if (c == '"') {
			i++;
			while (i < n && p[i] != '"') {
				if (p[i] == '\\' && i + 1 < n && escapable(p[i + 1])) {
					put(s, p[i + 1]);
					i += 2;
				} else if (p[i] == '\\' && i + 1 < n && p[i + 1] == '\n') {
					i += 2;
				} else {
					put(s, p[i++]);
				}
			}
			if (i == n)
				return "unterminated double quote";
			i++;
		} else {
			/* A run of plain characters, as most of a long line is, in one copy. */
			size_t end = i + 1;
			while (end < n && plain(p[end]))
				end++;
			put_run(s, p + i, end - i);
			i = end;
		}
	}
	if (in_word)
		word_end(s);
	return nullptr;
}

}

int core_split_words(const char *line, size_t length, core_words *words, const char **problem)
{
	words->argc = 0;
	words->argv = nullptr;
	if (!line)
		length = 0;
	/* A NUL would end a word early when the command reads its argv. */
	for (size_t i = 0; i < length; i++)
		if (line[i] == '\0') {
			*problem = "NUL byte in the line";
			return ERR_BAD_SYNTAX;
		}
	scan measure = {line, length, nullptr, nullptr, 0, 0};
	const char *wrong = scan_line(&measure);
	if (wrong) {
		*problem = wrong;
		return ERR_BAD_SYNTAX;
	}
	size_t vector = (size_t(measure.argc) + 1) * sizeof(char *);
	char *block = static_cast<char *>(port_alloc(vector + measure.bytes));
	if (!block) {
		*problem = "out of memory";
		return ERR_OUT_OF_MEMORY;
	}
	scan copy = {line, length, block + vector, reinterpret_cast<char **>(block), 0, 0};
	scan_line(&copy);
	copy.argv[copy.argc] = nullptr;
	words->argc = copy.argc;
	words->argv = copy.argv;
	return 0;
}

void core_words_free(core_words *words)
{
	port_free(words->argv);
	words->argv = nullptr;
	words->argc = 0;
}
