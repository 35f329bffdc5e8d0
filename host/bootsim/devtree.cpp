// SPDX-License-Identifier: MIT
/*
 * The firmware's device tree, the tree installed for the kernel, and the one
 * writable copy that the boot loader prepares. The copy has a fixed size: a
 * property that does not fit fails as it does on a machine.
 */
#include <fcntl.h>
#include <libfdt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/bootsim/sim.h"

using namespace bootsim;
using namespace bootsim::sim;

namespace {

#define TRY(expr)                  \
	do {                       \
		if ((expr) < 0)    \
			return false; \
	} while (0)

/* Root with 64-bit cells and one memory node covering the arena. */
bool builtin_tree(std::vector<uint8_t> &out)
{
	uint64_t base = reinterpret_cast<uint64_t>(m().ram);
	char memory_node[40];
	snprintf(memory_node, sizeof(memory_node), "memory@%llx", (unsigned long long)base);
	fdt64_t reg[2] = {cpu_to_fdt64(base), cpu_to_fdt64(m().ram_size)};

	std::vector<uint8_t> buf(4096);
	void *fdt = buf.data();
	TRY(fdt_create(fdt, int(buf.size())));
	TRY(fdt_finish_reservemap(fdt));
	TRY(fdt_begin_node(fdt, ""));
	TRY(fdt_property_u32(fdt, "#address-cells", 2));
	TRY(fdt_property_u32(fdt, "#size-cells", 2));
	TRY(fdt_property_string(fdt, "compatible", "bootsim,arm64"));
	TRY(fdt_property_string(fdt, "model", "bootsim arm64 UEFI machine"));
	TRY(fdt_begin_node(fdt, memory_node));
	TRY(fdt_property_string(fdt, "device_type", "memory"));
	TRY(fdt_property(fdt, "reg", reg, sizeof(reg)));
	TRY(fdt_end_node(fdt));
	TRY(fdt_end_node(fdt));
	TRY(fdt_finish(fdt));
	buf.resize(fdt_totalsize(fdt));
	out = std::move(buf);
	return true;
}

/* What a machine described by ACPI gets in place of a firmware tree: the
 * root with its cells, as the firmware host builds it. */
bool empty_tree(std::vector<uint8_t> &out)
{
	std::vector<uint8_t> buf(256);
	void *fdt = buf.data();
	TRY(fdt_create_empty_tree(fdt, int(buf.size())));
	/* Each property goes in first: the cells read in their usual order. */
	TRY(fdt_setprop_u32(fdt, 0, "#size-cells", 2));
	TRY(fdt_setprop_u32(fdt, 0, "#address-cells", 2));
	TRY(fdt_pack(fdt));
	buf.resize(fdt_totalsize(fdt));
	out = std::move(buf);
	return true;
}

/* A FIFO or a device is refused on its stat, without waiting on it or
 * acting on it; one put there before the open is caught by fstat. */
bool read_regular(const std::string &path, std::vector<uint8_t> &out, std::string *error)
{
	struct stat st;
	if (stat(path.c_str(), &st) < 0) {
		*error = "cannot open device tree " + path + ": " + strerror(errno);
		return false;
	}
	int fd = S_ISREG(st.st_mode) ? open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK) : -1;
	if (S_ISREG(st.st_mode) && fd < 0) {
		*error = "cannot open device tree " + path + ": " + strerror(errno);
		return false;
	}
	if (fd < 0 || fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) < 0) {
		if (fd >= 0)
			close(fd);
		*error = "device tree " + path + " is not a regular file";
		return false;
	}
	std::vector<uint8_t> bytes;
	uint8_t chunk[65536];
	ssize_t n;
	while ((n = read(fd, chunk, sizeof(chunk))) != 0) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 || bytes.size() + size_t(n) > INT32_MAX) {
			*error = n < 0 ? "cannot read device tree " + path + ": " + strerror(errno)
				       : "device tree " + path + " is too large";
			close(fd);
			return false;
		}
		bytes.insert(bytes.end(), chunk, chunk + n);
	}
	close(fd);
	out = std::move(bytes);
	return true;
}

