// SPDX-License-Identifier: MIT
/* Variables of "set NAME=VALUE": the host's switches, such as which debug
 * conditions are shown. */
#include "host/core/index.h"
#include "host/core/internal.h"

namespace {

// Each record sits both on a doubly linked list, which gives the listing its order, and in a hash
// index, which finds it by name; core_set keeps the two in step. The name shares the record's
// block, while the value is a separate allocation that can be replaced without moving the record.
struct variable {
	char *name;
	char *value;
	variable *previous, *next;
};

/* In the order first set, and by name. */
variable *first, *last;
core_index by_name;

bool valid_name(const char *name, size_t length)
{
	// A digit may follow but not lead: "x2" passes, "2x" does not.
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

uint64_t name_hash(const char *name)
{
	return core_hash_bytes(name, strlen(name));
}

bool name_match(const void *record, const void *name)
{
	return core_streq(static_cast<const variable *>(record)->name, static_cast<const char *>(name));
}

variable *find(const char *name)
{
	return static_cast<variable *>(core_index_find(&by_name, name_hash(name), name_match, name));
}

// Unlinks without freeing. The name must still be readable here, since its hash locates the index
// entry.
void forget(variable *v)
{
	(v->previous ? v->previous->next : first) = v->next;
	(v->next ? v->next->previous : last) = v->previous;
	core_index_remove(&by_name, v, name_hash(v->name));
}

void variable_free(variable *v)
{
	port_free(v->value);
	port_free(v);
}

}

/* An empty or null value removes the variable. */
int core_set(const char *name, const char *value)
{
	if (!name || !valid_name(name, strlen(name)))
		return error_raise(ERR_BAD_ARGUMENT, "invalid variable name '%s'", name ? name : "");
	variable *v = find(name);
	if (!value || !*value) {
		if (v) {
			forget(v);
			variable_free(v);
		}
		return 0;
	}
	// Copied before the old value is freed, so a failed allocation leaves the variable as it was,
	// and value may point into the old one.
	char *copy = core_strdup(value);
	if (!copy)
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	if (v) {
		port_free(v->value);
		v->value = copy;
		return 0;
	}
	/* The record and its name in one block. */
	size_t length = strlen(name);
	v = static_cast<variable *>(port_alloc(sizeof(variable) + length + 1));
	if (v) {
		v->name = reinterpret_cast<char *>(v + 1);
		memcpy(v->name, name, length + 1);
	}
	// The record joins the list only once the index has taken it, so a failure has nothing to
	// unlink.
	if (!v || core_index_add(&by_name, v, name_hash(name))) {
		port_free(v);
		port_free(copy);
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	}
	v->value = copy;
	v->previous = last;
	v->next = nullptr;
	(last ? last->next : first) = v;
	last = v;
	return 0;
}

// The pointer is to the variable's own storage, and lasts until that variable is next set or
// removed.
const char *core_get(const char *name)
{
	variable *v = name ? find(name) : nullptr;
	return v ? v->value : nullptr;
}

/* "debug" is a comma-separated list of condition words; "all" is every one. */
bool core_debug_enabled(const char *condition)
{
	const char *words = core_get("debug");
	if (!words)
		return false;
	// A null condition is matched by "all" alone.
	size_t wanted = condition ? strlen(condition) : 0;
	while (*words) {
		const char *end = words;
		while (*end && *end != ',')
			end++;
		size_t length = size_t(end - words);
		if (length == 3 && memcmp(words, "all", 3) == 0)
			return true;
		// Lengths must agree, so with "network,irq" the condition "net" is not enabled but "irq"
		// is.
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
		for (variable *v = first; v; v = v->next)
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
		// Only the first '=' splits: "a=b=c" sets a to "b=c", and "a=" removes a. The '=' is put
		// back before the result is looked at, so the argument is whole again on failure too.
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
	while (first) {
		// Read before the record that holds it is freed.
		variable *next = first->next;
		variable_free(first);
		first = next;
	}
	last = nullptr;
	core_index_free(&by_name);
}
