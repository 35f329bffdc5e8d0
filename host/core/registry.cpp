// SPDX-License-Identifier: MIT
/* The command registry, the boot hooks, module holds and the measurement log
 * of string_verify. */
#include "host/core/internal.h"

namespace {

struct hook_pair {
	bool installed;
	boot_hook_fn boot;
	boot_hook_fn unload;
	int flags;
};

host_command *commands;		/* in registration order */
hook_pair hooks;
host_module module;
core_measurement *measurements;
core_measurement **measurements_tail = &measurements;
core_measure_fn measure_hook;

bool registered(const char *name)
{
	for (const host_command *c = commands; c; c = c->next)
		if (core_streq(c->name, name))
			return true;
	return false;
}

bool our_module(host_module *handle, const char *op)
{
	if (handle == &module)
		return true;
	core_misuse_report("%s(%p): not the loaded module's handle", op, static_cast<void *>(handle));
	return false;
}

}

host_command *command_add(const char *name, command_handler handler, const char *summary,
			  const char *description, int priority)
{
	if (port_fault("command_add")) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		return nullptr;
	}
	if (!name || !*name || !handler) {
		core_misuse_report("command_add: a command needs a name and a handler");
		error_raise(ERR_BAD_ARGUMENT, "bad command registration");
		return nullptr;
	}
	if (core_builtin_find(name) || registered(name)) {
		error_raise(ERR_BAD_ARGUMENT, "command '%s' is already registered", name);
		return nullptr;
	}
	if (!description)
		description = "";
	/* The record, its name and its description in one block. */
	size_t name_size = strlen(name) + 1, description_size = strlen(description) + 1;
	auto *cmd = static_cast<host_command *>(port_alloc(sizeof(host_command) + name_size + description_size));
	if (!cmd) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		return nullptr;
	}
	cmd->name = reinterpret_cast<char *>(cmd + 1);
	memcpy(cmd->name, name, name_size);
	cmd->description = cmd->name + name_size;
	memcpy(cmd->description, description, description_size);
	cmd->handler = handler;
	cmd->summary = summary;
	cmd->priority = priority;
	cmd->next = nullptr;
	host_command **at = &commands;
	while (*at)
		at = &(*at)->next;
	*at = cmd;
	return cmd;
}

void command_remove(host_command *cmd)
{
	for (host_command **at = &commands; *at; at = &(*at)->next)
		if (*at == cmd) {
			*at = cmd->next;
			port_free(cmd);
			return;
		}
	core_misuse_report("command_remove(%p): not a registered command", static_cast<void *>(cmd));
}

const host_command *core_commands(void)
{
	return commands;
}

/* Installing new hooks over old ones first runs the old unload hook, as
 * dropping them would: whatever the old hooks owned must be given back. An
 * unload hook may itself set hooks; those are dropped the same way, or their
 * unload hook would never run. */
int boot_hooks_set(boot_hook_fn boot, boot_hook_fn unload, int flags)
{
	while (hooks.installed)
		boot_hooks_clear();
	hooks = hook_pair{true, boot, unload, flags};
	return 0;
}

/* The hooks are forgotten before the unload hook runs, so that it may set
 * new ones. */
void boot_hooks_clear(void)
{
	hook_pair old = hooks;
	hooks = hook_pair{};
	if (old.installed && old.unload)
		old.unload();
}

bool core_hooks_installed(void)
{
	return hooks.installed;
}

boot_hook_fn core_boot_hook(void)
{
	return hooks.installed ? hooks.boot : nullptr;
}

host_module *core_module(void)
{
	return &module;
}

void module_hold(host_module *handle)
{
	if (our_module(handle, "module_hold"))
		handle->holds++;
}

void module_release(host_module *handle)
{
	if (!our_module(handle, "module_release"))
		return;
	if (handle->holds == 0) {
		core_misuse_report("module_release: the module holds no reference");
		return;
	}
	handle->holds--;
}

int string_verify(const char *text, int kind)
{
	if (port_fault("string_verify"))
		return error_raise(ERR_ACCESS_DENIED, "verification refused the string of kind %d", kind);
	if (!text) {
		core_misuse_report("string_verify(null, %d)", kind);
		return error_raise(ERR_BAD_ARGUMENT, "no string to verify");
	}
	size_t size = strlen(text) + 1;
	auto *entry = static_cast<core_measurement *>(port_alloc(sizeof(core_measurement) + size));
	if (!entry)
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	if (measure_hook) {
		int err = measure_hook(text, size - 1, kind);
		if (err) {
			port_free(entry);
			return err;
		}
	}
	entry->kind = kind;
	entry->text = reinterpret_cast<char *>(entry + 1);
	memcpy(entry->text, text, size);
	entry->next = nullptr;
	*measurements_tail = entry;
	measurements_tail = &entry->next;
	return 0;
}

void core_measure_set(core_measure_fn measure)
{
	measure_hook = measure;
}

const core_measurement *core_measurements(void)
{
	return measurements;
}

void core_registry_reset(void)
{
	while (commands) {
		host_command *next = commands->next;
		port_free(commands);
		commands = next;
	}
	while (measurements) {
		core_measurement *next = measurements->next;
		port_free(measurements);
		measurements = next;
	}
	measurements_tail = &measurements;
	hooks = hook_pair{};
	module.holds = 0;
}
