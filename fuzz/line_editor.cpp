// SPDX-License-Identifier: MIT
/*
 * The console prompt's line editor on random keys (bytes, pauses, the
 * firmware's scan codes): every line it gives is valid UTF-8 without a
 * control character and within its limit, and at each Enter the terminal
 * row its echo drew shows exactly the prompt and that line. A line of plain characters comes back as typed, up to the limit.
 */
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "host/core/console.h"

namespace {

const char PROMPT[] = "linuxload> ";

std::string echo;		/* the editor's output since the line began */
FuzzedDataProvider *input;
bool plain = true;		/* only printable ASCII so far on this line */
std::string typed;

core_key read_key(uint32_t)
{
	if (!input->remaining_bytes())
		return core_key{CORE_KEY_CLOSED, 0};
	uint8_t kind = input->ConsumeIntegral<uint8_t>();
	if (kind < 200) {
		uint8_t byte = input->ConsumeIntegral<uint8_t>();
		if (byte >= 0x20 && byte < 0x7f)
			typed += char(byte);
		else if (byte != '\r')
			plain = false;
		return core_key{CORE_KEY_BYTE, byte};
	}
	plain = false;
	return core_key{core_key_kind(kind % (CORE_KEY_CLOSED + 1)), 0};
}

const core_console console = {nullptr, read_key, nullptr, nullptr};

bool valid_utf8(const std::string &s)
{
	for (size_t i = 0; i < s.size();) {
		unsigned char c = s[i];
		size_t need = c < 0x80 ? 1 : c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
		if (!need || i + need > s.size())
			return false;
		uint32_t v = need == 1 ? c : c & (0x7f >> need);
		for (size_t k = 1; k < need; k++) {
			if ((s[i + k] & 0xc0) != 0x80)
				return false;
			v = v << 6 | (s[i + k] & 0x3f);
		}
		if ((need == 3 && v < 0x800) || (need == 4 && (v < 0x10000 || v > 0x10ffff)) ||
		    (v >= 0xd800 && v <= 0xdfff))
			return false;
		i += need;
	}
	return true;
}

/* The row a terminal shows after the echo: cells of one character each. */
std::string drawn_row(const std::string &out, size_t *cursor)
{
	std::vector<std::string> cells;
	size_t col = 0;
	for (size_t i = 0; i < out.size();) {
		unsigned char c = out[i];
		if (c == '\b') {
			col = col ? col - 1 : 0;
			i++;
		} else if (c == '\a') {
			i++;
		} else if (c == '\r' || c == '\n') {
			CHECK(false, "the echo broke the row at %zu: %s", i, shown(out).c_str());
		} else {
			size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
			if (cells.size() <= col)
				cells.resize(col + 1, " ");
			cells[col++] = out.substr(i, n);
			i += n;
		}
	}
	std::string row;
	for (const auto &cell : cells)
		row += cell;
	while (!row.empty() && row.back() == ' ')
		row.pop_back();
	*cursor = col;
	return row;
}

size_t columns(const std::string &s)
{
	size_t n = 0;
	for (unsigned char c : s)
		n += (c & 0xc0) != 0x80;
	return n;
}

}

void port_output(core_stream stream, const char *text, size_t length)
{
	if (stream == CORE_OUT)
		echo.append(text, length);
}

uint64_t port_ticks(uint64_t *frequency)
{
	static uint64_t now;
	*frequency = 1000;
	return now += 7;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider provider(data, size);
	input = &provider;
	core_reset();
	core_console_set(&console);
	static char line[CORE_LINE_MAX + 1];
	for (;;) {
		echo.clear();
		typed.clear();
		plain = true;
		size_t length = 0;
		core_edit_end end = core_edit_line(&console, PROMPT, line, &length);
		if (end != CORE_EDIT_LINE)
			break;
		std::string got(line, length);
		CHECK(line[length] == '\0', "no NUL after the line");
		CHECK(length <= CORE_LINE_MAX, "%zu bytes", length);
		CHECK(valid_utf8(got), "not UTF-8: %s", shown(got).c_str());
		for (unsigned char c : got)
			CHECK(c >= 0x20 && c != 0x7f, "control 0x%02x in %s", c, shown(got).c_str());
		/* What a dropped (Ctrl-C) line drew ends at its "^C\n". */
		size_t last = echo.rfind('\n', echo.size() - 2);
		std::string row = echo.substr(last == std::string::npos ? 0 : last + 1);
		CHECK(row.size() && row.back() == '\n', "no newline after Enter");
		row.pop_back();
		size_t cursor;
		std::string drawn = drawn_row(row, &cursor);
		CHECK(cursor <= columns(PROMPT) + columns(got), "the cursor is past the line");
		std::string want = PROMPT + got;
		while (!want.empty() && want.back() == ' ')
			want.pop_back();
		CHECK(drawn == want, "the row shows %s for %s", shown(drawn).c_str(), shown(want).c_str());
		if (plain)
			CHECK(got == typed.substr(0, CORE_LINE_MAX), "%s typed, %s given", shown(typed).c_str(),
			      shown(got).c_str());
		core_history_add(line, length);
	}
	core_reset();
	return 0;
}
