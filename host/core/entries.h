// SPDX-License-Identifier: MIT
/*
 * Boot entries: the Type #1 entry files (*.conf) that kernel-install writes
 * into /loader/entries of the boot volume, their boot counters in the file
 * names, and the Boot Loader Interface's variables that tell the booted
 * system what the loader did. The core reads the entry files with the
 * host's file_open/file_read (host/host.h) and boots an entry through the
 * same "linux", "initrd" and "boot" that a script runs.
 *
 * The entries live in their own objects (HOST_ENTRIES_SOURCES), which only
 * a host with a boot volume links; such a host implements the hooks below
 * and calls core_entries_enable once at start, after which "entries" is a
 * built-in command.
 */
#ifndef HOST_CORE_ENTRIES_H
#define HOST_CORE_ENTRIES_H

#include <stddef.h>
#include <stdint.h>

#include "host/core/core.h"

/*
 * The port for entries: what a host with a boot volume implements.
 *
 * Paths are the boot volume's as a script names them: absolute, '/' between
 * the parts, UTF-8 ("/loader/entries"). Names are single path components.
 * The paths inside an entry are relative to the root of the volume that
 * holds it: DIR without its final "/loader/entries", or "" (the root a
 * script's paths start from) when DIR ends otherwise.
 */

/* Called once for each name; a non-zero result stops the listing and is
 * what port_dir_list returns. */
typedef int (*port_dir_fn)(const char *name, void *context);

/* Calls each(name, context) for every regular file directly in dir, in any
 * order; directories, "." and ".." and anything that is not a regular file
 * are left out. Returns 0 once all were passed, each's non-zero result, or
 * an error code with the error raised: ERR_FILE_NOT_FOUND when dir does not
 * exist or is not a directory, another code when the listing failed. */
int port_dir_list(const char *dir, port_dir_fn each, void *context);

/* Renames the file dir/from to dir/to in ONE file-system operation (no copy,
 * no delete and create), so that a power cut leaves the file under one of
 * its two names. Never replaces: when dir/to exists the rename fails. 0, or
 * an error code with the error raised (ERR_FILE_NOT_FOUND: no dir/from;
 * ERR_IO: refused, dir/to exists, or the volume failed). */
int port_file_rename(const char *dir, const char *from, const char *to);

/* The variables of vendor GUID 4a67b082-0a4c-41cf-b6c7-440b29bb8c4f, named
 * in ASCII ("LoaderEntryOneShot"). Values are the raw bytes as the Boot
 * Loader Interface defines them (strings UTF-16LE with their NUL, encoded by
 * the core; LoaderFeatures a 64-bit little-endian integer). */
#define PORT_VAR_VOLATILE 0		/* this boot only, boot and runtime access */
#define PORT_VAR_NON_VOLATILE 1		/* kept across boots, boot and runtime access */

/* On entry *size is data's capacity. 0 with *size the value's length;
 * ERR_FILE_NOT_FOUND when the variable is not set; ERR_OUT_OF_RANGE with
 * *size the length needed when it does not fit; ERR_IO when the store
 * failed. Raises no error: the core decides what a failure means. */
int port_var_get(const char *name, void *data, size_t *size);

/* Sets the variable with flags (PORT_VAR_*); size 0 deletes it, and deleting
 * one that is not set succeeds. 0, or ERR_IO (ERR_OUT_OF_MEMORY when the
 * store is full). Raises no error. */
int port_var_set(const char *name, const void *data, size_t size, uint32_t flags);

/* The device tree that an entry's "devicetree" names, read and checked by
 * the core (a flattened tree whose header's size is the file's): the next
 * dt_load_copy copies this tree in place of the firmware's. The host keeps a
 * copy of its own; tree is read only during the call. Null (size 0) gives
 * the firmware's tree back; the core does so when that entry did not boot.
 * 0, or an error code with the error raised. */
int port_dt_replace(const void *tree, size_t size);

/* Asked after port_boot_run gave 0: whether the kernel now owns the machine
 * (bootsim's simulated kernel does; a host on which a kernel that took over
 * never comes back answers false). False: the entry did not boot, and the
 * next one is tried. */
bool port_kernel_running(void);

/*
 * Who sets which variable. The host sets, at start, what only it knows:
 * LoaderFirmwareInfo, LoaderFirmwareType, LoaderDevicePartUUID (when started
 * from a GPT partition), LoaderImageIdentifier and LoaderTimeInitUSec, each
 * volatile, with core_loader_string below. The core sets LoaderInfo (from
 * core_entries_enable) and LoaderFeatures when enabled; LoaderEntries when
 * it has read the entries; LoaderEntrySelected, LoaderBootCountPath (or
 * deletes it, for an entry without counters) and LoaderTimeExecUSec (from
 * port_ticks, which must count from the machine's reset) just before an
 * entry boots (LoaderTimeExecUSec before every boot, a script's too), and
 * deletes the first two again when that boot failed. It reads
 * LoaderEntryOneShot (deleted as soon as read, before any entry boots) and
 * LoaderEntryDefault, both set by the booted system.
 * A variable the core cannot set is named on the debug stream ("entries")
 * and the boot goes on.
 */

/* The features built, as LoaderFeatures carries them: LoaderEntryDefault,
 * LoaderEntryOneShot and boot counting. */
#define CORE_LOADER_FEATURES ((1ull << 2) | (1ull << 3) | (1ull << 4))

/* Makes "entries" a built-in and sets LoaderInfo to info ("linuxload 0.1.0")
 * and LoaderFeatures. Kept across core_reset, as a host links it once. */
void core_entries_enable(const char *info);

/* Sets a volatile string variable of the loader, UTF-8 in, UTF-16LE out.
 * 0 or the port's code. */
int core_loader_string(const char *name, const char *utf8);

/* Sets name (LoaderTimeInitUSec, LoaderTimeExecUSec) as core_loader_string
 * does to the microseconds of ticks at frequency a second ("0" for a clock
 * of no frequency). 0 or the port's code. */
int core_loader_time(const char *name, uint64_t ticks, uint64_t frequency);

/* Reads the flattened device tree at path (a file as file_open names it),
 * checks it and hands it to port_dt_replace. 0 or an error raised. */
int core_dt_from_file(const char *path);

/* No configuration needed: what a host runs when its boot volume has no
 * /linuxload.cfg. root is the volume's root as file_open names it ("" on
 * the firmware, a directory under bootsim). ERR_FILE_NOT_FOUND, with
 * nothing printed and no error pending, when ROOT/loader/entries does not
 * exist (the host then says what it says without a script; any other
 * failure has another code); otherwise it boots the entries as
 * "entries ROOT/loader/entries" does and returns its result, the error
 * reported on CORE_ERR as "entries: error: MESSAGE" when none booted. */
int core_entries_auto(const char *root);

#endif
