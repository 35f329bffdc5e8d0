// SPDX-License-Identifier: MIT
/* The Boot Loader Interface's variables as the entries use them. */
#ifndef HOST_CORE_LOADER_VARS_H
#define HOST_CORE_LOADER_VARS_H

#include "host/core/entries.h"

/* Sets name to the UTF-16LE form of the NUL-separated UTF-8 strings in
 * text[0..length) (each string followed by its NUL), volatile. A failure is
 * a debug line; returns the port's code. */
int loader_var_strings(const char *name, const char *text, size_t length);

/* Reads a string variable as UTF-8 into out (size bytes, NUL-terminated;
 * the value's own NUL may be missing). 0; ERR_FILE_NOT_FOUND when it is not
 * set; otherwise ERR_BAD_IMAGE with *problem a static text: not a UTF-16LE
 * string, longer than fits, or the store failed. */
int loader_var_read(const char *name, char *out, size_t size, const char **problem);

/* Deletes a variable the booted system set for this boot. */
void loader_var_delete(const char *name);

/* LoaderTimeExecUSec from the port's clock, now. */
void loader_time_exec(void);

#endif
