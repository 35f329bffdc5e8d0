// SPDX-License-Identifier: MIT
/*
 * The prompt's line editor, for a serial terminal as for the firmware's
 * console: it acts on the keys that keys.cpp decodes and recalls the lines
 * that history.cpp keeps. It redraws with backspaces, spaces and the text
 * itself, which every terminal and the firmware's ConOut understand, and
 * takes one column for each character.
 */
#include "host/core/internal.h"
#include "host/core/keys.h"

namespace {

struct editor {
	char *text;
	size_t length, cursor;		/* bytes */
	core_key_decoder keys;
	unsigned history_at;		/* core_history_count(): the line being typed */
	uint64_t last_bell;
	bool rang;
};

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

void history_show(editor *e)
{
	size_t length;
	const char *line = core_history_line(e->history_at, &length);
	replace(e, line, length);
}

void history_older(editor *e)
{
	if (e->history_at == 0) {
		bell(e);
		return;
	}
	if (e->history_at == core_history_count()) {
		memcpy(draft, e->text, e->length);
		draft_length = e->length;
	}
	e->history_at--;
	history_show(e);
}

void history_newer(editor *e)
{
	if (e->history_at >= core_history_count()) {
		bell(e);
		return;
	}
	e->history_at++;
	if (e->history_at == core_history_count())
		replace(e, draft, draft_length);
	else
		history_show(e);
}

enum key_end { KEY_TAKEN, KEY_ENTER, KEY_LEAVE, KEY_DROPPED };

key_end act(editor *e, const core_edit_key &key)
{
	switch (key.kind) {
	case EDIT_CHARACTER:
		insert(e, reinterpret_cast<const char *>(key.bytes), key.length);
		break;
	case EDIT_ENTER:
		return KEY_ENTER;
	case EDIT_BACKSPACE:
		backspace(e);
		break;
	case EDIT_DELETE:
		delete_forward(e);
		break;
	case EDIT_LEFT:
		if (e->cursor == 0) {
			bell(e);
			break;
		}
		e->cursor = previous_char(e, e->cursor);
		put("\b", 1);
		break;
	case EDIT_RIGHT:
		if (e->cursor == e->length) {
			bell(e);
			break;
		}
		put(e->text + e->cursor, next_char(e, e->cursor) - e->cursor);
		e->cursor = next_char(e, e->cursor);
		break;
	case EDIT_HOME:
		home(e);
		break;
	case EDIT_END:
		end(e);
		break;
	case EDIT_UP:
		history_older(e);
		break;
	case EDIT_DOWN:
		history_newer(e);
		break;
	case EDIT_TAB:		/* a pasted line's tab still parts its words */
		insert(e, " ", 1);
		break;
	case EDIT_DROP_LINE:
		put("^C\n", 3);
		e->length = e->cursor = 0;
		e->history_at = core_history_count();
		return KEY_DROPPED;
	case EDIT_LEAVE:	/* only on an empty line */
		if (e->length == 0)
			return KEY_LEAVE;
		bell(e);
		break;
	case EDIT_ERASE_LINE:
		replace(e, "", 0);
		break;
	case EDIT_REFUSED:
		bell(e);
		break;
	}
	return KEY_TAKEN;
}

}

core_edit_end core_edit_line(const core_console *console, const char *prompt, char *line, size_t *length)
{
	editor e{};
	e.text = line;
	e.history_at = core_history_count();
	put(prompt, strlen(prompt));
	for (;;) {
		bool open = core_keys_open(&e.keys);
		core_key key = console->read_key(open ? CORE_ESCAPE_WAIT_MS : CORE_WAIT_FOREVER);
		if (key.kind == CORE_KEY_CLOSED) {
			put("\n", 1);
			return CORE_EDIT_CLOSED;
		}
		core_edit_key keys[2];
		size_t count = core_keys_decode(&e.keys, key, keys);
		for (size_t i = 0; i < count; i++) {
			key_end result = act(&e, keys[i]);
			if (result == KEY_ENTER) {
				put("\n", 1);
				line[e.length] = '\0';
				*length = e.length;
				return CORE_EDIT_LINE;
			}
			if (result == KEY_LEAVE) {
				put("\n", 1);
				return CORE_EDIT_LEAVE;
			}
			if (result == KEY_DROPPED)
				put(prompt, strlen(prompt));
		}
	}
}
