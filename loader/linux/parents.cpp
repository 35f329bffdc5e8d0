// SPDX-License-Identifier: MIT
/*
 * Parent directories of the names in one newc run. The run remembers every
 * directory it has written as a tree of path components, so that each
 * directory gets exactly one entry, written before anything beneath it; an
 * index by parent and component finds a directory, or finds it new, at the
 * same cost however many the run holds.
 */
#include "loader/linux/initrd.h"

/*
 * A name can be as deep as the argument is long, so the walk takes constant
 * stack and allocates nothing: a node with children first moves its first
 * child into the chain being walked, just in front of itself, keeping the
 * rest of its children; a node without children is released. A node moved
 * into the chain stays there until it is released, so each node moves at
 * most once.
 */
static void dir_tree_free(dir_node *node)
{
	while (node) {
		dir_node *child = node->child, *next;

		if (child) {
			node->child = child->next;
			child->next = node;
			node = child;
			continue;
		}
		next = node->next;
		mem_free(node->name);
		mem_free(node);
		node = next;
	}
}

/* FNV-1a over the component, seeded with the parent. */
static uint64_t dir_hash(const dir_node *parent, const char *component, size_t length)
{
	uint64_t hash = 14695981039346656037ULL ^ (uint64_t)(uintptr_t)parent;

	for (size_t i = 0; i < length; i++) {
		hash ^= (uint8_t)component[i];
		hash *= 1099511628211ULL;
	}
	return hash ^ (hash >> 32);
}

static dir_node *dir_find(const dir_run *run, const dir_node *parent, const char *component,
			  size_t length, uint64_t hash)
{
	uint64_t mask = run->slots - 1;

	if (!run->slots)
		return nullptr;
	for (uint64_t i = hash & mask; run->index[i]; i = (i + 1) & mask) {
		dir_node *node = run->index[i];

		if (node->hash == hash && node->parent == parent && node->length == length &&
		    !memcmp(node->name, component, length))
			return node;
	}
	return nullptr;
}

static void dir_index_put(dir_node **index, uint64_t slots, dir_node *node)
{
	uint64_t i = node->hash & (slots - 1);

	while (index[i])
		i = (i + 1) & (slots - 1);
	index[i] = node;
}

/* Room for one more directory, the index kept at most half full. */
static int dir_index_reserve(dir_run *run)
{
	uint64_t slots = run->slots ? 2 * run->slots : 64;
	dir_node **index;

	if (2 * (run->count + 1) <= run->slots)
		return 0;
	index = (dir_node **)mem_calloc(slots, sizeof(*index));
	if (!index)
		return host_error_or(ERR_OUT_OF_MEMORY, "out of memory");
	for (uint64_t i = 0; i < run->slots; i++)
		if (run->index[i])
			dir_index_put(index, slots, run->index[i]);
	mem_free(run->index);
	run->index = index;
	run->slots = slots;
	return 0;
}

void dir_run_free(dir_run *run)
{
	dir_tree_free(run->head);
	mem_free(run->index);
	*run = {};
}

/* A node for one component, not linked anywhere yet. */
static int dir_new(const char *component, size_t length, dir_node **created)
{
	dir_node *node = (dir_node *)mem_zalloc(sizeof(*node));

	if (!node)
		return host_error_or(ERR_OUT_OF_MEMORY, "out of memory");
	node->name = str_ndup(component, length);
	if (!node->name) {
		mem_free(node);
		return host_error_or(ERR_OUT_OF_MEMORY, "out of memory");
	}
	node->length = length;
	*created = node;
	return 0;
}

/*
 * Without a destination only the byte count is computed; the sizing pass and
 * the writing pass build the same tree from the same names, so both take the
 * same decisions.
 */
int archive_add_parents(const char *name, dir_run *run, char *destination, uint64_t *count)
{
	dir_node *parent = nullptr;
	const char *scan = name;

	*count = 0;
	for (;;) {
		const char *component, *end;
		dir_node *node;
		uint64_t hash;
		int err;

		while (*scan == '/')
			scan++;
		component = scan;
		end = strchr(component, '/');
		/* The last component is the entry itself, never a directory. */
		if (!end)
			return 0;

		hash = dir_hash(parent, component, end - component);
		node = dir_find(run, parent, component, end - component, hash);
		if (!node) {
			size_t prefix = end - name;
			dir_node **level = parent ? &parent->child : &run->head;

			err = dir_index_reserve(run);
			if (err)
				return err;
			err = dir_new(component, end - component, &node);
			if (err)
				return err;
			if (destination) {
				initrd_debug("Creating directory %s, %s\n", name, end);
				destination = newc_write_header(destination, name, prefix,
								NEWC_MODE_DIR, 0);
			}
			err = size_add(count, newc_entry_size(prefix));
			if (err) {
				dir_tree_free(node);
				return err;
			}
			node->parent = parent;
			node->hash = hash;
			node->next = *level;
			*level = node;
			dir_index_put(run->index, run->slots, node);
			run->count++;
		}
		parent = node;
		scan = end;
	}
}
