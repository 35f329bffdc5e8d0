/* Variables of "set NAME=VALUE": the host's switches, such as which debug
 * conditions are shown. */
#include "host/core/internal.h"

namespace {

struct variable {
	char *name;
	char *value;
	variable *next;
};

variable *variables;	/* in the order first set */

bool valid_name(const char *name, size_t length)
{
	if (length == 0 || (name[0] >= '0' && name[0] <= '9'))
		return false;
	for (size_t i = 0; i < length; i++) {
		char c = name[i];
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
		if (!ok)
			return false;
	}
	return true;
}

variable **find(const char *name)
{
	variable **at = &variables;
	while (*at && !core_streq((*at)->name, name))
		at = &(*at)->next;
	return at;
}

void variable_free(variable *v)
{
	core_free(v->value);
	core_free(v);
}

}

/* An empty or null value removes the variable. */
int core_set(const char *name, const char *value)
{
	if (!name || !valid_name(name, strlen(name)))
		return error_raise(ERR_BAD_ARGUMENT, "invalid variable name '%s'", name ? name : "");
	variable **at = find(name);
	if (!value || !*value) {
		variable *gone = *at;
		if (gone) {
			*at = gone->next;
			variable_free(gone);
		}
		return 0;
	}
	char *copy = core_strdup(value);
	if (!copy)
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	if (*at) {
		core_free((*at)->value);
		(*at)->value = copy;
		return 0;
	}
	/* The record and its name in one block. */
	size_t length = strlen(name);
	variable *v = static_cast<variable *>(core_alloc(sizeof(variable) + length + 1));
	if (!v) {
		core_free(copy);
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	}
	v->name = reinterpret_cast<char *>(v + 1);
	memcpy(v->name, name, length + 1);
	v->value = copy;
	v->next = nullptr;
	*at = v;
	return 0;
}

const char *core_get(const char *name)
{
	variable *v = name ? *find(name) : nullptr;
	return v ? v->value : nullptr;
}

/* "debug" is a comma-separated list of condition words; "all" is every one. */
bool core_debug_enabled(const char *condition)
{
	const char *words = core_get("debug");
	if (!words)
		return false;
	size_t wanted = condition ? strlen(condition) : 0;
	while (*words) {
		const char *end = words;
		while (*end && *end != ',')
			end++;
		size_t length = size_t(end - words);
		if (length == 3 && memcmp(words, "all", 3) == 0)
			return true;
		if (condition && length == wanted && length && memcmp(words, condition, length) == 0)
			return true;
		words = *end ? end + 1 : end;
	}
	return false;
}

/* Every word is checked before any is set, so a bad one changes nothing.
 * Without words, the variables are listed. */
int core_builtin_set(int argc, char **argv)
{
	if (argc == 0) {
		for (variable *v = variables; v; v = v->next)
			core_print(CORE_OUT, "%s=%s\n", v->name, v->value);
		return 0;
	}
	for (int i = 0; i < argc; i++) {
		const char *equals = strchr(argv[i], '=');
		if (!equals)
			return error_raise(ERR_BAD_ARGUMENT, "set wants NAME=VALUE, got '%s'", argv[i]);
		if (!valid_name(argv[i], size_t(equals - argv[i])))
			return error_raise(ERR_BAD_ARGUMENT, "invalid variable name in '%s'", argv[i]);
	}
	for (int i = 0; i < argc; i++) {
		char *equals = strchr(argv[i], '=');
		*equals = '\0';
		int result = core_set(argv[i], equals + 1);
		*equals = '=';
		if (result)
			return result;
	}
	return 0;
}

void core_variables_reset(void)
{
	while (variables) {
		variable *next = variables->next;
		variable_free(variables);
		variables = next;
	}
}
