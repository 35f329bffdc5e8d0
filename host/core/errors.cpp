// SPDX-License-Identifier: MIT
/* The current error and its message, and the formatting behind error_raise,
 * debug_print and the core's own output. */
#include "host/core/internal.h"

int current_error;

namespace {

/* When no memory is left a message is cut to fit here rather than lost. Two
 * buffers, so that a message formatted from the current one never overlaps
 * its own source. */
constexpr size_t FALLBACK_SIZE = 256;
char fallback[2][FALLBACK_SIZE];
unsigned fallback_next;
char *message;		/* core memory, one of the fallbacks, or null */
char detail[FALLBACK_SIZE];	/* the host's word on the current error */

bool is_fallback(const char *text)
{
	return text == fallback[0] || text == fallback[1];
}

void message_replace(char *text)
{
	if (!is_fallback(message))
		port_free(message);
	message = text;
}

/* Formats into core memory or, failing that, into a fallback buffer. */
char *message_format(const char *fmt, va_list args)
{
	va_list again;
	va_copy(again, args);
	char *text = core_vformat(fmt, args);
	if (!text) {
		text = fallback[fallback_next];
		fallback_next ^= 1;
		vsnprintf(text, FALLBACK_SIZE, fmt, again);
	}
	va_end(again);
	return text;
}

/* One call of port_output per text, so that a host sees whole lines. */
/* A control character of the line but its ending newline and a tab, as
 * '?': text of a script or a person that moves no cursor over the rest. */
void controls_marked(char *line)
{
	size_t length = strlen(line);
	for (size_t i = 0; i + 1 < length; i++) {
		unsigned char c = (unsigned char)line[i];
		if ((c < 0x20 && c != '\t') || c == 0x7f)
			line[i] = '?';
	}
}

void output_vformat(core_stream stream, bool marked, const char *fmt, va_list args)
{
	va_list again;
	va_copy(again, args);
	core_progress_break();
	char *text = core_vformat(fmt, args);
	if (text) {
		if (marked)
			controls_marked(text);
		port_output(stream, text, strlen(text));
		port_free(text);
	} else {
		/* Every text printed is whole lines: one cut short still ends its
		 * line, or the next text would continue it. */
		char cut[FALLBACK_SIZE];
		int length = vsnprintf(cut, sizeof(cut), fmt, again);
		if (length >= int(sizeof(cut)))
			cut[sizeof(cut) - 2] = '\n';
		if (marked)
			controls_marked(cut);
		port_output(stream, cut, strlen(cut));
	}
	va_end(again);
}

void output_format(core_stream stream, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void output_format(core_stream stream, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	output_vformat(stream, false, fmt, args);
	va_end(args);
}

}

char *core_vformat(const char *fmt, va_list args)
{
	va_list again;
	va_copy(again, args);
	char *text = nullptr;
	int length = vsnprintf(nullptr, 0, fmt, args);
	if (length >= 0)
		text = static_cast<char *>(port_alloc(size_t(length) + 1));
	if (text)
		vsnprintf(text, size_t(length) + 1, fmt, again);
	va_end(again);
	return text;
}

char *core_format(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *text = core_vformat(fmt, args);
	va_end(args);
	return text;
}

void core_print(core_stream stream, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	output_vformat(stream, false, fmt, args);
	va_end(args);
}

void core_print_line_marked(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	output_vformat(CORE_ERR, true, fmt, args);
	va_end(args);
}

void core_misuse_report(const char *fmt, ...)
{
	char text[FALLBACK_SIZE];
	va_list args;
	va_start(args, fmt);
	vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	port_misuse(text);
}

char *core_strdup(const char *text)
{
	size_t length = strlen(text);
	char *copy = static_cast<char *>(port_alloc(length + 1));
	if (copy)
		memcpy(copy, text, length + 1);
	return copy;
}

bool core_streq(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	return *a == *b;
}

int error_raise(int code, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	message_replace(message_format(fmt, args));
	va_end(args);
	/* The module restating the host's failure ("out of memory" again)
	 * keeps the host's word on it; another failure drops it. */
	if (code != current_error)
		detail[0] = 0;
	current_error = code;
	return code;
}

void core_error_detail(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(detail, sizeof(detail), fmt, args);
	va_end(args);
}

const char *core_error_detail_text(void)
{
	return detail;
}

void core_error_note(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	message_replace(message_format(fmt, args));
	va_end(args);
}

const char *core_error_message(void)
{
	return message ? message : "";
}

void core_error_clear(void)
{
	current_error = 0;
	message_replace(nullptr);
	detail[0] = 0;
}

void core_errors_reset(void)
{
	core_error_clear();
}

/* "SOURCE:LINE: TEXT", TEXT as the caller formatted it (its newline included). */
void debug_print(const char *source, int line, const char *condition, const char *fmt, ...)
{
	if (!core_debug_enabled(condition))
		return;
	va_list args;
	va_start(args, fmt);
	va_list again;
	va_copy(again, args);
	char cut[FALLBACK_SIZE];
	char *text = core_vformat(fmt, args);
	if (!text)
		vsnprintf(cut, sizeof(cut), fmt, again);
	output_format(CORE_DEBUG, "%s:%d: %s", source ? source : "?", line, text ? text : cut);
	port_free(text);
	va_end(again);
	va_end(args);
}
