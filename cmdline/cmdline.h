// SPDX-License-Identifier: MIT
/*
 * Kernel command-line composition: the arguments joined by single spaces, an
 * argument holding a space wrapped in double quotes, and a backslash in front
 * of every double quote, single quote and backslash.
 */
#ifndef CMDLINE_CMDLINE_H
#define CMDLINE_CMDLINE_H

#include <stddef.h>
#include <stdint.h>

/* Bytes the argument takes in the line, separator not included; *needs_quotes
 * (when not null) gets 1 if the argument holds a space. */
uint32_t arg_escape_size(const char *arg, int *needs_quotes);

/* Buffer size a complete composition needs, its NUL included; at least 1. */
uint32_t kernel_cmdline_length(int argc, const char *const *argv);

/* The same size without truncation to 32 bits, so that a caller can tell
 * whether the 32-bit one wrapped. */
uint64_t kernel_cmdline_length64(int argc, const char *const *argv);

/* Writes the composition at buf, using at most size (>= 1) bytes: arguments
 * that do not fit are left out together with every later one. Returns the
 * verdict of string_verify(buf, kind). */
int kernel_cmdline_compose(int argc, const char *const *argv, char *buf, uint64_t size,
			   int kind);

#endif
