// SPDX-License-Identifier: MIT
/*
 * Edits of the device-tree copy that a host loaded for the kernel: libfdt on
 * the copy, the same on every host, once the host has confirmed that the tree
 * handed in is that copy. A host that can fail on demand does so here as a
 * firmware would: an absent node, a tree without room.
 */
#include <libfdt.h>

#include "host/core/core.h"
#include "host/firmware.h"

/* Why op may not edit tree, as a negative libfdt error, or 0. */
static int dt_refusal(void *tree, const char *op, int fault_error)
{
	if (port_fault(op))
		return -fault_error;
	if (!port_dt_loaded(tree, op))
		return -FDT_ERR_BADSTATE;
	return 0;
}

int dt_find_subnode(void *tree, int parent, const char *name)
{
	int err = dt_refusal(tree, "dt_find_subnode", FDT_ERR_NOTFOUND);
	return err ? err : fdt_subnode_offset(tree, parent, name);
}

int dt_add_subnode(void *tree, int parent, const char *name)
{
	int err = dt_refusal(tree, "dt_add_subnode", FDT_ERR_NOSPACE);
	return err ? err : fdt_add_subnode(tree, parent, name);
}

int dt_set_property(void *tree, int node, const char *name, const void *value, int length)
{
	int err = dt_refusal(tree, "dt_set_property", FDT_ERR_NOSPACE);
	if (err)
		return err;
	if (length < 0)
		return -FDT_ERR_BADVALUE;
	return fdt_setprop(tree, node, name, value, length);
}
