// SPDX-License-Identifier: MIT
/* The device tree that an entry's "devicetree" names, read from the boot
 * volume and handed to the host for the kernel's copy. */
#include "host/core/entries.h"
#include "host/core/internal.h"

namespace {

uint32_t big_endian(const void *at)
{
	auto *p = static_cast<const uint8_t *>(at);
	return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

/* A flattened tree's header that holds together: its magic, a size that is
 * the file's, a version libfdt reads, and its blocks inside it. The host's
 * libfdt checks the rest as it copies the tree. */
bool tree_header(const void *tree, uint64_t size)
{
	auto *word = static_cast<const uint8_t *>(tree);
	uint32_t magic = big_endian(word), total = big_endian(word + 4), structure = big_endian(word + 8),
		 strings = big_endian(word + 12), reserved = big_endian(word + 16), version = big_endian(word + 20),
		 strings_size = big_endian(word + 32), structure_size = big_endian(word + 36);
	return magic == 0xd00dfeed && total == size && version >= 16 && version <= 17 && reserved >= 40 &&
	       reserved < total && structure >= 40 && uint64_t(structure) + structure_size <= total &&
	       strings >= 40 && uint64_t(strings) + strings_size <= total;
}

}

/* The tree an entry names replaces the firmware's for the next copy. Only a
 * whole, well-formed tree is handed on: a kernel given a broken one may not
 * say why it does not come up. */
int core_dt_from_file(const char *path)
{
	host_file *file = file_open(path, 0);
	if (!file)
		return current_error ? current_error : error_raise(ERR_FILE_NOT_FOUND, "cannot open %s", path);
	uint64_t size = file_size(file);
	int result = 0;
	void *tree = nullptr;
	if (size < 40 || size > INT32_MAX) {
		result = error_raise(ERR_BAD_IMAGE, "%s is not a device tree", path);
	} else if (!(tree = port_alloc(size_t(size)))) {
		result = error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	} else {
		if (core_file_read_all(file, tree, size) != size)
			result = current_error ? current_error : error_raise(ERR_FILE_READ, "cannot read %s", path);
		else if (!tree_header(tree, size))
			result = error_raise(ERR_BAD_IMAGE, "%s is not a device tree", path);
		else
			result = port_dt_replace(tree, size_t(size));
	}
	port_free(tree);
	file_close(file);
	return result;
}
