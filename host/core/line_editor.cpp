// SPDX-License-Identifier: MIT
/*
 * The prompt's line editor, for a serial terminal as for the firmware's
 * console: bytes and escape sequences from the one, scan codes from the
 * other. It redraws with backspaces, spaces and the text itself, which every
 * terminal and the firmware's ConOut understand, and takes one column for
 * each character.
 */
#include "host/core/console.h"
#include "host/core/internal.h"
#include "host/unicode.h"

namespace {

enum action {
	ACT_NONE,
	ACT_UP, ACT_DOWN, ACT_RIGHT, ACT_LEFT, ACT_HOME, ACT_END, ACT_DELETE,
	ACT_REFUSED,		/* an escape sequence or key the editor does not know */
};

enum escape_state { ESC_NONE, ESC_START, ESC_CSI, ESC_SS3 };

/* Parameter and intermediate bytes kept of one control sequence; a longer
 * one is read to its end and refused. */
constexpr size_t ESCAPE_MAX = 8;

struct editor {
	char *text;
	size_t length, cursor;		/* bytes */
	/* A character being assembled from its UTF-8 bytes. */
	uint8_t pending[4];
	size_t pending_length, pending_need;
	/* An escape sequence being read. */
	escape_state escape;
	char sequence[ESCAPE_MAX];
	size_t sequence_length;
	bool sequence_long;
	bool after_cr;			/* an LF right after a CR is the same Enter */
	unsigned history_at;		/* history_count: the line being typed */
	uint64_t last_bell;
	bool rang;
};

char *history[CORE_HISTORY_MAX];	/* oldest first */
size_t history_length[CORE_HISTORY_MAX];
unsigned history_count;
/* The line being typed while the arrows show older ones. */
char draft[CORE_LINE_MAX + 1];
size_t draft_length;

void put(const char *text, size_t length)
{
	if (length)
		port_output(CORE_OUT, text, length);
}

void repeat(char c, size_t count)
{
	char run[64];
	memset(run, c, sizeof(run));
	while (count) {
		size_t n = count < sizeof(run) ? count : sizeof(run);
		put(run, n);
		count -= n;
	}
}

bool continuation(char c)
{
	return (static_cast<uint8_t>(c) & 0xc0) == 0x80;
}

/* Columns, one per character. */
size_t columns(const char *text, size_t length)
{
	size_t n = 0;
	for (size_t i = 0; i < length; i++)
		n += !continuation(text[i]);
	return n;
}

size_t previous_char(const editor *e, size_t at)
{
	do
		at--;
	while (at > 0 && continuation(e->text[at]));
	return at;
}

size_t next_char(const editor *e, size_t at)
{
	do
		at++;
	while (at < e->length && continuation(e->text[at]));
	return at;
}

/* A paste of refused bytes rings once, not once a byte. */
void bell(editor *e)
{
	uint64_t frequency = 0, now = port_ticks(&frequency);
	if (e->rang && frequency && now - e->last_bell < frequency / 10)
		return;
	e->rang = true;
	e->last_bell = now;
	put("\a", 1);
}

/* Redraws from the cursor to the end, erasing `erased` more columns, and
 * puts the cursor back. */
void redraw_tail(editor *e, size_t erased)
{
	put(e->text + e->cursor, e->length - e->cursor);
	repeat(' ', erased);
	repeat('\b', columns(e->text + e->cursor, e->length - e->cursor) + erased);
}

void insert(editor *e, const char *bytes, size_t count)
{
	if (e->length + count > CORE_LINE_MAX) {
		bell(e);
		return;
	}
	__builtin_memmove(e->text + e->cursor + count, e->text + e->cursor, e->length - e->cursor);
	memcpy(e->text + e->cursor, bytes, count);
	e->length += count;
	put(bytes, count);
	e->cursor += count;
	redraw_tail(e, 0);
}

/* Removes the character that starts at `at`, the cursor being there. */
void remove_at(editor *e, size_t at)
{
	size_t end = next_char(e, at);
	__builtin_memmove(e->text + at, e->text + end, e->length - end);
	e->length -= end - at;
	redraw_tail(e, 1);
}

void backspace(editor *e)
{
	if (e->cursor == 0) {
		bell(e);
		return;
	}
	e->cursor = previous_char(e, e->cursor);
	put("\b", 1);
	remove_at(e, e->cursor);
}

void delete_forward(editor *e)
{
	if (e->cursor == e->length) {
		bell(e);
		return;
	}
	remove_at(e, e->cursor);
}

void home(editor *e)
{
	repeat('\b', columns(e->text, e->cursor));
	e->cursor = 0;
}

void end(editor *e)
{
	put(e->text + e->cursor, e->length - e->cursor);
	e->cursor = e->length;
}

/* Shows text in place of the whole line, the cursor at its end. */
void replace(editor *e, const char *text, size_t length)
{
	size_t old_columns = columns(e->text, e->length);
	home(e);
	__builtin_memmove(e->text, text, length);
	e->length = e->cursor = length;
	put(e->text, length);
	size_t new_columns = columns(e->text, length);
	if (old_columns > new_columns) {
		repeat(' ', old_columns - new_columns);
		repeat('\b', old_columns - new_columns);
	}
}

void history_older(editor *e)
{
	if (e->history_at == 0) {
		bell(e);
		return;
	}
	if (e->history_at == history_count) {
		memcpy(draft, e->text, e->length);
		draft_length = e->length;
	}
	e->history_at--;
	replace(e, history[e->history_at], history_length[e->history_at]);
}

void history_newer(editor *e)
{
	if (e->history_at >= history_count) {
		bell(e);
		return;
	}
	e->history_at++;
	if (e->history_at == history_count)
		replace(e, draft, draft_length);
	else
		replace(e, history[e->history_at], history_length[e->history_at]);
}

void act(editor *e, action a)
{
	switch (a) {
	case ACT_NONE:
		break;
	case ACT_UP:
		history_older(e);
		break;
	case ACT_DOWN:
		history_newer(e);
		break;
	case ACT_LEFT:
		if (e->cursor == 0) {
			bell(e);
			break;
		}
		e->cursor = previous_char(e, e->cursor);
		put("\b", 1);
		break;
	case ACT_RIGHT:
		if (e->cursor == e->length) {
			bell(e);
			break;
		}
		put(e->text + e->cursor, next_char(e, e->cursor) - e->cursor);
		e->cursor = next_char(e, e->cursor);
		break;
	case ACT_HOME:
		home(e);
		break;
	case ACT_END:
		end(e);
		break;
	case ACT_DELETE:
		delete_forward(e);
		break;
	case ACT_REFUSED:
		bell(e);
		break;
	}
}

/* The key of a sequence without parameters (ESC [ final, ESC O final). */
action cursor_action(char final)
{
	switch (final) {
	case 'A': return ACT_UP;
	case 'B': return ACT_DOWN;
	case 'C': return ACT_RIGHT;
	case 'D': return ACT_LEFT;
	case 'H': return ACT_HOME;
	case 'F': return ACT_END;
	}
	return ACT_REFUSED;
}

/* The keys of a finished control sequence (ESC [ ... final). */
action csi_action(const editor *e, char final)
{
	if (e->sequence_long)
		return ACT_REFUSED;
	if (e->sequence_length == 0)
		return cursor_action(final);
	if (final != '~' || e->sequence_length != 1)
		return ACT_REFUSED;
	switch (e->sequence[0]) {
	case '1': case '7': return ACT_HOME;
	case '4': case '8': return ACT_END;
	case '3': return ACT_DELETE;
	}
	return ACT_REFUSED;
}

/* One byte while an escape sequence is open. True when the sequence took
 * it; false when the byte cut the sequence (which is refused) and is to be
 * read as a byte of its own. */
bool escape_byte(editor *e, uint8_t byte)
{
	switch (e->escape) {
	case ESC_NONE:
		return false;
	case ESC_START:
		if (byte == '[') {
			e->escape = ESC_CSI;
			e->sequence_length = 0;
			e->sequence_long = false;
			return true;
		}
		if (byte == 'O') {
			e->escape = ESC_SS3;
			return true;
		}
		e->escape = ESC_NONE;
		bell(e);
		/* ESC and a printable byte is one sequence (Alt and a key). */
		return byte >= 0x20 && byte < 0x7f;
	case ESC_SS3:
		e->escape = ESC_NONE;
		if (byte < 0x20 || byte >= 0x7f) {
			bell(e);
			return false;
		}
		act(e, cursor_action(char(byte)));
		return true;
	case ESC_CSI:
		if (byte >= 0x20 && byte <= 0x3f) {
			if (e->sequence_length < ESCAPE_MAX)
				e->sequence[e->sequence_length++] = char(byte);
			else
				e->sequence_long = true;
			return true;
		}
		e->escape = ESC_NONE;
		if (byte >= 0x40 && byte <= 0x7e) {
			act(e, csi_action(e, char(byte)));
			return true;
		}
		bell(e);
		return false;
	}
	return false;
}

enum byte_end { BYTE_TAKEN, BYTE_ENTER, BYTE_LEAVE, BYTE_DROPPED };

byte_end control(editor *e, uint8_t byte)
{
	switch (byte) {
	case '\r':
	case '\n':
		return BYTE_ENTER;
	case 0x08:
	case 0x7f:
		backspace(e);
		return BYTE_TAKEN;
	case 0x03:	/* Ctrl-C: the line is dropped */
		put("^C\n", 3);
		e->length = e->cursor = 0;
		e->history_at = history_count;
		return BYTE_DROPPED;
	case 0x04:	/* Ctrl-D: leaves on an empty line */
		if (e->length == 0)
			return BYTE_LEAVE;
		bell(e);
		return BYTE_TAKEN;
	case 0x15:	/* Ctrl-U: the line is erased */
		replace(e, "", 0);
		return BYTE_TAKEN;
	case 0x1b:
		e->escape = ESC_START;
		return BYTE_TAKEN;
	case '\t':	/* a pasted line's tab still parts its words */
		insert(e, " ", 1);
		return BYTE_TAKEN;
	}
	bell(e);
	return BYTE_TAKEN;
}

byte_end take_byte(editor *e, uint8_t byte)
{
	bool cr = e->after_cr;
	e->after_cr = byte == '\r';
	if (byte == '\n' && cr)
		return BYTE_TAKEN;
	if (escape_byte(e, byte))
		return BYTE_TAKEN;
	if (e->pending_need) {
		if (utf8_continues(e->pending, e->pending_length, byte)) {
			e->pending[e->pending_length++] = byte;
			if (e->pending_length == e->pending_need) {
				e->pending_need = 0;
				insert(e, reinterpret_cast<const char *>(e->pending), e->pending_length);
			}
			return BYTE_TAKEN;
		}
		/* A character cut short is refused; the byte that cut it counts. */
		e->pending_need = 0;
		bell(e);
	}
	if (byte < 0x20 || byte == 0x7f)
		return control(e, byte);
	if (byte < 0x80) {
		char c = char(byte);
		insert(e, &c, 1);
		return BYTE_TAKEN;
	}
	e->pending_need = utf8_length(byte);
	if (!e->pending_need) {
		bell(e);
		return BYTE_TAKEN;
	}
	e->pending[0] = byte;
	e->pending_length = 1;
	return BYTE_TAKEN;
}

action key_action(core_key_kind kind)
{
	switch (kind) {
	case CORE_KEY_UP: return ACT_UP;
	case CORE_KEY_DOWN: return ACT_DOWN;
	case CORE_KEY_RIGHT: return ACT_RIGHT;
	case CORE_KEY_LEFT: return ACT_LEFT;
	case CORE_KEY_HOME: return ACT_HOME;
	case CORE_KEY_END: return ACT_END;
	case CORE_KEY_DELETE: return ACT_DELETE;
	default: return ACT_REFUSED;
	}
}

/* Whatever was half read is refused: a pause cut it, or a key. */
void cut_open_input(editor *e)
{
	if (e->escape != ESC_NONE || e->pending_need) {
		e->escape = ESC_NONE;
		e->pending_need = 0;
		bell(e);
	}
}

}

