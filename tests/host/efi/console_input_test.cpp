// SPDX-License-Identifier: MIT
/*
 * The firmware host's console input (host/efi/console_input.cpp) built for
 * Linux against a ConIn, boot services and a serial port of the test's own:
 * scan codes and characters reach the prompt as AAVMF's terminal sends them
 * (DEL as the Delete scan code, an unknown sequence as Escape and
 * characters), waits end on the key or the timer, the watchdog is off while
 * a person is at the prompt, a bell goes to the serial port, and a console
 * that fails ends the prompt.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "host/core/console.h"
#include "host/efi/efi_host.h"

EFI_SYSTEM_TABLE *efi_system_table;
EFI_BOOT_SERVICES *efi_bs;

/* The host core's calls into its host, a clock that moves 10 ms a reading. */
void *port_alloc(size_t size)
{
	return malloc(size ? size : 1);
}

void port_free(void *block)
{
	free(block);
}

const char *port_fault(const char *)
{
	return nullptr;
}

int port_boot_run(boot_hook_fn hook)
{
	return hook();
}

uint64_t port_ticks(uint64_t *frequency)
{
	static uint64_t now;
	*frequency = 1000;
	return now += 10;
}

namespace {

struct typed_key {
	EFI_INPUT_KEY key;
	EFI_STATUS status;
};

std::deque<typed_key> keys;
std::vector<uint64_t> timers;		/* each relative SetTimer's 100 ns units */
std::vector<UINTN> watchdog;		/* each SetWatchdogTimer's seconds */
std::u16string shown;
std::string serial_bytes;
int timer_waits, key_waits, events_open;
char key_event, timer_event;

EFI_STATUS EFIAPI read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *key)
{
	if (keys.empty())
		return EFI_NOT_READY;
	typed_key k = keys.front();
	keys.pop_front();
	*key = k.key;
	return k.status;
}

