// SPDX-License-Identifier: MIT
/*
 * The prompt's keys: what a console hands in (a terminal's bytes and escape
 * sequences, the firmware's scan codes, pauses) decoded into the keys that
 * the line editor acts on. Nothing here edits or draws.
 */
#ifndef HOST_CORE_KEYS_H
#define HOST_CORE_KEYS_H

#include "host/core/console.h"

enum core_edit_kind {
	EDIT_CHARACTER,		/* one whole character of valid UTF-8, in bytes */
	EDIT_ENTER,		/* CR, LF, or the LF of a CR LF not at all */
	EDIT_BACKSPACE,		/* DEL or Ctrl-H */
	EDIT_DELETE,
	EDIT_LEFT,
	EDIT_RIGHT,
	EDIT_HOME,
	EDIT_END,
	EDIT_UP,
	EDIT_DOWN,
	EDIT_TAB,
	EDIT_DROP_LINE,		/* Ctrl-C */
	EDIT_LEAVE,		/* Ctrl-D */
	EDIT_ERASE_LINE,	/* Ctrl-U */
	EDIT_REFUSED,		/* a key, sequence or byte that means nothing: the bell */
};

struct core_edit_key {
	core_edit_kind kind;
	uint8_t bytes[4];	/* EDIT_CHARACTER: its UTF-8 form */
	size_t length;
};

enum core_escape_state { CORE_ESC_NONE, CORE_ESC_START, CORE_ESC_CSI, CORE_ESC_SS3 };

/* Parameter and intermediate bytes kept of one control sequence; a longer
 * one is read to its end and refused. */
#define CORE_ESCAPE_MAX 8

/* What is half read: an escape sequence or a character's UTF-8 bytes. */
struct core_key_decoder {
	core_escape_state escape;
	uint8_t sequence[CORE_ESCAPE_MAX];
	size_t sequence_length;
	bool sequence_long;
	uint8_t pending[4];
	size_t pending_length, pending_need;
	bool after_cr;
};

/* Decodes one key from the console: a byte, a pause (CORE_KEY_NONE), a scan
 * code. Writes 0, 1 or 2 keys to out and returns how many: a byte that cuts
 * what was half read gives the refusal and then its own key. A pause or a
 * scan code cuts what was half read too. CORE_KEY_CLOSED is the caller's. */
size_t core_keys_decode(core_key_decoder *d, core_key key, core_edit_key out[2]);

/* Whether a sequence or a character is half read: the next byte is waited
 * for CORE_ESCAPE_WAIT_MS at most. */
bool core_keys_open(const core_key_decoder *d);

#endif
