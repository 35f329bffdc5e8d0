/*
 * Parent directories of the names in one newc run. The run remembers every
 * directory it has written as a tree of path components, so that each
 * directory gets exactly one entry, written before anything beneath it.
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
void dir_tree_free(dir_node *node)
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

static dir_node *dir_find(dir_node *list, const char *component, size_t length)
{
	for (; list; list = list->next)
		if (strlen(list->name) == length && !memcmp(list->name, component, length))
			return list;
	return nullptr;
}

static dir_node *dir_new(const char *component, size_t length)
{
	dir_node *node = (dir_node *)mem_zalloc(sizeof(*node));

	if (!node)
		return nullptr;
	node->name = str_ndup(component, length);
	if (!node->name) {
		mem_free(node);
		return nullptr;
	}
	return node;
}

/*
 * Without a destination only the byte count is computed; the sizing pass and
 * the writing pass build the same tree from the same names, so both take the
 * same decisions.
 */
int archive_add_parents(const char *name, dir_node **head, char *destination, uint64_t *count)
{
	dir_node **level = head;
	const char *scan = name;

	*count = 0;
	for (;;) {
		const char *component, *end;
		dir_node *node;

		while (*scan == '/')
			scan++;
		component = scan;
		end = strchr(component, '/');
		/* The last component is the entry itself, never a directory. */
		if (!end)
			return 0;

		node = dir_find(*level, component, end - component);
		if (!node) {
			size_t prefix = end - name;

			node = dir_new(component, end - component);
			if (!node)
				return current_error;
			if (destination) {
				debug_print(INITRD_SOURCE, __LINE__, INITRD_DEBUG,
					    "Creating directory %s, %s\n", name, end);
				destination = newc_write_header(destination, name, prefix,
								NEWC_MODE_DIR, 0);
			}
			if (!size_add(count, newc_entry_size(prefix))) {
				dir_tree_free(node);
				return error_raise(ERR_OUT_OF_RANGE, "overflow is detected");
			}
			node->next = *level;
			*level = node;
		}
		level = &node->child;
		scan = end;
	}
}
