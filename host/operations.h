// SPDX-License-Identifier: MIT
/*
 * Every operation a host offers the module, in one list: the module may
 * import these and nothing else, and bootsim can make each one marked
 * FAULT fail on demand (HOW: the ways other than the default, comma-separated).
 * Read by the C++ sources through HOST_OPERATIONS and by the module symbol
 * check, which takes the names from the HOST_OP lines.
 */
#ifndef HOST_OPERATIONS_H
#define HOST_OPERATIONS_H

#define HOST_OPERATIONS(HOST_OP, FAULT, NONE)	\
	HOST_OP(current_error, NONE, "")	\
	HOST_OP(error_raise, NONE, "")		\
	HOST_OP(debug_print, NONE, "")		\
	HOST_OP(mem_alloc, FAULT, "")		\
	HOST_OP(mem_zalloc, FAULT, "")		\
	HOST_OP(mem_calloc, FAULT, "")		\
	HOST_OP(mem_free, NONE, "")		\
	HOST_OP(str_ndup, FAULT, "")		\
	HOST_OP(strlen, NONE, "")		\
	HOST_OP(strchr, NONE, "")		\
	HOST_OP(memcmp, NONE, "")		\
	HOST_OP(memcpy, NONE, "")		\
	HOST_OP(memset, NONE, "")		\
	HOST_OP(file_open, FAULT, "")		\
	HOST_OP(file_size, NONE, "")		\
	HOST_OP(file_read, FAULT, "short,error")	\
	HOST_OP(file_seek, FAULT, "")		\
	HOST_OP(file_close, NONE, "")		\
	HOST_OP(command_add, FAULT, "")		\
	HOST_OP(command_remove, NONE, "")	\
	HOST_OP(boot_hooks_set, NONE, "")	\
	HOST_OP(boot_hooks_clear, NONE, "")	\
	HOST_OP(module_hold, NONE, "")		\
	HOST_OP(module_release, NONE, "")	\
	HOST_OP(string_verify, FAULT, "")	\
	HOST_OP(efi_system_table, NONE, "")	\
	HOST_OP(own_image_handle, NONE, "")	\
	HOST_OP(pages_alloc_any, FAULT, "")	\
	HOST_OP(pages_alloc_below, FAULT, "")	\
	HOST_OP(pages_free, NONE, "")		\
	HOST_OP(ram_base_get, FAULT, "")	\
	HOST_OP(loaded_image_get, FAULT, "")	\
	HOST_OP(dt_load_copy, FAULT, "")	\
	HOST_OP(dt_find_subnode, FAULT, "")	\
	HOST_OP(dt_add_subnode, FAULT, "")	\
	HOST_OP(dt_set_property, FAULT, "")	\
	HOST_OP(dt_install, FAULT, "")		\
	HOST_OP(dt_discard, NONE, "")

/* Firmware calls the module makes itself through the system table. */
#define FIRMWARE_OPERATIONS(FIRMWARE_OP)	\
	FIRMWARE_OP(LoadImage, "security,denied,nohandle,warning")

#endif
