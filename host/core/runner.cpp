// SPDX-License-Identifier: MIT
/* The command runner: the built-ins, one command, one line, a script. */
#include "host/core/internal.h"

namespace {

core_builtin_fn entries_builtin;
void (*boot_notice)(void);

int builtin_boot(int, char **)
{
	return core_boot();
}

int builtin_entries(int argc, char **argv)
{
	return entries_builtin(argc, argv);
}

int builtin_help(int, char **);

/* The core's own commands, one record each; "help" lists them in this order
 * after the registered ones, and no registration may take their names. */
const core_builtin builtins[] = {
	{"boot", builtin_boot, "Boot the loaded kernel."},
	{"continue", core_builtin_continue, "Leave the console prompt: the script goes on."},
	{"entries", builtin_entries, "Boot the boot entries, or list them: entries [list | boot ID|NUMBER] [DIR]."},
	{"help", builtin_help, "List the commands."},
	{"prompt", core_builtin_prompt, "Wait SECONDS for a key that opens the console prompt: prompt SECONDS."},
	{"set", core_builtin_set, "Set variables: set NAME=VALUE...; alone, list them."},
};

/* "entries" is there only in a host that links the boot entries. */
bool available(const core_builtin &b)
{
	return b.run != builtin_entries || entries_builtin;
}

int builtin_help(int, char **)
{
	for (const host_command *c = core_commands(); c; c = c->next)
		core_print(CORE_OUT, "%s  %s\n", c->name, c->description);
	for (const core_builtin &b : builtins)
		if (available(b))
			core_print(CORE_OUT, "%s  %s\n", b.name, b.help);
	return 0;
}

int dispatch(int argc, char **argv)
{
	const char *name = argv[0];
	if (const core_builtin *b = core_builtin_find(name))
		return b->run(argc - 1, argv + 1);
	for (const host_command *c = core_commands(); c; c = c->next) {
		if (!core_streq(c->name, name))
			continue;
		/* The handler may remove its own command: nothing of c is read after. */
		int result = c->handler(const_cast<host_command *>(c), argc - 1, argv + 1);
		return result ? result : current_error;
	}
	return error_raise(ERR_UNKNOWN_COMMAND, "can't find command '%s'", name);
}

bool timing(void)
{
	const char *value = core_get("timing");
	return value && core_streq(value, "1");
}

void report_time(const char *name, uint64_t ticks, uint64_t frequency)
{
	if (!frequency)
		return;
	/* Split first, so that no product can overflow. */
	uint64_t seconds = ticks / frequency;
	uint64_t micros = ticks % frequency * 1000000 / frequency;
	core_print(CORE_OUT, "time: %s %llu.%06llu s\n", name, (unsigned long long)seconds,
		   (unsigned long long)micros);
}

/* The current error as "WHERE: error: MESSAGE" and its detail, WHERE the
 * name and, from 1 on, ":number" after it; without either, no prefix. */
void report(const char *name, unsigned number)
{
	const char *detail = core_error_detail_text();
	char line[16] = "";
	if (number)
		snprintf(line, sizeof(line), ":%u", number);
	if (!name)
		name = "";
	const char *colon = *name || *line ? ": " : "";
	core_print_line_marked("%s%s%serror: %s\n", name, line, colon, core_error_message());
	if (*detail)
		core_print_line_marked("%s%s%s%s\n", name, line, colon, detail);
}

int run_line(const char *line, size_t length)
{
	core_words words;
	const char *problem = nullptr;
	int result = core_split_words(line, length, &words, &problem);
	if (result) {
		core_error_clear();
		return error_raise(result, "%s", problem);
	}
	result = core_run_words(words.argc, words.argv);
	core_words_free(&words);
	return result;
}

}

const core_builtin *core_builtin_find(const char *name)
{
	for (const core_builtin &b : builtins)
		if (available(b) && core_streq(b.name, name))
			return &b;
	return nullptr;
}

void core_builtin_entries(core_builtin_fn entries)
{
	entries_builtin = entries;
}

void core_before_boot(void (*notice)(void))
{
	boot_notice = notice;
}

int core_boot(void)
{
	core_error_clear();
	boot_hook_fn hook = core_boot_hook();
	if (!hook)
		return error_raise(ERR_NO_KERNEL, "you need to load the kernel first");
	if (boot_notice)
		boot_notice();
	return port_boot_run(hook);
}

int core_run_words(int argc, char **argv)
{
	core_error_clear();
	if (argc <= 0 || !argv || !argv[0])
		return 0;
	uint64_t frequency = 0, start = 0;
	bool timed = timing();
	if (timed)
		start = port_ticks(&frequency);
	int result = dispatch(argc, argv);
	if (result && !*core_error_message())
		core_error_note("command failed with code %d", result);
	if (timed)
		report_time(argv[0], port_ticks(&frequency) - start, frequency);
	return result;
}

void core_report(const char *where)
{
	report(where, 0);
}

int core_run_line(const char *line, size_t length, const char *where)
{
	int result = run_line(line, length);
	if (result)
		core_report(where);
	return result;
}

unsigned core_run_script(const char *text, size_t length, const char *name, core_after_line after,
			 void *context)
{
	unsigned failed = 0, number = 0;
	size_t start = 0;
	if (!text)
		length = 0;
	/* The byte-order mark that some editors put before UTF-8 text is no
	 * part of the first line. */
	if (length >= 3 && memcmp(text, "\xef\xbb\xbf", 3) == 0)
		start = 3;
	while (start < length) {
		size_t end = start;
		while (end < length && text[end] != '\n')
			end++;
		size_t next = end < length ? end + 1 : end;
		if (end > start && text[end - 1] == '\r')
			end--;
		number++;
		int result = run_line(text + start, end - start);
		if (result) {
			failed++;
			report(name, number);
		}
		if (after && !after(result, context))
			break;
		start = next;
	}
	return failed;
}

void core_reset(void)
{
	core_prompt_reset();
	core_registry_reset();
	core_variables_reset();
	core_errors_reset();
	core_progress_reset();
}
