// SPDX-License-Identifier: MIT
/*
 * The boot volume as the entries see it, on the host's directories: listings
 * and renames, the loader variables in the firmware's store (non-volatile
 * ones in the --nvram file), an entry's device tree, and whether the
 * simulated kernel took over.
 */
#include <dirent.h>
#include <fcntl.h>
#include <libfdt.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/bootsim/sim.h"
#include "host/core/entries.h"

using namespace bootsim;
using namespace bootsim::sim;

namespace {

// Accepts 1 to 255 bytes of printable ASCII without a space. The store's file has lines of NAME, a
// space and HEX, so a space or newline inside a name would break the line when it is read back.
bool valid_name(const std::string &name)
{
	return !name.empty() && name.size() < 256 &&
	       std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// Rewrites the whole file from the variables in memory: a value of bytes 01 af becomes "NAME
// 01af". The text goes to a second file that then takes the real name, so a failed write leaves
// the old contents in place. Without a configured path there is nothing to keep, which counts as
// success.
bool nvram_save()
{
	const std::string &path = m().config.nvram_path;
	if (path.empty())
		return true;
	std::string text;
	static const char digits[] = "0123456789abcdef";
	for (const auto &[name, variable] : m().variables) {
		if (variable.flags != PORT_VAR_NON_VOLATILE)
			continue;
		text += name + " ";
		for (uint8_t byte : variable.data)
			text += std::string{digits[byte >> 4], digits[byte & 15]};
		text += "\n";
	}
	std::string fresh = path + ".new";
	// O_TRUNC drops what an interrupted save left under this name, and O_NOFOLLOW makes the open
	// fail if the name is a symbolic link.
	int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
	if (fd < 0)
		return false;
	bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
	// The data must reach the disk before the rename makes it the current file. fsync and close
	// stand left of && so that both run even after a short write.
	ok = fsync(fd) == 0 && ok;
	ok = close(fd) == 0 && ok;
	if (ok && rename(fresh.c_str(), path.c_str()) == 0)
		return true;
	unlink(fresh.c_str());
	return false;
}

/* The strings of a UTF-16LE value, each NUL-terminated; false when it is
 * not such a value. */
bool strings_of(const std::vector<uint8_t> &data, std::string *out)
{
	// At least one unit, whole units only, and the last one NUL.
	if (data.size() < 2 || data.size() % 2 || data[data.size() - 2] || data[data.size() - 1])
		return false;
	std::string text;
	for (size_t i = 0; i + 1 < data.size(); i += 2) {
		uint32_t unit = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8;
		if (unit == 0) {
			// A NUL ends one string and shows as a space: 61 00 00 00 62 00 00 00 gives "a b ",
			// and the pop_back below removes the space of the final NUL.
			text += ' ';
			continue;
		}
		if (unit < 0x20 || unit >= 0x7f)
			return false;
		text += char(unit);
	}
	text.pop_back();
	*out = text;
	return true;
}

}

int port_dir_list(const char *dir, port_dir_fn each, void *context)
{
	DIR *d = opendir(dir);
	if (!d) {
		// A missing directory has a code of its own, because core_entries_auto takes it to mean
		// that there are no entries, not a failure.
		if (errno == ENOENT || errno == ENOTDIR)
			return error_raise(ERR_FILE_NOT_FOUND, "no directory %s", dir);
		return error_raise(ERR_IO, "cannot list %s: %s", dir, strerror(errno));
	}
	/* All names first: the entries rename files of this directory. */
	std::vector<std::string> names;
	while (struct dirent *e = readdir(d)) {
		/* The type readdir gives, where it gives one. A link is no
		 * entry: a boot volume holds only files and directories. */
		struct stat st;
		bool regular = e->d_type == DT_REG ||
			       (e->d_type == DT_UNKNOWN &&
				fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode));
		if (regular)
			names.emplace_back(e->d_name);
	}
	closedir(d);
	// The first non-zero result of the callback ends the listing and is passed on unchanged.
	for (const auto &name : names)
		if (int result = each(name.c_str(), context))
			return result;
	return 0;
}

int port_file_rename(const char *dir, const char *from, const char *to)
{
	std::string old_path = std::string(dir) + "/" + from, new_path = std::string(dir) + "/" + to;
	// RENAME_NOREPLACE makes the rename fail when the new name exists, so that counting a boot
	// cannot overwrite another entry's file.
	if (renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) == 0)
		return 0;
	int cause = errno;
	return error_raise(cause == ENOENT ? ERR_FILE_NOT_FOUND : ERR_IO, "cannot rename %s to %s: %s",
			   old_path.c_str(), to, strerror(cause));
}

