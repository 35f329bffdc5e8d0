// SPDX-License-Identifier: MIT
/*
 * The host core: what every host of the module shares, written once and
 * freestanding, so that bootsim and the firmware host link the very same
 * objects. It implements the share of host/host.h that is not about memory
 * or files (errors, debug output, commands, boot hooks, module holds, string
 * verification) and the boot loader's command language: words split as a
 * shell splits them, scripts run line by line, the built-ins boot, help and
 * set, and the console prompt (host/core/console.h).
 *
 * The core keeps its own records in memory from port_alloc, never from the
 * module's allocators, so a host's accounting of the module stays exact.
 */
#ifndef HOST_CORE_CORE_H
#define HOST_CORE_CORE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "host/host.h"

struct host_module {
	int64_t holds;
};

struct host_command {
	char *name;
	command_handler handler;
	const char *summary;		/* as registered: the module passes null */
	char *description;
	int priority;
	host_command *next;
};

struct core_measurement {
	int kind;
	char *text;
	core_measurement *next;
};

/* Where the core's output goes. */
enum core_stream { CORE_OUT = 1, CORE_ERR = 2, CORE_DEBUG = 3 };

/*
 * The port: what each host implements for the core (port_*), and the only
 * way the core reaches the world. Everything named core_* is the core's own.
 */
void port_output(core_stream stream, const char *text, size_t length);
void *port_alloc(size_t size);		/* host-internal memory; null on failure */
void port_free(void *block);		/* accepts null */
/* The way this call of host operation op must fail ("" for the default
 * way), or null when it runs normally. Counts the call. */
const char *port_fault(const char *op);
/* The module misused the host (a stale handle, a foreign pointer). */
void port_misuse(const char *text);
/* Runs the boot hook as the host's boot action; its result, or 0 when the
 * kernel took over the machine. */
int port_boot_run(boot_hook_fn hook);
/* Whether tree is the device-tree copy that dt_load_copy handed out; when it
 * is not, the host reports the misuse. */
bool port_dt_loaded(void *tree, const char *op);
/* A monotonic tick count and its frequency, for "set timing=1". */
uint64_t port_ticks(uint64_t *frequency);

/*
 * Offered by the core to its hosts.
 */
void core_reset(void);			/* forgets everything, gives back all core memory */

/* Formatting with the C library's vsnprintf; the result is from port_alloc. */
char *core_vformat(const char *fmt, va_list args);
char *core_format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void core_print(core_stream stream, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Reports host misuse through port_misuse. Formats into a bounded buffer on
 * the stack, so that it works when no memory is left. */
void core_misuse_report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* The current error's message ("" when none); cleared with the error. */
const char *core_error_message(void);
void core_error_clear(void);
/* A host's further word on the current error, which the message cannot say
 * (the firmware's status behind it, how much was asked for): printed after
 * the error line as "[WHERE: ]TEXT". It belongs to that error: an
 * error_raise with another code, and core_error_clear, drop it. Cut to fit a
 * fixed buffer; "" when none. */
void core_error_detail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *core_error_detail_text(void);

/* Variables of "set NAME=VALUE". "debug" holds condition words separated by
 * commas ("all" enables every one); "timing" = "1" reports each command's
 * time. */
int core_set(const char *name, const char *value);
const char *core_get(const char *name);	/* null when unset */
bool core_debug_enabled(const char *condition);

/* A host that measures strings elsewhere as well (a TPM) sets this; it runs
 * in string_verify before the string is logged, and a non-zero code it
 * returns (with the error raised) fails the verification. Null: none. */
typedef int (*core_measure_fn)(const char *text, size_t length, int kind);
void core_measure_set(core_measure_fn measure);

/* Progress of long loads on CORE_ERR. A host reports its files as they are
 * opened, read and closed, with their kind; kernel and initrd files count,
 * and a load lasts while any of them is open. Shown only on a console that
 * the host says can show it (core_reset forgets that), and not while the
 * variable "progress" is "0". A host splits long reads into pieces of
 * CORE_PROGRESS_CHUNK bytes, so that each piece can be counted. */
#define CORE_PROGRESS_CHUNK (4u << 20)
void core_progress_console(bool shown);
void core_progress_opened(uint32_t kind, uint64_t size);
void core_progress_read(uint32_t kind, uint64_t bytes);
void core_progress_closed(uint32_t kind);

/* Registry, hooks, holds and the measurement log, for hosts to observe. */
const host_command *core_commands(void);	/* in registration order */
bool core_hooks_installed(void);
host_module *core_module(void);			/* the one module's handle */
const core_measurement *core_measurements(void);	/* in order */

/* Words of one line: argv[argc] is null; everything lives in one block. */
struct core_words {
	int argc;
	char **argv;
};
/* 0 and the words, or ERR_BAD_SYNTAX with *problem set to a static text
 * ("unterminated double quote") or ERR_OUT_OF_MEMORY ("out of memory"). A
 * NUL inside the line's length is a syntax error. */
int core_split_words(const char *line, size_t length, core_words *words, const char **problem);
void core_words_free(core_words *words);

/* The built-in boot: current_error is reset, then the installed boot hook
 * runs through port_boot_run; ERR_NO_KERNEL when none is installed. */
int core_boot(void);

/* Runs one command: a built-in (boot, continue, help, prompt, set) or a
 * registered command.
 * current_error is reset first; the result is the handler's code, or
 * current_error when the handler returned 0 with an error pending. A failure
 * that left no message gets "command failed with code N". With timing on,
 * "time: NAME S.UUUUUU s" follows on CORE_OUT. */
int core_run_words(int argc, char **argv);

/* Prints "[WHERE: ]error: MESSAGE" for the current error on CORE_ERR, then
 * "[WHERE: ]DETAIL" when the host added one. */
void core_report(const char *where);

/* Splits and runs one line. On failure prints "[WHERE: ]error: MESSAGE" on
 * CORE_ERR, WHERE being the place of the line (null: none). */
int core_run_line(const char *line, size_t length, const char *where);

/* Runs a script line by line (LF or CRLF ends a line), naming each failed
 * line "NAME:LINE". After each line, after(result, context) is asked whether
 * to go on (false: the kernel owns the machine). Returns the number of lines
 * that failed. */
typedef bool (*core_after_line)(int result, void *context);
unsigned core_run_script(const char *text, size_t length, const char *name, core_after_line after,
			 void *context);

#endif
