/* Command registry, boot hooks, module holds and string verification, and the
 * command runner with its built-ins. */
#include <cstdio>

#include "host/bootsim/sim.h"

using namespace bootsim;
using namespace bootsim::sim;

static bool reserved(const std::string &name)
{
	return name == "boot" || name == "help";
}

host_command *command_add(const char *name, command_handler handler, const char *summary,
			  const char *description, int priority)
{
	if (fault_hit("command_add")) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		return nullptr;
	}
	if (!name || !*name || !handler) {
		host_error("command_add: a command needs a name and a handler");
		error_raise(ERR_BAD_ARGUMENT, "bad command registration");
		return nullptr;
	}
	bool taken = reserved(name);
	for (const auto &c : m().commands)
		taken = taken || c->name == name;
	if (taken) {
		error_raise(ERR_BAD_ARGUMENT, "command '%s' is already registered", name);
		return nullptr;
	}
	m().commands.push_back(std::make_unique<host_command>(
		host_command{name, handler, summary, description ? description : "", priority}));
	return m().commands.back().get();
}

void command_remove(host_command *cmd)
{
	auto &list = m().commands;
	for (auto it = list.begin(); it != list.end(); ++it)
		if (it->get() == cmd) {
			list.erase(it);
			return;
		}
	host_error("command_remove(%p): not a registered command", static_cast<void *>(cmd));
}

/* Installing new hooks over old ones first runs the old unload hook, as
 * dropping them would: whatever the old hooks owned must be given back. */
int boot_hooks_set(boot_hook_fn boot, boot_hook_fn unload, int flags)
{
	if (m().hooks.installed)
		boot_hooks_clear();
	m().hooks = sim::hook_pair{true, boot, unload, flags};
	return 0;
}

void boot_hooks_clear(void)
{
	sim::hook_pair old = m().hooks;
	m().hooks = sim::hook_pair{};
	if (old.installed && old.unload)
		old.unload();
}

static bool our_module(host_module *module, const char *op)
{
	if (module && module == m().module.get())
		return true;
	host_error("%s(%p): not the loaded module's handle", op, static_cast<void *>(module));
	return false;
}

void module_hold(host_module *module)
{
	if (our_module(module, "module_hold"))
		module->holds++;
}

void module_release(host_module *module)
{
	if (!our_module(module, "module_release"))
		return;
	if (module->holds == 0) {
		host_error("module_release: the module holds no reference");
		return;
	}
	module->holds--;
}

int string_verify(const char *text, int kind)
{
	if (fault_hit("string_verify"))
		return error_raise(ERR_ACCESS_DENIED, "verification refused the string of kind %d", kind);
	if (!text) {
		host_error("string_verify(null, %d)", kind);
		return error_raise(ERR_BAD_ARGUMENT, "no string to verify");
	}
	m().measurements.push_back(measurement{kind, text});
	return 0;
}

namespace bootsim {

static int help()
{
	for (const auto &c : m().commands)
		printf("%s  %s\n", c->name.c_str(), c->description.c_str());
	printf("boot  Boot the loaded kernel.\n");
	printf("help  List the commands.\n");
	fflush(stdout);
	return 0;
}

static int dispatch(const std::vector<std::string> &words)
{
	const std::string &name = words[0];
	if (name == "boot")
		return boot();
	if (name == "help")
		return help();
	for (const auto &c : m().commands) {
		if (c->name != name)
			continue;
		std::vector<std::string> args(words.begin() + 1, words.end());
		std::vector<char *> argv;
		for (auto &a : args)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		command_handler handler = c->handler;
		host_command *cmd = c.get();
		int result = handler(cmd, int(args.size()), argv.data());
		return result ? result : current_error;
	}
	return error_raise(ERR_UNKNOWN_COMMAND, "can't find command '%s'", name.c_str());
}

int run_command(const std::vector<std::string> &words, bool report)
{
	current_error = 0;
	m().error_message.clear();
	if (words.empty())
		return 0;
	int result = m().kernel_running ? error_raise(ERR_NO_KERNEL, "the kernel owns the machine")
					: dispatch(words);
	if (result && m().error_message.empty())
		m().error_message = "command failed with code " + std::to_string(result);
	if (result && report)
		fprintf(stderr, "error: %s\n", m().error_message.c_str());
	return result;
}

int run_line(const std::string &line, bool report)
{
	std::vector<std::string> words;
	std::string problem;
	if (!split_words(line, &words, &problem)) {
		current_error = 0;
		error_raise(ERR_BAD_SYNTAX, "%s", problem.c_str());
		if (report)
			fprintf(stderr, "error: %s\n", problem.c_str());
		return ERR_BAD_SYNTAX;
	}
	return run_command(words, report);
}

int last_error()
{
	return current_error;
}

std::string last_error_message()
{
	return m().error_message;
}

std::vector<command_info> commands()
{
	std::vector<command_info> list;
	for (const auto &c : m().commands)
		list.push_back(command_info{c->name, c->summary, c->description, c->priority});
	return list;
}

bool hooks_installed()
{
	return m().hooks.installed;
}

const std::vector<measurement> &measurements()
{
	return m().measurements;
}

}
