// SPDX-License-Identifier: MIT
/*
 * The console prompt: a host that has console input hands the core its keys,
 * and the built-in "prompt SECONDS" opens a line editor on them whose lines
 * run as the lines of a script do. Freestanding, as the rest of the core.
 */
#ifndef HOST_CORE_CONSOLE_H
#define HOST_CORE_CONSOLE_H

#include "host/core/core.h"

enum core_key_kind {
	CORE_KEY_NONE,		/* nothing came within the time */
	CORE_KEY_BYTE,		/* one byte as a terminal sends it: text, a control, part of an escape sequence */
	CORE_KEY_UP,		/* the firmware's scan codes, already decoded */
	CORE_KEY_DOWN,
	CORE_KEY_RIGHT,
	CORE_KEY_LEFT,
	CORE_KEY_HOME,
	CORE_KEY_END,
	CORE_KEY_DELETE,
	CORE_KEY_OTHER,		/* a key the editor has no use for (a function key) */
	CORE_KEY_CLOSED,	/* no more input will come */
};

struct core_key {
	core_key_kind kind;
	uint8_t byte;		/* for CORE_KEY_BYTE */
};

#define CORE_WAIT_FOREVER UINT32_MAX

/* A host's console input. keys_begin, when set, is called before the core
 * invites a key (the wait's message, the prompt), so that a key typed at once
 * is read as a key. read_key waits up to timeout_ms (or forever) for one key.
 * keys_done, when set, is called when the core reads no more keys
 * (the wait for the opening key ended without one, the prompt closed), so
 * the host can give its console back its usual state; lines typed at the
 * prompt run between reads. machine_ours, when set, says false once
 * a kernel owns the machine, which ends the prompt. */
struct core_console {
	void (*keys_begin)(void);
	core_key (*read_key)(uint32_t timeout_ms);
	void (*keys_done)(void);
	bool (*machine_ours)(void);
};

/* The host's console input, null for none: "prompt" then returns at once. */
void core_console_set(const core_console *console);

/* Bytes of one typed line, and the lines kept for the up and down arrows. */
#define CORE_LINE_MAX 4096
#define CORE_HISTORY_MAX 32

/* How long an escape sequence may pause between its bytes as they reach
 * the editor. A firmware's terminal that turns sequences into scan codes
 * waits on its own clock first (AAVMF: 2 s after an Escape). */
#define CORE_ESCAPE_WAIT_MS 200

enum core_edit_end {
	CORE_EDIT_LINE,		/* Enter: the line is in the buffer */
	CORE_EDIT_LEAVE,	/* Ctrl-D on an empty line */
	CORE_EDIT_CLOSED,	/* the console gave no more input */
};

/* Shows prompt, then edits one line of valid UTF-8 without control
 * characters into line (CORE_LINE_MAX + 1 bytes, NUL-terminated), echoing
 * on CORE_OUT. A key that cannot be taken rings the bell. */
core_edit_end core_edit_line(const core_console *console, const char *prompt, char *line, size_t *length);

/* Keeps a line for the arrows: not an empty one, nor the newest again. */
void core_history_add(const char *line, size_t length);

#endif
