// SPDX-License-Identifier: MIT
/*
 * Console input for the prompt: keys from ConIn, waited for with the key's
 * event and a timer. The firmware's terminal turns a serial terminal's
 * escape sequences into scan codes where it knows them; the others, and
 * Escape, reach the core's editor as the bytes a terminal sends. That
 * terminal holds an Escape until the rest of a sequence it knows comes or
 * its own timer runs out (AAVMF: 2 s); the editor's wait for the next byte
 * (CORE_ESCAPE_WAIT_MS, the timer event below) starts only once the Escape
 * is handed on.
 */
#include "host/core/console.h"
#include "host/efi/efi_host.h"
#include "host/unicode.h"

static EFI_EVENT timer;
static EFI_SERIAL_IO_PROTOCOL *serial;
static uint8_t pending[4];		/* a character's UTF-8 bytes, the first already read */
static size_t pending_length, pending_at;

static core_key byte_key(uint8_t byte)
{
	return core_key{CORE_KEY_BYTE, byte};
}

static core_key scan_key(uint16_t scan)
{
	switch (scan) {
	case SCAN_UP: return core_key{CORE_KEY_UP, 0};
	case SCAN_DOWN: return core_key{CORE_KEY_DOWN, 0};
	case SCAN_RIGHT: return core_key{CORE_KEY_RIGHT, 0};
	case SCAN_LEFT: return core_key{CORE_KEY_LEFT, 0};
	case SCAN_HOME: return core_key{CORE_KEY_HOME, 0};
	case SCAN_END: return core_key{CORE_KEY_END, 0};
	/* The firmware's terminal reports DEL, the byte of a terminal's
	 * Backspace key, as the Delete key: it is taken for Backspace. */
	case SCAN_DELETE: return byte_key(0x7f);
	/* An escape sequence it does not know comes as Escape and the rest as
	 * characters: the editor puts them together again. */
	case SCAN_ESC: return byte_key(0x1b);
	}
	return core_key{CORE_KEY_OTHER, 0};
}

/* A character as the bytes a terminal would send; the first is returned. A
 * lone surrogate comes out in its three-byte form, which the editor refuses. */
static core_key char_key(CHAR16 unit)
{
	pending_length = utf8_encode(unit, pending);
	pending_at = 1;
	return byte_key(pending[0]);
}

/* True when the wait ended with a key to read; false when the time ran out
 * or the firmware cannot wait. */
static bool wait_key(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in, uint32_t timeout_ms)
{
	EFI_EVENT events[2] = {in->WaitForKey, timer};
	UINTN count = 1, index = 0;

	if (timeout_ms != CORE_WAIT_FOREVER) {
		/* A timer that fired after the last key must not end this wait. */
		efi_bs->CheckEvent(timer);
		if (efi_bs->SetTimer(timer, TimerRelative, (uint64_t)timeout_ms * 10000) != EFI_SUCCESS)
			return false;
		count = 2;
	}
	if (efi_bs->WaitForEvent(count, events, &index) != EFI_SUCCESS)
		return false;
	if (count == 2)
		efi_bs->SetTimer(timer, TimerCancel, 0);
	return index == 0;
}

static core_key read_key(uint32_t timeout_ms)
{
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = efi_system_table->ConIn;

	if (pending_at < pending_length)
		return byte_key(pending[pending_at++]);
	for (;;) {
		EFI_INPUT_KEY key = {0, 0};
		EFI_STATUS status = in->ReadKeyStroke(in, &key);
		if (status == EFI_SUCCESS && key.ScanCode != SCAN_NULL)
			return scan_key(key.ScanCode);
		if (status == EFI_SUCCESS && key.UnicodeChar)
			return char_key(key.UnicodeChar);
		/* A key of neither kind is waited past as no key. */
		if (status != EFI_SUCCESS && status != EFI_NOT_READY) {
			debug_print("host/efi", __LINE__, "efi", "ReadKeyStroke: %s\n", efi_status_text(status));
			return core_key{CORE_KEY_CLOSED, 0};
		}
		if (timeout_ms == 0 || !wait_key(in, timeout_ms))
			return core_key{CORE_KEY_NONE, 0};
	}
}

/* A person at the prompt may take longer than the boot manager's watchdog,
 * and the machine gets it anew on leaving. */
static void keys_begin(void)
{
	efi_bs->SetWatchdogTimer(0, 0, 0, nullptr);
}

static void keys_done(void)
{
	efi_bs->SetWatchdogTimer(EFI_WATCHDOG_SECONDS, 0, 0, nullptr);
}

static void serial_bell(void)
{
	uint8_t bell = '\a';
	UINTN size = 1;

	serial->Write(serial, &size, &bell);
}

static const core_console firmware_console = {keys_begin, read_key, keys_done, nullptr};

void efi_console_start(void)
{
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = efi_system_table->ConIn;
	EFI_STATUS status;

	if (!in || !in->ReadKeyStroke || !in->WaitForKey)
		return;
	status = efi_bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
	if (status != EFI_SUCCESS) {
		debug_print("host/efi", __LINE__, "efi", "no timer for the console: %s\n", efi_status_text(status));
		return;
	}
	pending_length = pending_at = 0;
	core_console_set(&firmware_console);
	static const EFI_GUID serial_guid = EFI_SERIAL_IO_PROTOCOL_GUID;
	if (efi_bs->LocateProtocol(&serial_guid, nullptr, (void **)&serial) == EFI_SUCCESS && serial &&
	    serial->Write)
		efi_console_bell_set(serial_bell);
}

void efi_console_stop(void)
{
	core_console_set(nullptr);
	efi_console_bell_set(nullptr);
	serial = nullptr;
	if (timer)
		efi_bs->CloseEvent(timer);
	timer = nullptr;
}
