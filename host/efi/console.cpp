// SPDX-License-Identifier: MIT
/* Console output on ConOut, and text conversions for the firmware. */
#include <stdio.h>

#include "host/efi/efi_host.h"

/* Units handed to OutputString at a time, the NUL included. */
#define CONSOLE_CHUNK 256

/* Length of the UTF-8 sequence that starts with lead, 0 when it cannot
 * start one; *value gets the lead's bits. */
static size_t utf8_lead(uint8_t lead, uint32_t *value)
{
	if (lead < 0x80) {
		*value = lead;
		return 1;
	}
	if (lead >= 0xc2 && lead <= 0xdf) {
		*value = lead & 0x1f;
		return 2;
	}
	if (lead >= 0xe0 && lead <= 0xef) {
		*value = lead & 0x0f;
		return 3;
	}
	/* Beyond U+FFFF: taken whole, so that one character is one '?'. */
	if (lead >= 0xf0 && lead <= 0xf4) {
		*value = lead & 0x07;
		return 4;
	}
	return 0;
}

/* One character at text; returns the bytes it takes (at least 1). What
 * cannot be shown as one UTF-16 unit becomes '?' and sets *lossy. */
static size_t utf8_next(const uint8_t *text, size_t length, CHAR16 *unit, bool *lossy)
{
	uint32_t value;
	size_t need = utf8_lead(text[0], &value);

	*unit = '?';
	*lossy = true;
	if (need == 0 || need > length)
		return 1;
	for (size_t i = 1; i < need; i++) {
		if ((text[i] & 0xc0) != 0x80)
			return i;
		value = value << 6 | (text[i] & 0x3f);
	}
	/* Overlong three-byte forms; surrogates are no characters either. */
	if (need == 4 || (need == 3 && value < 0x800) || (value >= 0xd800 && value <= 0xdfff))
		return need;
	*unit = (CHAR16)value;
	*lossy = false;
	return need;
}

size_t efi_utf16_from_utf8(CHAR16 *out, size_t capacity, const char *text, size_t length,
			   size_t *used, bool *lossy)
{
	const uint8_t *bytes = (const uint8_t *)text;
	size_t at = 0, units = 0;
	bool bad;

	*lossy = false;
	while (at < length && units + 1 < capacity) {
		at += utf8_next(bytes + at, length - at, &out[units], &bad);
		*lossy = *lossy || bad;
		units++;
	}
	if (capacity)
		out[units] = 0;
	*used = at;
	return units;
}

size_t efi_utf8_from_utf16(char *out, size_t capacity, const CHAR16 *text)
{
	size_t at = 0;

	for (; *text; text++) {
		uint32_t unit = *text;
		size_t need = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
		if (unit < 0x20 || (unit >= 0x7f && unit < 0xa0) || (unit >= 0xd800 && unit <= 0xdfff)) {
			unit = '?';
			need = 1;
		}
		if (at + need + 1 > capacity)
			break;
		if (need == 1) {
			out[at++] = (char)unit;
		} else if (need == 2) {
			out[at++] = (char)(0xc0 | unit >> 6);
			out[at++] = (char)(0x80 | (unit & 0x3f));
		} else {
			out[at++] = (char)(0xe0 | unit >> 12);
			out[at++] = (char)(0x80 | (unit >> 6 & 0x3f));
			out[at++] = (char)(0x80 | (unit & 0x3f));
		}
	}
	if (capacity)
		out[at] = '\0';
	return at;
}

static void (*ring_bell)(void);

void efi_console_bell_set(void (*bell)(void))
{
	ring_bell = bell;
}

static void chunk_flush(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out, CHAR16 *chunk, size_t *units)
{
	if (!*units)
		return;
	chunk[*units] = 0;
	out->OutputString(out, chunk);
	*units = 0;
}

/* Lines end in CR LF on the firmware's console; a NUL would end the string
 * early and is dropped. The firmware's terminal would show a bell as '?':
 * it goes to the bell's own way, or nowhere. OutputString's status is not examined: the console
 * is where a failure would be said. */
void port_output(core_stream, const char *text, size_t length)
{
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = efi_system_table ? efi_system_table->ConOut : nullptr;
	CHAR16 chunk[CONSOLE_CHUNK];
	size_t units = 0, at = 0;
	bool lossy;

	if (!out)
		return;
	while (at < length) {
		if (units + 3 > CONSOLE_CHUNK)
			chunk_flush(out, chunk, &units);
		uint8_t byte = (uint8_t)text[at];
		if (byte == '\n') {
			chunk[units++] = '\r';
			chunk[units++] = '\n';
			at++;
		} else if (byte == 0) {
			at++;
		} else if (byte == '\a') {
			chunk_flush(out, chunk, &units);
			if (ring_bell)
				ring_bell();
			at++;
		} else {
			at += utf8_next((const uint8_t *)text + at, length - at, &chunk[units++], &lossy);
		}
	}
	chunk_flush(out, chunk, &units);
}

void port_misuse(const char *text)
{
	core_print(CORE_ERR, "host error: %s\n", text);
}

const char *efi_status_text(EFI_STATUS status)
{
	static char unknown[sizeof("status 0x") + 16];

	switch (status) {
	case EFI_SUCCESS: return "EFI_SUCCESS";
	case EFI_LOAD_ERROR: return "EFI_LOAD_ERROR";
	case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
	case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
	case EFI_BAD_BUFFER_SIZE: return "EFI_BAD_BUFFER_SIZE";
	case EFI_BUFFER_TOO_SMALL: return "EFI_BUFFER_TOO_SMALL";
	case EFI_NOT_READY: return "EFI_NOT_READY";
	case EFI_DEVICE_ERROR: return "EFI_DEVICE_ERROR";
	case EFI_WRITE_PROTECTED: return "EFI_WRITE_PROTECTED";
	case EFI_OUT_OF_RESOURCES: return "EFI_OUT_OF_RESOURCES";
	case EFI_VOLUME_CORRUPTED: return "EFI_VOLUME_CORRUPTED";
	case EFI_VOLUME_FULL: return "EFI_VOLUME_FULL";
	case EFI_NO_MEDIA: return "EFI_NO_MEDIA";
	case EFI_MEDIA_CHANGED: return "EFI_MEDIA_CHANGED";
	case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
	case EFI_ACCESS_DENIED: return "EFI_ACCESS_DENIED";
	case EFI_NO_RESPONSE: return "EFI_NO_RESPONSE";
	case EFI_NO_MAPPING: return "EFI_NO_MAPPING";
	case EFI_TIMEOUT: return "EFI_TIMEOUT";
	case EFI_NOT_STARTED: return "EFI_NOT_STARTED";
	case EFI_ALREADY_STARTED: return "EFI_ALREADY_STARTED";
	case EFI_ABORTED: return "EFI_ABORTED";
	case EFI_SECURITY_VIOLATION: return "EFI_SECURITY_VIOLATION";
	}
	snprintf(unknown, sizeof(unknown), "status %#llx", (unsigned long long)status);
	return unknown;
}

bool efi_guid_equal(const EFI_GUID *a, const EFI_GUID *b)
{
	return memcmp(a, b, sizeof(*a)) == 0;
}
