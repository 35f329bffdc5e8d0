// SPDX-License-Identifier: MIT
/*
 * The entries command: the entry files of a directory read, ordered and
 * booted in turn, each counted boot renamed first, and the Boot Loader
 * Interface's variables set for the booted system.
 */
#include "host/core/entries.h"

#include "host/core/entry.h"
#include "host/core/internal.h"
#include "host/core/loader_vars.h"

namespace {

#define DEFAULT_DIR "/loader/entries"
#define USAGE "usage: entries [list | boot ID|NUMBER] [DIR]"
#define MAX_NAME 255

struct found {
	char *file;			/* as the directory lists it, after the record; the new name once counted */
	core_entry_name name;
	core_entry entry;
	core_entry_key key;
	unsigned position;		/* in the order */
};

struct entry_list {
	found **items;			/* usable entries, in the order once sorted */
	unsigned count, capacity;
	char *dir, *root;
	char *buffer;			/* CORE_ENTRY_MAX_SIZE bytes, for each file read in turn */
	char *path;			/* "DIR/", then room for a name */
	size_t path_name;		/* where the name goes in path */
};

/* Characters of an entry file's name: the portable ones of file names. */
bool name_allowed(const char *name)
{
	for (const char *p = name; *p; p++) {
		char c = *p;
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
			  c == '+' || c == '-' || c == '_' || c == '.' || c == '~' || c == '^' || c == '@';
		if (!ok)
			return false;
	}
	return true;
}

/* The name with every byte outside printable ASCII as \xNN, cut to fit. */
const char *shown(const char *name, char *buffer, size_t size)
{
	size_t at = 0;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p && at + 5 < size; p++) {
		if (*p >= 0x20 && *p < 0x7f && *p != '\\')
			buffer[at++] = char(*p);
		else
			at += size_t(snprintf(buffer + at, size - at, "\\x%02x", *p));
	}
	buffer[at] = '\0';
	return buffer;
}

/* Whether f->file is the counted name, a block of its own. */
bool renamed(const found *f)
{
	return f->file != reinterpret_cast<const char *>(f + 1);
}

void found_free(found *f)
{
	if (!f)
		return;
	if (renamed(f))
		port_free(f->file);
	core_entry_name_free(&f->name);
	core_entry_free(&f->entry);
	port_free(f);
}

void list_free(entry_list *list)
{
	for (unsigned i = 0; i < list->count; i++)
		found_free(list->items[i]);
	port_free(list->items);
	port_free(list->dir);
	port_free(list->root);
	port_free(list->buffer);
	port_free(list->path);
	*list = entry_list{};
}

int list_add(entry_list *list, found *f)
{
	if (list->count == list->capacity) {
		unsigned capacity = list->capacity ? list->capacity * 2 : 64;
		auto **items = static_cast<found **>(port_alloc(capacity * sizeof(found *)));
		if (!items)
			return ERR_OUT_OF_MEMORY;
		if (list->count)
			memcpy(items, list->items, list->count * sizeof(found *));
		port_free(list->items);
		list->items = items;
		list->capacity = capacity;
	}
	list->items[list->count++] = f;
	return 0;
}

void skipped(const char *file, const char *problem)
{
	char buffer[200];
	core_print(CORE_ERR, "entries: %s: skipped: %s\n", shown(file, buffer, sizeof(buffer)), problem);
}

}

uint64_t core_file_read_all(host_file *file, void *buffer, uint64_t size)
{
	uint64_t done = 0;
	int64_t n = 1;
	while (done < size && (n = file_read(file, static_cast<char *>(buffer) + done, size - done)) > 0)
		done += uint64_t(n);
	return done;
}