bool tree_from_file(const std::string &path, std::vector<uint8_t> &out, std::string *error)
{
	std::vector<uint8_t> bytes;
	if (!read_regular(path, bytes, error))
		return false;
	int rc = bytes.size() < sizeof(fdt_header) ? -FDT_ERR_TRUNCATED : fdt_check_full(bytes.data(), bytes.size());
	if (rc < 0) {
		*error = path + " is not a valid device tree: " + fdt_strerror(rc);
		return false;
	}
	bytes.resize(fdt_totalsize(bytes.data()));
	out = std::move(bytes);
	return true;
}


}

namespace bootsim::sim {

bool tree_start(const std::string &fdt_path, std::string *error)
{
	if (fdt_path == "none") {
		m().firmware_tree.clear();
		m().installed_tree.clear();
		tree_publish();
		return true;
	}
	bool ok = fdt_path.empty() ? builtin_tree(m().firmware_tree)
				   : tree_from_file(fdt_path, m().firmware_tree, error);
	if (!ok && fdt_path.empty())
		*error = "cannot build the built-in device tree";
	if (!ok)
		return false;
	m().installed_tree = m().firmware_tree;
	tree_publish();
	return true;
}

void tree_stop()
{
	m().firmware_tree.clear();
	m().installed_tree.clear();
	m().pending_tree.reset();
	m().pending_tree_size = 0;
}

}

void *dt_load_copy(uint32_t extra_bytes)
{
	if (fault_hit("dt_load_copy"))
		return out_of_memory();
	/* Always from the firmware's own tree: one an earlier boot attempt
	 * installed still names that attempt's initrd, whose pages may have
	 * been given back since, and each copy would grow it again. */
	std::vector<uint8_t> empty;
	if (m().firmware_tree.empty() && !empty_tree(empty)) {
		error_raise(ERR_BAD_IMAGE, "cannot build an empty device tree");
		return nullptr;
	}
	/* An entry's own tree, when it named one, stands for the firmware's. */
	const uint8_t *firmware = !m().entry_tree.empty() ? m().entry_tree.data()
				  : m().firmware_tree.empty() ? empty.data() : m().firmware_tree.data();
	uint64_t size = uint64_t(fdt_totalsize(firmware)) + extra_bytes;
	if (size > INT32_MAX)
		return out_of_memory();
	/* A copy still pending from an earlier attempt is replaced. */
	auto copy = std::make_unique<uint8_t[]>(size);
	int rc = fdt_open_into(firmware, copy.get(), int(size));
	if (rc < 0) {
		error_raise(ERR_BAD_IMAGE, "cannot copy the device tree: %s", fdt_strerror(rc));
		return nullptr;
	}
	m().pending_tree = std::move(copy);
	m().pending_tree_size = uint32_t(size);
	return m().pending_tree.get();
}

bool port_dt_loaded(void *tree, const char *op)
{
	if (tree && tree == m().pending_tree.get())
		return true;
	host_error("%s(%p): not the loaded device-tree copy", op, tree);
	return false;
}

int dt_install(void)
{
	if (fault_hit("dt_install"))
		return error_raise(ERR_IO, "failed to install the device tree");
	if (!m().pending_tree)
		return error_raise(ERR_BAD_ARGUMENT, "no device tree loaded");
	const uint8_t *copy = m().pending_tree.get();
	int rc = fdt_check_full(copy, m().pending_tree_size);
	if (rc < 0) {
		host_error("dt_install: the copy is no valid device tree: %s", fdt_strerror(rc));
		return error_raise(ERR_BAD_IMAGE, "invalid device tree");
	}
	m().installed_tree.assign(copy, copy + m().pending_tree_size);
	m().pending_tree.reset();
	m().pending_tree_size = 0;
	tree_publish();
	return 0;
}

void dt_discard(void)
{
	m().pending_tree.reset();
	m().pending_tree_size = 0;
}