EFI_STATUS EFIAPI create_event(uint32_t type, UINTN, void *notify, void *, EFI_EVENT *event)
{
	EXPECT_EQ(type, EVT_TIMER);
	EXPECT_EQ(notify, nullptr);
	events_open++;
	*event = &timer_event;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_timer(EFI_EVENT event, uint32_t type, uint64_t time)
{
	EXPECT_EQ(event, &timer_event);
	if (type == TimerRelative)
		timers.push_back(time);
	return EFI_SUCCESS;
}

/* No key comes while one is waited for: the timer ends a timed wait, and
 * an endless wait without a key to come is the test's failure. */
EFI_STATUS EFIAPI wait_for_event(UINTN count, EFI_EVENT *events, UINTN *index)
{
	EXPECT_EQ(events[0], &key_event);
	if (count == 2) {
		EXPECT_EQ(events[1], &timer_event);
		timer_waits++;
		*index = 1;
		return EFI_SUCCESS;
	}
	key_waits++;
	ADD_FAILURE() << "waited for a key that will never come";
	return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI check_event(EFI_EVENT)
{
	return EFI_NOT_READY;
}

EFI_STATUS EFIAPI close_event(EFI_EVENT event)
{
	EXPECT_EQ(event, &timer_event);
	events_open--;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_watchdog(UINTN seconds, uint64_t, UINTN, CHAR16 *)
{
	watchdog.push_back(seconds);
	return EFI_SUCCESS;
}

EFI_SERIAL_IO_PROTOCOL serial_port;

EFI_STATUS EFIAPI serial_write(EFI_SERIAL_IO_PROTOCOL *, UINTN *size, void *buffer)
{
	serial_bytes.append(static_cast<char *>(buffer), *size);
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI locate_protocol(const EFI_GUID *guid, void *, void **interface)
{
	static const EFI_GUID serial_guid = EFI_SERIAL_IO_PROTOCOL_GUID;
	if (!efi_guid_equal(guid, &serial_guid))
		return EFI_NOT_FOUND;
	*interface = &serial_port;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *text)
{
	while (*text)
		shown += char16_t(*text++);
	return EFI_SUCCESS;
}

void text(const std::u16string &units)
{
	for (char16_t u : units)
		keys.push_back(typed_key{{SCAN_NULL, CHAR16(u)}, EFI_SUCCESS});
}

void scan(uint16_t code)
{
	keys.push_back(typed_key{{code, 0}, EFI_SUCCESS});
}

class console_input : public ::testing::Test {
protected:
	void SetUp() override
	{
		core_reset();
		keys.clear();
		timers.clear();
		watchdog.clear();
		shown.clear();
		serial_bytes.clear();
		timer_waits = key_waits = events_open = 0;
		in.ReadKeyStroke = read_key_stroke;
		in.WaitForKey = &key_event;
		out.OutputString = output_string;
		bs.CreateEvent = create_event;
		bs.SetTimer = set_timer;
		bs.WaitForEvent = wait_for_event;
		bs.CheckEvent = check_event;
		bs.CloseEvent = close_event;
		bs.SetWatchdogTimer = set_watchdog;
		bs.LocateProtocol = locate_protocol;
		serial_port.Write = serial_write;
		table.ConIn = &in;
		table.ConOut = &out;
		table.BootServices = &bs;
		efi_system_table = &table;
		efi_bs = &bs;
		efi_console_start();
	}
	void TearDown() override
	{
		efi_console_stop();
		EXPECT_EQ(events_open, 0);
		core_reset();
		efi_system_table = nullptr;
		efi_bs = nullptr;
	}

	int line(const std::string &text)
	{
		return core_run_line(text.data(), text.size(), nullptr);
	}

	EFI_SIMPLE_TEXT_INPUT_PROTOCOL in{};
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL out{};
	EFI_BOOT_SERVICES bs{};
	EFI_SYSTEM_TABLE table{};
};

TEST_F(console_input, scan_codes_and_characters_edit_a_line)
{
	text(u"set x=ab");
	scan(SCAN_LEFT);
	scan(SCAN_DELETE);		/* DEL from the terminal: Backspace */
	text(u"\u00e9\u20ac");
	scan(SCAN_ESC);			/* ESC [ 3 ~, unknown to the terminal: Delete */
	text(u"[3~");
	scan(SCAN_HOME);
	scan(SCAN_RIGHT);
	scan(SCAN_END);
	scan(0x0b);			/* Page Up: a bell */
	text(u"\r");
	scan(SCAN_UP);
	text(u"\x08!\r\x04");
	EXPECT_EQ(line("prompt 0"), 0);
	EXPECT_STREQ(core_get("x"), "\xc3\xa9!");
	EXPECT_EQ(serial_bytes, "\a");
	EXPECT_NE(shown.find(u"linuxload> set x=\u00e9"), std::u16string::npos);
	EXPECT_EQ(shown.find(u'\a'), std::u16string::npos);
	/* Off for the prompt and again before each of its three lines, five
	 * minutes again when it closes. */
	EXPECT_EQ(watchdog, (std::vector<UINTN>{0, 0, 0, 0, 300}));
	EXPECT_EQ(key_waits, 0);
}

TEST_F(console_input, an_escape_sequence_waits_200_ms_for_its_rest)
{
	text(u"set x=a");
	scan(SCAN_ESC);
	text(u"\r\x04");
	EXPECT_EQ(line("prompt 0"), 0);
	EXPECT_STREQ(core_get("x"), "a");
	EXPECT_EQ(timers, std::vector<uint64_t>{});	/* the rest came at once */
	text(u"set y=b");
	scan(SCAN_ESC);
	keys.push_back(typed_key{{0, 0}, EFI_NOT_READY});	/* a pause */
	text(u"c\r\x04");
	EXPECT_EQ(line("prompt 0"), 0);
	EXPECT_STREQ(core_get("y"), "bc");
	EXPECT_EQ(timers, std::vector<uint64_t>{200 * 10000});
	EXPECT_EQ(serial_bytes, "\a\a") << "each escape was cut: by Enter, by the pause";
}

TEST_F(console_input, a_wait_without_a_key_ends_on_the_timer)
{
	EXPECT_EQ(line("prompt 2"), 0);
	EXPECT_GT(timer_waits, 0);
	ASSERT_FALSE(timers.empty());
	EXPECT_LE(timers.front(), uint64_t(2000 + 1) * 10000);
	EXPECT_GE(timers.front(), uint64_t(1900) * 10000);
	EXPECT_EQ(shown, u"linuxload: press any key within 2 s for the console prompt\r\n");
	EXPECT_EQ(watchdog, (std::vector<UINTN>{0, 300}));
}

TEST_F(console_input, a_failing_console_ends_the_prompt)
{
	text(u"set x=1\r");
	keys.push_back(typed_key{{0, 0}, EFI_DEVICE_ERROR});
	EXPECT_EQ(line("prompt 0"), 0);
	EXPECT_STREQ(core_get("x"), "1");
	EXPECT_EQ(watchdog, (std::vector<UINTN>{0, 0, 0, 300}));
}

TEST(console_input_none, no_con_in_no_prompt)
{
	EFI_SYSTEM_TABLE table{};
	EFI_BOOT_SERVICES bs{};
	efi_system_table = &table;
	efi_bs = &bs;
	core_reset();
	efi_console_start();		/* no ConIn: nothing is asked of the firmware */
	EXPECT_EQ(core_run_line("prompt 5", 8, nullptr), 0);
	efi_console_stop();
	efi_system_table = nullptr;
	efi_bs = nullptr;
}

}