core_edit_end core_edit_line(const core_console *console, const char *prompt, char *line, size_t *length)
{
	editor e{};
	e.text = line;
	e.history_at = history_count;
	put(prompt, strlen(prompt));
	for (;;) {
		bool open = e.escape != ESC_NONE || e.pending_need;
		core_key key = console->read_key(open ? CORE_ESCAPE_WAIT_MS : CORE_WAIT_FOREVER);
		if (key.kind == CORE_KEY_NONE) {
			cut_open_input(&e);
			continue;
		}
		if (key.kind == CORE_KEY_CLOSED) {
			put("\n", 1);
			return CORE_EDIT_CLOSED;
		}
		if (key.kind != CORE_KEY_BYTE) {
			cut_open_input(&e);
			e.after_cr = false;
			act(&e, key_action(key.kind));
			continue;
		}
		byte_end result = take_byte(&e, key.byte);
		if (result == BYTE_ENTER) {
			put("\n", 1);
			line[e.length] = '\0';
			*length = e.length;
			return CORE_EDIT_LINE;
		}
		if (result == BYTE_LEAVE) {
			put("\n", 1);
			return CORE_EDIT_LEAVE;
		}
		if (result == BYTE_DROPPED)
			put(prompt, strlen(prompt));
	}
}

void core_history_add(const char *line, size_t length)
{
	if (length == 0 || length > CORE_LINE_MAX)
		return;
	if (history_count && history_length[history_count - 1] == length &&
	    memcmp(history[history_count - 1], line, length) == 0)
		return;
	char *copy = static_cast<char *>(port_alloc(length));
	if (!copy)
		return;		/* the line ran; only its recall is lost */
	memcpy(copy, line, length);
	if (history_count == CORE_HISTORY_MAX) {
		port_free(history[0]);
		__builtin_memmove(history, history + 1, sizeof(history[0]) * (CORE_HISTORY_MAX - 1));
		__builtin_memmove(history_length, history_length + 1, sizeof(history_length[0]) * (CORE_HISTORY_MAX - 1));
		history_count--;
	}
	history[history_count] = copy;
	history_length[history_count] = length;
	history_count++;
}

void core_history_reset(void)
{
	for (unsigned i = 0; i < history_count; i++)
		port_free(history[i]);
	history_count = 0;
	draft_length = 0;
}
