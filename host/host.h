// SPDX-License-Identifier: MIT
/*
 * What the module requires of the host boot loader: errors, debug output,
 * memory, files, commands, boot hooks, module holds and verification. The
 * firmware's services are in host/firmware.h. Every host implements every
 * operation here; the module reaches nothing else. Freestanding: only
 * compiler-provided headers.
 */
#ifndef HOST_HOST_H
#define HOST_HOST_H

#include <stddef.h>
#include <stdint.h>

#define HOST_PAGE_SIZE 4096ULL
#define HOST_PAGE_SHIFT 12

/* The pages that hold `bytes` bytes, rounded up without wrapping, for the
 * hosts and their tests (the module counts its own). */
static inline uint64_t host_page_count(uint64_t bytes)
{
	return (bytes >> HOST_PAGE_SHIFT) + ((bytes & (HOST_PAGE_SIZE - 1)) != 0);
}

#define ERR_NONE 0
#define ERR_OUT_OF_MEMORY 3
#define ERR_FILE_READ 6
#define ERR_OUT_OF_RANGE 11
#define ERR_BAD_ARGUMENT 18
#define ERR_BAD_IMAGE 21
#define ERR_NOT_SUPPORTED 24

/* Codes of the host's own failures. */
#define ERR_BAD_FILE_TYPE 4	/* a directory or other non-regular file */
#define ERR_FILE_NOT_FOUND 5
#define ERR_IO 9		/* the firmware refused an operation */
#define ERR_UNKNOWN_COMMAND 17
#define ERR_NO_KERNEL 19	/* "boot" with no boot hook installed */
#define ERR_BAD_SYNTAX 25	/* a command line that cannot be split */
#define ERR_ACCESS_DENIED 35	/* string_verify refused */

/* File kinds passed to file_open. */
#define FILE_KIND_KERNEL 3
#define FILE_KIND_INITRD 0x20004

/* Kinds passed to string_verify. */
#define VERIFY_KERNEL_CMDLINE 0

struct host_module;
struct host_command;
struct host_file;

typedef int (*command_handler)(host_command *cmd, int argc, char **argv);
typedef int (*boot_hook_fn)(void);

#if __STDC_HOSTED__
#include <string.h>
#endif

#pragma GCC visibility push(default)
extern "C" {

/* Errors */
extern int current_error;
int error_raise(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Debug output, shown only while the condition word is enabled. */
void debug_print(const char *source, int line, const char *condition, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));

/* Memory; every allocator gives null with current_error set on failure. */
void *mem_alloc(size_t size);
void *mem_zalloc(size_t size);
void *mem_calloc(size_t count, size_t size);
void mem_free(void *ptr);
char *str_ndup(const char *text, size_t n);

#if !__STDC_HOSTED__
size_t strlen(const char *s);
char *strchr(const char *s, int c);
int memcmp(const void *a, const void *b, size_t n);
void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
#endif

/* Files */
host_file *file_open(const char *name, uint32_t kind);
uint64_t file_size(const host_file *file);
int64_t file_read(host_file *file, void *buffer, uint64_t length);
int64_t file_seek(host_file *file, uint64_t position);
void file_close(host_file *file);

/* Commands */
host_command *command_add(const char *name, command_handler handler, const char *summary,
			  const char *description, int priority);
void command_remove(host_command *cmd);

/* Boot hooks */
int boot_hooks_set(boot_hook_fn boot, boot_hook_fn unload, int flags);
void boot_hooks_clear(void);

/* Module references */
void module_hold(host_module *module);
void module_release(host_module *module);

/* Verification and measurement of finished strings. */
int string_verify(const char *text, int kind);

/* Module entries the host looks up by name. */
void on_module_load(host_module *module);
void on_module_unload(void);
}
#pragma GCC visibility pop

#endif
