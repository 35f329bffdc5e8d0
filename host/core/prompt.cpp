// SPDX-License-Identifier: MIT
/*
 * The built-ins "prompt SECONDS" and "continue": a window for a person at
 * the console to step in, and the prompt that runs typed lines as a script's
 * lines are run, each named "console:N".
 */
#include "host/core/console.h"
#include "host/core/internal.h"

namespace {

/* A day: a longer wait is a typing error. */
constexpr uint32_t MAX_WAIT_S = 86400;
/* How long the rest of the opening key (an escape sequence) may take. */
constexpr uint32_t OPENING_KEY_MS = 100;

const core_console *console;
bool prompt_open;
bool leave_asked;
unsigned console_lines;		/* lines entered, across every prompt */
char line[CORE_LINE_MAX + 1];

bool parse_seconds(const char *text, uint32_t *seconds)
{
	uint32_t value = 0;
	if (!*text)
		return false;
	for (const char *c = text; *c; c++) {
		if (*c < '0' || *c > '9')
			return false;
		value = value * 10 + uint32_t(*c - '0');
		if (value > MAX_WAIT_S)
			return false;
	}
	*seconds = value;
	return true;
}

void keys_begin(void)
{
	if (console->keys_begin)
		console->keys_begin();
}

void keys_done(void)
{
	if (console->keys_done)
		console->keys_done();
}

bool machine_ours(void)
{
	return !console->machine_ours || console->machine_ours();
}

/* Waits for any key; whatever else it sent (an arrow's sequence) goes with
 * it, so that nothing of it lands on the prompt's first line. */
bool key_within(uint32_t seconds)
{
	uint64_t frequency = 0, start = port_ticks(&frequency);
	uint64_t limit = frequency ? uint64_t(seconds) * frequency : 0;
	for (;;) {
		uint64_t spent = port_ticks(&frequency) - start;
		if (!frequency || spent >= limit)
			return false;
		uint64_t left_ms = (limit - spent) * 1000 / frequency + 1;
		core_key key = console->read_key(uint32_t(left_ms));
		if (key.kind == CORE_KEY_CLOSED)
			return false;
		if (key.kind != CORE_KEY_NONE)
			break;
	}
	for (;;) {
		core_key key = console->read_key(OPENING_KEY_MS);
		if (key.kind == CORE_KEY_NONE || key.kind == CORE_KEY_CLOSED)
			return true;
	}
}

void run_prompt(void)
{
	core_print(CORE_OUT, "linuxload: console prompt; 'help' lists the commands, 'continue' or Ctrl-D "
			     "on an empty line goes on with the script\n");
	prompt_open = true;
	leave_asked = false;
	while (!leave_asked && machine_ours()) {
		size_t length = 0;
		/* The line before may have changed the console's state. */
		keys_begin();
		core_edit_end end = core_edit_line(console, "linuxload> ", line, &length);
		if (end != CORE_EDIT_LINE)
			break;
		char where[sizeof("console:") + 10];
		snprintf(where, sizeof(where), "console:%u", ++console_lines);
		core_history_add(line, length);
		core_run_line(line, length, where);
	}
	prompt_open = false;
	keys_done();
}

}

void core_console_set(const core_console *input)
{
	console = input;
}

int core_builtin_prompt(int argc, char **argv)
{
	uint32_t seconds;
	if (argc != 1 || !parse_seconds(argv[0], &seconds))
		return error_raise(ERR_BAD_ARGUMENT, "prompt SECONDS expected: a whole number from 0 to %u",
				   unsigned(MAX_WAIT_S));
	if (prompt_open)
		return error_raise(ERR_BAD_ARGUMENT, "the prompt is open already");
	if (!console)
		return 0;
	keys_begin();
	if (seconds) {
		core_print(CORE_OUT, "linuxload: press any key within %u s for the console prompt\n",
			   unsigned(seconds));
		if (!key_within(seconds)) {
			keys_done();
			return 0;
		}
	}
	run_prompt();
	return 0;
}

int core_builtin_continue(int argc, char **)
{
	if (argc)
		return error_raise(ERR_BAD_ARGUMENT, "continue takes no arguments");
	if (!prompt_open)
		return error_raise(ERR_BAD_ARGUMENT, "continue: no prompt is open");
	leave_asked = true;
	return 0;
}

void core_prompt_reset(void)
{
	core_history_reset();
	console = nullptr;
	prompt_open = false;
	leave_asked = false;
	console_lines = 0;
}
