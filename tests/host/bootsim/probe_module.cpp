// SPDX-License-Identifier: MIT
/* A module for bootsim's own end-to-end checks: each command takes a host
 * resource and never gives it back, so the program's final check must see it.
 * "fail CODE" fails with that code; "say TEXT" prints TEXT as debug output. */
#include <cstdlib>

#include "host/firmware.h"

namespace {

host_module *self;
host_command *commands[6];

int leak_memory(host_command *, int argc, char **argv)
{
	return argc == 1 && mem_alloc(strtoul(argv[0], nullptr, 0)) ? 0 : current_error;
}

int leak_pages(host_command *, int argc, char **argv)
{
	return argc == 1 && pages_alloc_any(strtoul(argv[0], nullptr, 0)) ? 0 : current_error;
}

int leak_hold(host_command *, int, char **)
{
	module_hold(self);
	return 0;
}

int leak_file(host_command *, int argc, char **argv)
{
	return argc == 1 && file_open(argv[0], FILE_KIND_INITRD) ? 0 : current_error;
}

int fail(host_command *, int argc, char **argv)
{
	int code = argc ? atoi(argv[0]) : 1;
	return error_raise(code, "probe failed with %d", code);
}

int say(host_command *, int argc, char **argv)
{
	for (int i = 0; i < argc; i++)
		debug_print("probe", i, "probe", "%s\n", argv[i]);
	return 0;
}

}

void on_module_load(host_module *module)
{
	self = module;
	commands[0] = command_add("leak-memory", leak_memory, nullptr, "Allocate and forget.", 0);
	commands[1] = command_add("leak-pages", leak_pages, nullptr, "Take pages and forget.", 0);
	commands[2] = command_add("leak-hold", leak_hold, nullptr, "Hold the module and forget.", 0);
	commands[3] = command_add("leak-file", leak_file, nullptr, "Open a file and forget.", 0);
	commands[4] = command_add("fail", fail, nullptr, "Fail with a code.", 0);
	commands[5] = command_add("say", say, nullptr, "Print debug lines.", 0);
}

void on_module_unload(void)
{
	for (host_command *c : commands)
		command_remove(c);
}
