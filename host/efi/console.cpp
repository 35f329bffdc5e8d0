// SPDX-License-Identifier: MIT
/* Console output on ConOut, and text conversions for the firmware. */
#include <stdio.h>

#include "host/efi/efi_host.h"
#include "host/unicode.h"

/* Units handed to OutputString at a time, the NUL included. */
#define CONSOLE_CHUNK 256

/* One character at text as the one unit ConOut can show: what is no
 * character, or needs a pair, becomes '?'. Returns the bytes it takes, at
 * least 1. */
static size_t console_unit(const uint8_t *text, size_t length, CHAR16 *unit)
{
	uint32_t c;
	size_t taken = utf8_decode(text, length, &c);

	*unit = c == UNICODE_INVALID || c > 0xffff ? (CHAR16)'?' : (CHAR16)c;
	return taken;
}

size_t efi_utf16_from_utf8(CHAR16 *out, size_t capacity, const char *text, size_t length,
			   size_t *used, bool *lossy)
{
	const uint8_t *bytes = (const uint8_t *)text;
	size_t at = 0, units = 0;

	*lossy = false;
	while (at < length) {
		uint32_t c;
		uint16_t form[2] = {'?', 0};
		size_t taken = utf8_decode(bytes + at, length - at, &c), count = 1;
		if (c == UNICODE_INVALID)
			*lossy = true;
		else
			count = utf16_encode(c, form);
		if (units + count + 1 > capacity)
			break;
		for (size_t i = 0; i < count; i++)
			out[units++] = form[i];
		at += taken;
	}
	if (capacity)
		out[units] = 0;
	*used = at;
	return units;
}

size_t efi_utf8_from_utf16(char *out, size_t capacity, const CHAR16 *text)
{
	size_t at = 0;

	/* The unit after a non-NUL one is there to read: at worst the NUL. */
	while (*text) {
		uint32_t c;
		uint8_t form[4];
		text += utf16_decode(text, 2, &c);
		if (c < 0x20 || (c >= 0x7f && c < 0xa0) || unicode_surrogate(c))
			c = '?';
		size_t need = utf8_encode(c, form);
		if (at + need + 1 > capacity)
			break;
		memcpy(out + at, form, need);
		at += need;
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
			at += console_unit((const uint8_t *)text + at, length - at, &chunk[units++]);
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
