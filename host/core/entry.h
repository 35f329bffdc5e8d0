// SPDX-License-Identifier: MIT
/*
 * One Type #1 boot entry: its file name's id and boot counters, the keys of
 * its text, and the order of entries. Pure functions on memory from
 * port_alloc, shared by the entries command and the fuzz target.
 */
#ifndef HOST_CORE_ENTRY_H
#define HOST_CORE_ENTRY_H

#include <stddef.h>
#include <stdint.h>

#include "host/core/core.h"

/* An entry file holds at most this many bytes. */
#define CORE_ENTRY_MAX_SIZE 16384u

/* A file name's meaning: NAME.conf, or NAME+LEFT[-DONE].conf with counting. */
struct core_entry_name {
	char *id;		/* NAME.conf in lower case, from port_alloc */
	bool counted;
	uint64_t left, done;
	unsigned left_digits, done_digits;	/* done_digits 0: no DONE in the name */
	size_t stem_length;	/* the bytes before the counter's '+' */
};

/* Whether file ends in ".conf", in any case. */
bool core_entry_conf_name(const char *file);

/* 0 and the name's meaning, or ERR_BAD_ARGUMENT with *problem a static text
 * ("not a .conf file", "boot counter out of range"); ERR_OUT_OF_MEMORY. */
int core_entry_name_parse(const char *file, core_entry_name *name, const char **problem);
void core_entry_name_free(core_entry_name *name);

/* The file name a boot of this entry renames it to: LEFT-1 and DONE+1, each
 * of its width (DONE stays at its largest), from port_alloc; null when LEFT
 * is 0 or no memory is left. */
char *core_entry_counted_name(const char *file, const core_entry_name *name);

struct core_entry {
	char *text;			/* the file's bytes; the values, options and initrds are in its block */
	const char *title, *version, *machine_id, *sort_key, *linux, *devicetree, *architecture;
	char *options;			/* the options lines joined by spaces; "" when none */
	const char **initrds;
	unsigned initrd_count;
	char problem[160];		/* why the entry cannot boot; "" when it can */
};

/* Parses an entry's text. 0 with the keys set (paths as written), or
 * ERR_BAD_IMAGE with e->problem saying why the entry is skipped: not UTF-8,
 * a NUL byte, a key this loader does not support, another architecture, a
 * path outside the volume, no linux key. ERR_OUT_OF_MEMORY. Free with
 * core_entry_free in every case. */
int core_entry_parse(core_entry *e, const char *text, size_t length);
void core_entry_free(core_entry *e);

/* The UAPI version comparison: <0, 0 or >0 as a is older, the same, newer. */
int core_version_compare(const char *a, const char *b);
/* The same on strings of known lengths. */
int core_version_compare_n(const char *a, size_t a_length, const char *b, size_t b_length);

/* What the order needs of an entry. */
struct core_entry_key {
	bool bad;		/* counted with no tries left */
	const char *sort_key, *machine_id, *version;	/* null: not set */
	const char *id;		/* without .conf */
	size_t id_length;
	const char *file;
};

/* <0 when a boots before b: bad ones last; with sort-key on both, sort-key
 * and machine-id increasing and version decreasing; one with a sort-key
 * before one without; then the id by decreasing version, then the file. */
int core_entry_order(const core_entry_key *a, const core_entry_key *b);

/* Sorts n entries into the order of core_entry_order: order[i] is the index
 * of the i-th entry. In time that grows as n log n with few and cheap
 * comparisons: the sort-keys and machine-ids ranked once through a hash
 * table, the strings the comparisons read copied together. 0, or
 * ERR_OUT_OF_MEMORY. */
int core_entries_sort(const core_entry_key *keys, unsigned n, unsigned *order);

/* For ids in order, first[i] is the index of the first with ids[i]'s id (i
 * itself for the first). In linear time. 0, or ERR_OUT_OF_MEMORY. */
int core_entries_first(const char *const *ids, unsigned n, unsigned *first);

/* Splits options as the kernel reads its command line: at white space
 * outside double quotes; a parameter's opening quote, or its value's, goes
 * with the closing one, as the kernel drops them. *words (words[count] is
 * null) is one block from port_alloc. 0; ERR_OUT_OF_MEMORY; ERR_BAD_ARGUMENT
 * with *bad at the word's start when a word would reach the kernel other
 * than as written once "linux" quotes it: a quote, a backslash or an
 * apostrophe left in it, or white space other than a space. */
int core_kernel_words(const char *options, char ***words, unsigned *count, const char **bad);

#endif