// On entry *size is the room in data, on return the value's length. A value that does not fit
// copies nothing but still reports its length, so the caller can tell how much room it needs.
int port_var_get(const char *name, void *data, size_t *size)
{
	auto at = m().variables.find(name);
	if (at == m().variables.end())
		return ERR_FILE_NOT_FOUND;
	const std::vector<uint8_t> &value = at->second.data;
	if (value.size() > *size) {
		*size = value.size();
		return ERR_OUT_OF_RANGE;
	}
	memcpy(data, value.data(), value.size());
	*size = value.size();
	return 0;
}

// Sets a variable, or deletes it when size is 0; data may then be null.
int port_var_set(const char *name, const void *data, size_t size, uint32_t flags)
{
	if (!valid_name(name) || (size && !data) || flags > PORT_VAR_NON_VOLATILE) {
		host_error("port_var_set(%s): a bad request", name ? name : "null");
		return ERR_IO;
	}
	auto at = m().variables.find(name);
	// Worked out before the change, since erase invalidates at. The file needs rewriting if the
	// old or the new value is non-volatile: a volatile value replacing a non-volatile one must
	// vanish from it. Deleting an absent variable writes nothing.
	bool lasting = (at != m().variables.end() && at->second.flags == PORT_VAR_NON_VOLATILE) ||
		       (size && flags == PORT_VAR_NON_VOLATILE);
	if (!size) {
		if (at != m().variables.end())
			m().variables.erase(at);
	} else {
		auto *bytes = static_cast<const uint8_t *>(data);
		m().variables[name] = loader_variable{std::vector<uint8_t>(bytes, bytes + size), flags};
	}
	return lasting && !nvram_save() ? ERR_IO : 0;
}

int port_dt_replace(const void *tree, size_t size)
{
	if (!tree) {
		m().entry_tree.clear();
		return 0;
	}
	auto *bytes = static_cast<const uint8_t *>(tree);
	// The bytes are copied, as core_dt_from_file frees its buffer right after this call.
	m().entry_tree.assign(bytes, bytes + size);
	return 0;
}

bool port_kernel_running(void)
{
	return kernel_running();
}

namespace bootsim {

std::string loader_variables_text()
{
	std::string text;
	for (const auto &[name, variable] : m().variables) {
		text += name + (variable.flags == PORT_VAR_NON_VOLATILE ? " non-volatile " : " volatile ");
		std::string strings;
		// Read as a little-endian integer, so the bytes 05 00 00 00 00 00 00 00 print as
		// 0x0000000000000005.
		if (name == "LoaderFeatures" && variable.data.size() == 8) {
			uint64_t value = 0;
			for (size_t i = 0; i < 8; i++)
				value |= uint64_t(variable.data[i]) << (8 * i);
			char hex[24];
			snprintf(hex, sizeof(hex), "0x%016llx", (unsigned long long)value);
			text += hex;
		} else if (strings_of(variable.data, &strings)) {
			text += strings;
		} else {
			text += "hex:";
			for (uint8_t byte : variable.data) {
				char hex[4];
				snprintf(hex, sizeof(hex), "%02x", byte);
				text += hex;
			}
		}
		text += "\n";
	}
	return text;
}

// Fills the variables from the file that nvram_save writes; a file that does not exist yet is an
// empty store. A malformed line stops the load with its number in *error, and the lines before it
// stay set.
bool nvram_load(std::string *error)
{
	const std::string &path = m().config.nvram_path;
	if (path.empty())
		return true;
	struct stat st;
	if (stat(path.c_str(), &st) < 0 && errno == ENOENT)
		return true;
	std::ifstream in;
	if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
		in.open(path, std::ios::binary);
	if (!in.is_open()) {
		*error = "cannot read " + path + ": " + strerror(S_ISREG(st.st_mode) || errno ? errno : EISDIR);
		return false;
	}
	std::string line;
	unsigned number = 0;
	while (std::getline(in, line)) {
		number++;
		size_t space = line.find(' ');
		std::string name = line.substr(0, space), hex = space == std::string::npos ? "" : line.substr(space + 1);
		// With only whole pairs of hex digits let through, the stoul below cannot throw.
		bool ok = space != std::string::npos && valid_name(name) && !hex.empty() && hex.size() % 2 == 0 &&
			  hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
		if (!ok) {
			*error = path + ":" + std::to_string(number) + ": not a line NAME HEX";
			return false;
		}
		std::vector<uint8_t> data;
		for (size_t i = 0; i < hex.size(); i += 2)
			data.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
		m().variables[name] = loader_variable{data, PORT_VAR_NON_VOLATILE};
	}
	// getline ends the loop at the end of the file and on a read error alike; bad() tells the
	// error apart.
	if (in.bad()) {
		*error = "cannot read " + path;
		return false;
	}
	return true;
}

}
