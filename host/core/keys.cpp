// SPDX-License-Identifier: MIT
/*
 * Key decoding for the prompt: control bytes, the escape sequences of a
 * terminal's cursor keys (ESC [ final, ESC [ N ~, ESC O final), UTF-8
 * characters assembled from their bytes, and the firmware's scan codes.
 */
#include "host/core/keys.h"
#include "host/unicode.h"

namespace {

core_edit_key key_of(core_edit_kind kind)
{
	return core_edit_key{kind, {0, 0, 0, 0}, 0};
}

/* The key of a sequence without parameters (ESC [ final, ESC O final). */
core_edit_kind cursor_key(uint8_t final)
{
	switch (final) {
	case 'A': return EDIT_UP;
	case 'B': return EDIT_DOWN;
	case 'C': return EDIT_RIGHT;
	case 'D': return EDIT_LEFT;
	case 'H': return EDIT_HOME;
	case 'F': return EDIT_END;
	}
	return EDIT_REFUSED;
}

/* The key of a finished control sequence (ESC [ ... final). */
core_edit_kind csi_key(const core_key_decoder *d, uint8_t final)
{
	if (d->sequence_long)
		return EDIT_REFUSED;
	if (d->sequence_length == 0)
		return cursor_key(final);
	if (final != '~' || d->sequence_length != 1)
		return EDIT_REFUSED;
	switch (d->sequence[0]) {
	case '1': case '7': return EDIT_HOME;
	case '4': case '8': return EDIT_END;
	case '3': return EDIT_DELETE;
	}
	return EDIT_REFUSED;
}

/* Keys that the writer appends to. */
struct keys {
	core_edit_key *out;
	size_t count;
	void add(core_edit_kind kind) { out[count++] = key_of(kind); }
};

/* One byte while an escape sequence is open. True when the sequence took
 * it; false when the byte cut the sequence (which is refused) and is to be
 * read as a byte of its own. */
bool escape_byte(core_key_decoder *d, uint8_t byte, keys *k)
{
	switch (d->escape) {
	case CORE_ESC_NONE:
		return false;
	case CORE_ESC_START:
		if (byte == '[') {
			d->escape = CORE_ESC_CSI;
			d->sequence_length = 0;
			d->sequence_long = false;
			return true;
		}
		if (byte == 'O') {
			d->escape = CORE_ESC_SS3;
			return true;
		}
		d->escape = CORE_ESC_NONE;
		k->add(EDIT_REFUSED);
		/* ESC and a printable byte is one sequence (Alt and a key). */
		return byte >= 0x20 && byte < 0x7f;
	case CORE_ESC_SS3:
		d->escape = CORE_ESC_NONE;
		if (byte < 0x20 || byte >= 0x7f) {
			k->add(EDIT_REFUSED);
			return false;
		}
		k->add(cursor_key(byte));
		return true;
	case CORE_ESC_CSI:
		if (byte >= 0x20 && byte <= 0x3f) {
			if (d->sequence_length < CORE_ESCAPE_MAX)
				d->sequence[d->sequence_length++] = byte;
			else
				d->sequence_long = true;
			return true;
		}
		d->escape = CORE_ESC_NONE;
		if (byte >= 0x40 && byte <= 0x7e) {
			k->add(csi_key(d, byte));
			return true;
		}
		k->add(EDIT_REFUSED);
		return false;
	}
	return false;
}

void control(core_key_decoder *d, uint8_t byte, keys *k)
{
	switch (byte) {
	case '\r':
	case '\n':
		k->add(EDIT_ENTER);
		return;
	case 0x08:
	case 0x7f:
		k->add(EDIT_BACKSPACE);
		return;
	case 0x03:
		k->add(EDIT_DROP_LINE);
		return;
	case 0x04:
		k->add(EDIT_LEAVE);
		return;
	case 0x15:
		k->add(EDIT_ERASE_LINE);
		return;
	case 0x1b:
		d->escape = CORE_ESC_START;
		return;
	case '\t':
		k->add(EDIT_TAB);
		return;
	}
	k->add(EDIT_REFUSED);
}

void take_byte(core_key_decoder *d, uint8_t byte, keys *k)
{
	bool cr = d->after_cr;
	d->after_cr = byte == '\r';
	if (byte == '\n' && cr)
		return;
	if (escape_byte(d, byte, k))
		return;
	if (d->pending_need) {
		if (utf8_continues(d->pending, d->pending_length, byte)) {
			d->pending[d->pending_length++] = byte;
			if (d->pending_length == d->pending_need) {
				d->pending_need = 0;
				core_edit_key c = key_of(EDIT_CHARACTER);
				for (size_t i = 0; i < d->pending_length; i++)
					c.bytes[i] = d->pending[i];
				c.length = d->pending_length;
				k->out[k->count++] = c;
			}
			return;
		}
		/* A character cut short is refused; the byte that cut it counts. */
		d->pending_need = 0;
		k->add(EDIT_REFUSED);
	}
	if (byte < 0x20 || byte == 0x7f) {
		control(d, byte, k);
		return;
	}
	if (byte < 0x80) {
		core_edit_key c = key_of(EDIT_CHARACTER);
		c.bytes[0] = byte;
		c.length = 1;
		k->out[k->count++] = c;
		return;
	}
	d->pending_need = utf8_length(byte);
	if (!d->pending_need) {
		k->add(EDIT_REFUSED);
		return;
	}
	d->pending[0] = byte;
	d->pending_length = 1;
}

core_edit_kind scan_key(core_key_kind kind)
{
	switch (kind) {
	case CORE_KEY_UP: return EDIT_UP;
	case CORE_KEY_DOWN: return EDIT_DOWN;
	case CORE_KEY_RIGHT: return EDIT_RIGHT;
	case CORE_KEY_LEFT: return EDIT_LEFT;
	case CORE_KEY_HOME: return EDIT_HOME;
	case CORE_KEY_END: return EDIT_END;
	case CORE_KEY_DELETE: return EDIT_DELETE;
	default: return EDIT_REFUSED;
	}
}

/* Whatever was half read is refused: a pause cut it, or a key. */
void cut_open_input(core_key_decoder *d, keys *k)
{
	if (core_keys_open(d)) {
		d->escape = CORE_ESC_NONE;
		d->pending_need = 0;
		k->add(EDIT_REFUSED);
	}
}

}

bool core_keys_open(const core_key_decoder *d)
{
	return d->escape != CORE_ESC_NONE || d->pending_need;
}

size_t core_keys_decode(core_key_decoder *d, core_key key, core_edit_key out[2])
{
	keys k{out, 0};
	switch (key.kind) {
	case CORE_KEY_NONE:
		cut_open_input(d, &k);
		break;
	case CORE_KEY_BYTE:
		take_byte(d, key.byte, &k);
		break;
	case CORE_KEY_CLOSED:
		break;
	default:
		cut_open_input(d, &k);
		d->after_cr = false;
		k.add(scan_key(key.kind));
		break;
	}
	return k.count;
}
