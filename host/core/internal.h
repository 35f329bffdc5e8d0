// SPDX-License-Identifier: MIT
/* What the core's sources share among themselves; no host sees this. */
#ifndef HOST_CORE_INTERNAL_H
#define HOST_CORE_INTERNAL_H

#include "host/core/core.h"

/* From the C library: glibc under bootsim, picolibc on firmware. */
extern "C" int vsnprintf(char *buffer, size_t size, const char *fmt, va_list args);
extern "C" int snprintf(char *buffer, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

char *core_strdup(const char *text);	/* core memory; null on failure */
bool core_streq(const char *a, const char *b);

/* One line of an error report on CORE_ERR, as core_print, with each
 * control character but the newline ending it and a tab shown as '?'. */
void core_print_line_marked(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Reads size bytes of file into buffer, in as many reads as the host needs;
 * the bytes read, fewer at the file's end or a failed read (entries.cpp). */
uint64_t core_file_read_all(host_file *file, void *buffer, uint64_t size);

/* Sets the current error's message and leaves current_error as it is. */
void core_error_note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* The installed boot hook, null when there is none. */
boot_hook_fn core_boot_hook(void);

/* A command of the core's own, in the table of runner.cpp: name, what runs
 * it (given the words after the name), the line "help" shows. */
struct core_builtin {
	const char *name;
	int (*run)(int argc, char **argv);
	const char *help;
};

/* The built-in of that name, null when there is none. */
const core_builtin *core_builtin_find(const char *name);

/* The built-in "set", given the words after its name. */
int core_builtin_set(int argc, char **argv);

/* The built-in "entries", given the words after its name; null until a
 * host that links the entries enables them. */
typedef int (*core_builtin_fn)(int argc, char **argv);
void core_builtin_entries(core_builtin_fn entries);
/* Run by every boot just before the kernel starts (the loader's time of
 * LoaderTimeExecUSec); null until the entries are enabled. */
void core_before_boot(void (*notice)(void));

/* The built-ins of the console prompt, given the words after their name. */
int core_builtin_prompt(int argc, char **argv);
int core_builtin_continue(int argc, char **argv);

/* The lines kept (history.cpp): how many, and the one at index, 0 the
 * oldest. */
unsigned core_history_count(void);
const char *core_history_line(unsigned index, size_t *length);
void core_history_reset(void);
void core_prompt_reset(void);

/* Ends a line of progress figures before other output. */
void core_progress_break(void);

void core_errors_reset(void);
void core_variables_reset(void);
void core_registry_reset(void);
void core_progress_reset(void);

#endif
