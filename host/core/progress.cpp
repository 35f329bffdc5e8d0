// SPDX-License-Identifier: MIT
/*
 * Progress of a long load on the console. A load lasts while kernel or
 * initrd files are open; its total is what they hold, its count what has
 * been read of them. Nothing shows in its first second; then the line is
 * redrawn at most four times a second, and ended before any other output
 * and when the load ends, with the last figures. Every file of a load is
 * opened before the first is read, so until a read the total is only what
 * the files opened so far hold: "initrd: 2311 files opened, 90.2 MiB so
 * far"; from the first read "initrd: 412.3 of 1024.0 MiB" (KiB below
 * 10 MiB).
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
	unsigned opened;	/* files the load opened */
	bool reading;		/* a file was read: the total is known */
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

/* A tenth of unit in bytes, rounded down, with no product that overflows. */
unsigned tenths(uint64_t bytes, uint64_t unit)
{
	return unsigned(bytes % unit * 10 / unit);
}

void draw(void)
{
	char line[96];
	/* A total of a few MiB, or less, in KiB: a tenth of a MiB would hide
	 * the pace of a slow medium. */
	bool large = state.total >= 10 * MIB;
	uint64_t unit = large ? MIB : KIB;
	uint64_t done = state.done < state.total ? state.done : state.total;
	/* At most 67 bytes, and no earlier line was longer. */
	size_t at = size_t(state.reading
		? snprintf(line, sizeof(line), "\r%s: %llu.%u of %llu.%u %s", state.what,
			   (unsigned long long)(done / unit), tenths(done, unit),
			   (unsigned long long)(state.total / unit), tenths(state.total, unit),
			   large ? "MiB" : "KiB")
		/* Drawn once a second has passed since the first file opened: not
		 * for one file. */
		: snprintf(line, sizeof(line), "\r%s: %u files opened, %llu.%u %s so far", state.what,
			   state.opened, (unsigned long long)(state.total / unit), tenths(state.total, unit),
			   large ? "MiB" : "KiB"));
	while (at < state.width)
		line[at++] = ' ';
	state.width = at;
	port_output(CORE_ERR, line, at);
	state.shown = true;
	state.line_open = true;
}

/* Draws when the load has lasted its quiet second and the last draw is old
 * enough. */
void maybe_draw(void)
{
	uint64_t frequency = 0, now = port_ticks(&frequency);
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
		state.start = port_ticks(&state.frequency);
	}
	state.files++;
	state.opened++;
	state.total = size > UINT64_MAX - state.total ? UINT64_MAX : state.total + size;
	/* Opening tens of thousands of files takes seconds of its own. */
	maybe_draw();
}

void core_progress_read(uint32_t kind, uint64_t bytes)
{
	if (!loading(kind) || !state.files)
		return;
	state.done = bytes > UINT64_MAX - state.done ? UINT64_MAX : state.done + bytes;
	state.reading = true;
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
	port_output(CORE_ERR, "\n", 1);
}

void core_progress_reset(void)
{
	state = load{};
}
