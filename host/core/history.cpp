// SPDX-License-Identifier: MIT
/* The lines typed at the prompt, kept for its Up and Down keys: the newest
 * CORE_HISTORY_MAX, oldest first, each in core memory. */
#include "host/core/console.h"
#include "host/core/internal.h"

namespace {

struct history_entry {
	char *text;
	size_t length;
};

history_entry history[CORE_HISTORY_MAX];
unsigned history_count;

}

void core_history_add(const char *line, size_t length)
{
	if (length == 0 || length > CORE_LINE_MAX)
		return;
	if (history_count) {
		const history_entry &newest = history[history_count - 1];
		if (newest.length == length && memcmp(newest.text, line, length) == 0)
			return;
	}
	char *copy = static_cast<char *>(port_alloc(length));
	if (!copy)
		return;		/* the line ran; only its recall is lost */
	memcpy(copy, line, length);
	if (history_count == CORE_HISTORY_MAX) {
		port_free(history[0].text);
		__builtin_memmove(history, history + 1, sizeof(history[0]) * (CORE_HISTORY_MAX - 1));
		history_count--;
	}
	history[history_count++] = history_entry{copy, length};
}

unsigned core_history_count(void)
{
	return history_count;
}

const char *core_history_line(unsigned index, size_t *length)
{
	*length = history[index].length;
	return history[index].text;
}

void core_history_reset(void)
{
	for (unsigned i = 0; i < history_count; i++)
		port_free(history[i].text);
	history_count = 0;
}
