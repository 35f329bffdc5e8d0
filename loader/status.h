// SPDX-License-Identifier: MIT
/*
 * The module's one status convention: every helper returns 0 or an ERR_*
 * code, and the caller acts on what it returned. A host operation that fails
 * raises its own error; one that fails without raising any still fails the
 * caller, with an error of the module's own.
 */
#ifndef LOADER_STATUS_H
#define LOADER_STATUS_H

#include "host/host.h"

/* The pending error, or CODE raised with the message that follows. */
#define host_error_or(code, ...) (current_error ? current_error : error_raise((code), __VA_ARGS__))

#endif
