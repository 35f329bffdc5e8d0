/*
 * Edits of the device-tree copy that a host loaded for the kernel: libfdt on
 * the copy, the same on every host, once the host has confirmed that the tree
 * handed in is that copy. A host that can fail on demand does so here as a
 * firmware would: an absent node, a tree without room.
 */
#include <libfdt.h>

#include "host/core/core.h"
#include "host/firmware.h"

int dt_find_subnode(void *tree, int parent, const char *name)
{
	if (core_fault("dt_find_subnode"))
		return -FDT_ERR_NOTFOUND;
	if (!core_dt_loaded(tree, "dt_find_subnode"))
		return -FDT_ERR_BADSTATE;
	return fdt_subnode_offset(tree, parent, name);
}

int dt_add_subnode(void *tree, int parent, const char *name)
{
	if (core_fault("dt_add_subnode"))
		return -FDT_ERR_NOSPACE;
	if (!core_dt_loaded(tree, "dt_add_subnode"))
		return -FDT_ERR_BADSTATE;
	return fdt_add_subnode(tree, parent, name);
}

int dt_set_property(void *tree, int node, const char *name, const void *value, int length)
{
	if (core_fault("dt_set_property"))
		return -FDT_ERR_NOSPACE;
	if (!core_dt_loaded(tree, "dt_set_property"))
		return -FDT_ERR_BADSTATE;
	if (length < 0)
		return -FDT_ERR_BADVALUE;
	return fdt_setprop(tree, node, name, value, length);
}