namespace {

/* The file's bytes into buffer (CORE_ENTRY_MAX_SIZE bytes), or false with
 * *problem set (a static text or the host's message). */
bool read_entry(const char *path, char *buffer, size_t *length, const char **problem)
{
	host_file *file = file_open(path, 0);
	if (!file) {
		*problem = *core_error_message() ? core_error_message() : "cannot open it";
		return false;
	}
	uint64_t size = file_size(file);
	char *text = nullptr;
	if (size > CORE_ENTRY_MAX_SIZE) {
		*problem = "larger than 16384 bytes";
	} else {
		text = buffer;
		uint64_t done = core_file_read_all(file, text, size);
		if (done != size) {
			*problem = *core_error_message() ? core_error_message() : "cannot read all of it";
			text = nullptr;
		}
		*length = size_t(done);
	}
	file_close(file);
	return text != nullptr;
}

int take_name(const char *name, void *context)
{
	auto *list = static_cast<entry_list *>(context);
	/* Hidden files, such as the "._NAME" that some systems leave on FAT
	 * volumes, are no entries. */
	if (!core_entry_conf_name(name) || name[0] == '.')
		return 0;
	if (!name_allowed(name)) {
		skipped(name, "a name of other characters than letters, digits and + - _ . ~ ^ @");
		return 0;
	}
	/* The record and its name in one block. */
	size_t n = strlen(name) + 1;
	auto *f = static_cast<found *>(port_alloc(sizeof(found) + n));
	if (f) {
		*f = found{};
		f->file = reinterpret_cast<char *>(f + 1);
		memcpy(f->file, name, n);
	}
	if (!f || list_add(list, f)) {
		found_free(f);
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	}
	return 0;
}

/* Reads and parses one listed file; false when it is skipped. */
bool load_one(const entry_list *list, found *f)
{
	const char *problem = nullptr;
	if (core_entry_name_parse(f->file, &f->name, &problem)) {
		skipped(f->file, problem);
		return false;
	}
	size_t name_length = strlen(f->file), length = 0;
	if (name_length > MAX_NAME) {
		skipped(f->file, "a name longer than 255 bytes");
		return false;
	}
	memcpy(list->path + list->path_name, f->file, name_length + 1);
	if (!read_entry(list->path, list->buffer, &length, &problem)) {
		skipped(f->file, problem ? problem : "out of memory");
		core_error_clear();
		return false;
	}
	int result = core_entry_parse(&f->entry, list->buffer, length);
	if (result) {
		skipped(f->file, f->entry.problem);
		return false;
	}
	f->key = core_entry_key{f->name.counted && f->name.left == 0, f->entry.sort_key, f->entry.machine_id,
				f->entry.version, f->name.id, strlen(f->name.id) - 5, f->file};
	return true;
}

/* Orders the entries and drops those whose id an earlier one has. */
int order(entry_list *list)
{
	unsigned n = list->count;
	if (n < 2)
		return 0;
	auto *keys = static_cast<core_entry_key *>(port_alloc(n * sizeof(core_entry_key)));
	auto *order = static_cast<unsigned *>(port_alloc(n * sizeof(unsigned)));
	auto **sorted = static_cast<found **>(port_alloc(n * sizeof(found *)));
	auto **ids = static_cast<const char **>(port_alloc(n * sizeof(char *)));
	auto *first = static_cast<unsigned *>(port_alloc(n * sizeof(unsigned)));
	int result = keys && order && sorted && ids && first ? 0 : ERR_OUT_OF_MEMORY;
	if (!result) {
		for (unsigned i = 0; i < n; i++)
			keys[i] = list->items[i]->key;
		result = core_entries_sort(keys, n, order);
	}
	if (!result) {
		for (unsigned i = 0; i < n; i++) {
			sorted[i] = list->items[order[i]];
			ids[i] = sorted[i]->name.id;
		}
		result = core_entries_first(ids, n, first);
	}
	if (!result) {
		/* Of each id the first in the order stays. */
		unsigned kept = 0;
		for (unsigned i = 0; i < n; i++) {
			if (first[i] == i) {
				list->items[kept++] = sorted[i];
				continue;
			}
			char problem[200];
			snprintf(problem, sizeof(problem), "its id %s is %s's", ids[i], sorted[first[i]]->file);
			skipped(sorted[i]->file, problem);
		}
		list->count = kept;
	}
	/* The skipped ones go once every message has named its first. */
	if (!result)
		for (unsigned i = 0; i < n; i++)
			if (first[i] != i)
				found_free(sorted[i]);
	port_free(keys);
	port_free(order);
	port_free(sorted);
	port_free(ids);
	port_free(first);
	return result ? error_raise(result, "out of memory") : 0;
}

void publish_entries(const entry_list *list)
{
	size_t size = 0;
	for (unsigned i = 0; i < list->count; i++)
		size += strlen(list->items[i]->name.id) + 1;
	char *ids = static_cast<char *>(port_alloc(size ? size : 1));
	if (!ids) {
		debug_print(__FILE__, __LINE__, "entries", "cannot set LoaderEntries: out of memory");
		return;
	}
	size_t at = 0;
	for (unsigned i = 0; i < list->count; i++) {
		size_t n = strlen(list->items[i]->name.id) + 1;
		memcpy(ids + at, list->items[i]->name.id, n);
		at += n;
	}
	loader_var_strings("LoaderEntries", ids, size);
	port_free(ids);
}

/* Reads DIR: 0 with the usable entries in order, or an error raised
 * (ERR_FILE_NOT_FOUND when there is no such directory). */
int read_entries(const char *dir, entry_list *list)
{
	*list = entry_list{};
	size_t n = strlen(dir);
	while (n > 1 && dir[n - 1] == '/')
		n--;
	const size_t tail = sizeof(DEFAULT_DIR) - 1;
	bool standard = n >= tail && memcmp(dir + n - tail, DEFAULT_DIR, tail) == 0;
	list->dir = core_format("%.*s", int(n), dir);
	list->root = core_format("%.*s", standard ? int(n - tail) : 0, dir);
	list->buffer = static_cast<char *>(port_alloc(CORE_ENTRY_MAX_SIZE));
	list->path = static_cast<char *>(port_alloc(n + 1 + MAX_NAME + 1));
	if (!list->dir || !list->root || !list->buffer || !list->path)
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	memcpy(list->path, list->dir, n);
	list->path[n] = '/';
	list->path_name = n + 1;

	int result = port_dir_list(list->dir, take_name, list);
	if (result)
		return result;
	unsigned kept = 0;
	for (unsigned i = 0; i < list->count; i++) {
		if (load_one(list, list->items[i]))
			list->items[kept++] = list->items[i];
		else
			found_free(list->items[i]);
	}
	list->count = kept;
	result = order(list);
	if (!result)
		publish_entries(list);
	return result;
}

char *volume_path(const entry_list *list, const char *path)
{
	return core_format("%s%s%s", list->root, path[0] == '/' ? "" : "/", path);
}

int load_kernel(const entry_list *list, const found *f)
{
	char **words;
	unsigned count;
	const char *bad;
	int result = core_kernel_words(f->entry.options, &words, &count, &bad);
	if (result)
		return error_raise(result, "out of memory");
	char *kernel = volume_path(list, f->entry.linux);
	auto **argv = static_cast<char **>(port_alloc((count + 3) * sizeof(char *)));
	if (!kernel || !argv) {
		result = error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	} else {
		argv[0] = const_cast<char *>("linux");
		argv[1] = kernel;
		for (unsigned i = 0; i < count; i++)
			argv[2 + i] = words[i];
		argv[2 + count] = nullptr;
		result = core_run_words(int(count + 2), argv);
	}
	port_free(argv);
	port_free(kernel);
	port_free(words);
	return result;
}

int load_initrds(const entry_list *list, const found *f)
{
	unsigned n = f->entry.initrd_count;
	if (!n)
		return 0;
	auto **argv = static_cast<char **>(port_alloc((n + 2) * sizeof(char *)));
	if (!argv)
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	int result = 0;
	argv[0] = const_cast<char *>("initrd");
	unsigned made = 0;
	for (; made < n; made++)
		if (!(argv[1 + made] = volume_path(list, f->entry.initrds[made])))
			break;
	argv[1 + made] = nullptr;
	result = made < n ? error_raise(ERR_OUT_OF_MEMORY, "out of memory") : core_run_words(int(n + 1), argv);
	for (unsigned i = 0; i < made; i++)
		port_free(argv[1 + i]);
	port_free(argv);
	return result;
}

/* The counted boot's rename, then LoaderBootCountPath; a rename that fails
 * is said and the boot goes on uncounted. */
void count_boot(const entry_list *list, found *f)
{
	char *counted = core_entry_counted_name(f->file, &f->name);
	if (counted && port_file_rename(list->dir, f->file, counted) == 0) {
		if (renamed(f))
			port_free(f->file);
		f->file = counted;
		f->name.left--;
		f->name.done++;
		counted = nullptr;
	} else if (counted || f->name.left) {
		core_print(CORE_ERR, "entries: %s: cannot count this boot: %s\n", f->name.id,
			   *core_error_message() ? core_error_message() : "out of memory");
		core_error_clear();
	}
	port_free(counted);
	if (!f->name.counted) {
		loader_var_delete("LoaderBootCountPath");
		return;
	}
	/* DIR as the volume names it: without the root it is under. */
	char *path = core_format("%s/%s", list->dir + strlen(list->root), f->file);
	if (!path)
		return;
	for (char *p = path; *p; p++)
		if (*p == '/')
			*p = '\\';
	core_loader_string("LoaderBootCountPath", path);
	port_free(path);
}

/* Boots one entry: 0 when its kernel took over the machine, or the code of
 * the failure, which is printed with the entry's id. */
int boot_entry(const entry_list *list, found *f)
{
	core_print(CORE_OUT, "entries: booting %s\n", f->name.id);
	int result = 0;
	if (f->entry.devicetree) {
		char *tree = volume_path(list, f->entry.devicetree);
		result = tree ? core_dt_from_file(tree) : error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		port_free(tree);
	}
	if (!result)
		result = load_kernel(list, f);
	if (!result)
		result = load_initrds(list, f);
	if (!result) {
		count_boot(list, f);
		core_loader_string("LoaderEntrySelected", f->name.id);
		char *argv[] = {const_cast<char *>("boot"), nullptr};
		result = core_run_words(1, argv);
		if (!result && port_kernel_running())
			return 0;
		if (!result)
			result = error_raise(ERR_NO_KERNEL, "the kernel came back");
		/* Nothing that boots later is this entry. */
		loader_var_delete("LoaderEntrySelected");
		loader_var_delete("LoaderBootCountPath");
	}
	core_print(CORE_ERR, "entries: %s: error: %s\n", f->name.id, core_error_message());
	if (*core_error_detail_text())
		core_print(CORE_ERR, "entries: %s: %s\n", f->name.id, core_error_detail_text());
	if (f->entry.devicetree)
		port_dt_replace(nullptr, 0);
	core_error_clear();
	return result;
}

bool id_matches(const found *f, const char *wanted)
{
	size_t n = strlen(wanted), id = strlen(f->name.id);
	auto same = [](const char *a, const char *b, size_t k) {
		for (size_t i = 0; i < k; i++)
			if ((a[i] >= 'A' && a[i] <= 'Z' ? a[i] | 0x20 : a[i]) != b[i])
				return false;
		return true;
	};
	return (n == id && same(wanted, f->name.id, n)) || (n == id - 5 && same(wanted, f->name.id, n));
}

found *find(const entry_list *list, const char *wanted)
{
	for (unsigned i = 0; i < list->count; i++)
		if (id_matches(list->items[i], wanted))
			return list->items[i];
	return nullptr;
}

/* Moves f to the front, the others keeping their order. */
void first(entry_list *list, found *f)
{
	unsigned i = 0;
	while (list->items[i] != f)
		i++;
	for (; i > 0; i--)
		list->items[i] = list->items[i - 1];
	list->items[0] = f;
}

/* The entry that variable (what: "one-shot", "default") names, or null; a
 * variable that is set but names none is said. */
found *named_by(const entry_list *list, const char *variable, const char *what)
{
	char wanted[256], buffer[200];
	const char *problem = nullptr;
	int result = loader_var_read(variable, wanted, sizeof(wanted), &problem);
	if (result == ERR_FILE_NOT_FOUND)
		return nullptr;
	if (result) {
		core_print(CORE_ERR, "entries: the %s entry cannot be read: %s\n", what, problem);
		return nullptr;
	}
	found *f = find(list, wanted);
	if (!f)
		core_print(CORE_ERR, "entries: the %s entry %s is not among them\n", what,
			   shown(wanted, buffer, sizeof(buffer)));
	return f;
}

/* Boots the entries in order, the one-shot, else the default, first. */
int boot_all(entry_list *list)
{
	found *chosen = named_by(list, "LoaderEntryOneShot", "one-shot");
	/* Removed even when it could not be read: it must not stay for ever.
	 * Removing one that is not there writes nothing. */
	loader_var_delete("LoaderEntryOneShot");
	if (!chosen)
		chosen = named_by(list, "LoaderEntryDefault", "default");
	if (chosen)
		first(list, chosen);
	int result = 0;
	for (unsigned i = 0; i < list->count; i++)
		if (!(result = boot_entry(list, list->items[i])))
			return 0;
	if (!list->count)
		return error_raise(ERR_NO_KERNEL, "no boot entries in %s", list->dir);
	return error_raise(result, "none of the %u entries booted", list->count);
}

const char *state(const found *f, char *buffer, size_t size)
{
	if (!f->name.counted)
		return "good";
	if (!f->name.left)
		return "bad";
	snprintf(buffer, size, "%llu %s left", (unsigned long long)f->name.left,
		 f->name.left == 1 ? "try" : "tries");
	return buffer;
}

/* text with each control character as '?', so that a title cannot drive
 * the terminal; cut to fit. */
const char *printable(const char *text, char *buffer, size_t size)
{
	size_t at = 0;
	for (; text && text[at] && at + 1 < size; at++)
		buffer[at] = (unsigned char)text[at] < 0x20 || text[at] == 0x7f ? '?' : text[at];
	buffer[at] = '\0';
	return buffer;
}

int show(const entry_list *list)
{
	for (unsigned i = 0; i < list->count; i++) {
		const found *f = list->items[i];
		char state_text[40], title[256], version[128];
		core_print(CORE_OUT, "%u  %s  %s  %s  %s\n", i + 1, f->name.id,
			   printable(f->entry.title, title, sizeof(title)),
			   printable(f->entry.version, version, sizeof(version)),
			   state(f, state_text, sizeof(state_text)));
	}
	return 0;
}

/* An entry named by its id or by its number in the order. */
found *pick(const entry_list *list, const char *wanted)
{
	if (found *f = find(list, wanted))
		return f;
	uint64_t number = 0;
	const char *p = wanted;
	for (; *p >= '0' && *p <= '9' && number <= list->count; p++)
		number = number * 10 + uint64_t(*p - '0');
	if (p == wanted || *p || number == 0 || number > list->count)
		return nullptr;
	return list->items[number - 1];
}

int builtin(int argc, char **argv)
{
	enum { BOOT_ALL, LIST, BOOT_ONE } mode = BOOT_ALL;
	const char *wanted = nullptr;
	int at = 0;
	if (at < argc && core_streq(argv[at], "list")) {
		mode = LIST;
		at++;
	} else if (at < argc && core_streq(argv[at], "boot")) {
		mode = BOOT_ONE;
		if (++at == argc)
			return error_raise(ERR_BAD_ARGUMENT, USAGE);
		wanted = argv[at++];
	}
	if (argc - at > 1)
		return error_raise(ERR_BAD_ARGUMENT, USAGE);
	const char *dir = at < argc ? argv[at] : DEFAULT_DIR;
	entry_list list;
	int result = read_entries(dir, &list);
	if (!result) {
		if (mode == LIST) {
			result = show(&list);
		} else if (mode == BOOT_ALL) {
			result = boot_all(&list);
		} else if (found *f = pick(&list, wanted)) {
			result = boot_entry(&list, f);
			if (result)
				result = error_raise(result, "entry %s did not boot", f->name.id);
		} else {
			result = error_raise(ERR_FILE_NOT_FOUND, "no entry %s in %s", wanted, list.dir);
		}
	}
	list_free(&list);
	return result;
}

}

void core_entries_enable(const char *info)
{
	core_builtin_entries(builtin);
	core_before_boot(loader_time_exec);
	core_loader_string("LoaderInfo", info);
	uint8_t features[8];
	for (unsigned i = 0; i < 8; i++)
		features[i] = uint8_t(CORE_LOADER_FEATURES >> (8 * i));
	int result = port_var_set("LoaderFeatures", features, sizeof(features), PORT_VAR_VOLATILE);
	if (result)
		debug_print(__FILE__, __LINE__, "entries", "cannot set LoaderFeatures: error %d", result);
}

int core_entries_auto(const char *root)
{
	char *dir = core_format("%s" DEFAULT_DIR, root);
	if (!dir)
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	core_error_clear();
	entry_list list;
	int result = read_entries(dir, &list);
	if (result == ERR_FILE_NOT_FOUND && !list.count) {
		core_error_clear();
	} else {
		if (!result)
			result = boot_all(&list);
		if (result)
			core_report("entries");
	}
	list_free(&list);
	port_free(dir);
	return result;
}
