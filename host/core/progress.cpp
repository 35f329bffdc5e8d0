/*
 * Progress of a long load on the console. A load lasts while kernel or
 * initrd files are open; its total is what they hold (growing while they
 * are opened), its count what has been read of them. Nothing shows in its first second; then
 * "initrd: 412.3 of 1024.0 MiB" (KiB below 10 MiB) is redrawn on one line at most four times a
 * second, and the line is ended before any other output and when the load
 * ends, with the last figures.
 */
#include "host/core/internal.h"

namespace {

constexpr uint64_t QUIET_SECONDS = 1;
constexpr uint64_t DRAWS_PER_SECOND = 4;
constexpr uint64_t KIB = 1 << 10;
constexpr uint64_t MIB = 1 << 20;

struct load {
	bool console;		/* the host's console shows progress */
	unsigned files;		/* open files of the load */
	const char *what;
	uint64_t total, done;
	uint64_t start, last_draw, frequency;
	bool shown;		/* drawn at least once in this load */
	bool line_open;		/* the cursor stands after the figures */
	size_t width;		/* of the last draw, which a shorter one covers */
} state;

bool loading(uint32_t kind)
{
	return kind == FILE_KIND_KERNEL || kind == FILE_KIND_INITRD;
}

bool wanted(void)
{
	const char *setting = core_get("progress");
	return state.console && !(setting && core_streq(setting, "0"));
}

/* Appends text, keeping room for the NUL. */
size_t append(char *line, size_t size, size_t at, const char *text)
{
	while (*text && at + 1 < size)
		line[at++] = *text++;
	line[at] = '\0';
	return at;
}

/* "12.3": bytes in units of unit to a tenth, rounded down, with no product
 * that overflows. */
size_t append_tenths(char *line, size_t size, size_t at, uint64_t bytes, uint64_t unit)
{
	char digits[24];
	uint64_t whole = bytes / unit;
	size_t n = sizeof(digits) - 1;
	digits[n] = '\0';
	digits[--n] = char('0' + bytes % unit * 10 / unit);
	digits[--n] = '.';
	do {
		digits[--n] = char('0' + whole % 10);
		whole /= 10;
	} while (whole);
	return append(line, size, at, digits + n);
}

void draw(void)
{
	char line[96];
	size_t at = append(line, sizeof(line), 0, "\r");
	at = append(line, sizeof(line), at, state.what);
	at = append(line, sizeof(line), at, ": ");
	/* A total of a few MiB, or less, in KiB: a tenth of a MiB would hide
	 * the pace of a slow medium. */
	bool large = state.total >= 10 * MIB;
	uint64_t unit = large ? MIB : KIB;
	at = append_tenths(line, sizeof(line), at, state.done < state.total ? state.done : state.total, unit);
	at = append(line, sizeof(line), at, " of ");
	at = append_tenths(line, sizeof(line), at, state.total, unit);
	at = append(line, sizeof(line), at, large ? " MiB" : " KiB");
	while (at < state.width && at + 1 < sizeof(line))
		at = append(line, sizeof(line), at, " ");
	state.width = at;
	core_output(CORE_ERR, line, at);
	state.shown = true;
	state.line_open = true;
}

/* Draws when the load has lasted its quiet second and the last draw is old
 * enough. */
void maybe_draw(void)
{
	uint64_t frequency = 0, now = core_ticks(&frequency);
	if (!frequency || frequency != state.frequency || !wanted())
		return;
	if (now - state.start < QUIET_SECONDS * frequency)
		return;
	if (state.shown && now - state.last_draw < frequency / DRAWS_PER_SECOND)
		return;
	state.last_draw = now;
	draw();
}

}

void core_progress_console(bool shown)
{
	state.console = shown;
}

void core_progress_opened(uint32_t kind, uint64_t size)
{
	if (!loading(kind))
		return;
	if (state.files == 0) {
		bool console = state.console;
		state = load{};
		state.console = console;
		state.what = kind == FILE_KIND_KERNEL ? "kernel" : "initrd";
		state.start = core_ticks(&state.frequency);
	}
	state.files++;
	state.total = size > UINT64_MAX - state.total ? UINT64_MAX : state.total + size;
	/* Opening tens of thousands of files takes seconds of its own. */
	maybe_draw();
}

void core_progress_read(uint32_t kind, uint64_t bytes)
{
	if (!loading(kind) || !state.files)
		return;
	state.done = bytes > UINT64_MAX - state.done ? UINT64_MAX : state.done + bytes;
	maybe_draw();
}

void core_progress_closed(uint32_t kind)
{
	if (!loading(kind) || !state.files || --state.files)
		return;
	if (state.shown && wanted())
		draw();
	core_progress_break();
	state.shown = false;
}

void core_progress_break(void)
{
	if (!state.line_open)
		return;
	state.line_open = false;
	core_output(CORE_ERR, "\n", 1);
}

void core_progress_reset(void)
{
	state = load{};
}
