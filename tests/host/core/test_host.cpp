// SPDX-License-Identifier: MIT
#include "tests/host/core/test_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace core_test {

// The state is a function-local static, built on the first call and handed out by reference, so a
// test and the port functions below read and change the same object. SetUp assigns over it in
// place, which keeps such references valid.
host_state &host()
{
	static host_state state;
	return state;
}

void core::SetUp()
{
	// The reset comes first: blocks the core gives back here must still be in the old live set, or
	// port_free would count them as bad frees.
	core_reset();
	host() = host_state{};
}

void core::TearDown()
{
	// Injected allocation failures end here, so that the reset and the leak check run on an
	// allocator that works.
	host().alloc_fail_from = 0;
	core_reset();
	EXPECT_TRUE(host().live.empty()) << host().live.size() << " core blocks not given back";
	EXPECT_EQ(host().bad_frees, 0u);
}

int core::line(const std::string &text, const char *where)
{
	return core_run_line(text.data(), text.size(), where);
}

}

using core_test::host;

void port_output(core_stream stream, const char *text, size_t length)
{
	std::string s(text, length);
	if (stream == CORE_OUT)
		host().out += s;
	else if (stream == CORE_ERR)
		host().err += s;
	else
		host().debug.push_back(s);
}

void *port_alloc(size_t size)
{
	// Refused requests count too. With alloc_fail_from at 3, requests 1 and 2 succeed and the
	// third and all later ones return null.
	uint64_t n = ++host().allocs;
	if (host().alloc_fail_from && n >= host().alloc_fail_from)
		return nullptr;
	// malloc(0) may return null, which the core could not tell from a failure, so an empty request
	// gets one byte.
	void *block = malloc(size ? size : 1);
	host().live.insert(block);
	return block;
}

void port_free(void *block)
{
	if (!block)
		return;
	// A block that is unknown or already given back is counted for TearDown and kept from free(),
	// which could bring down the whole test run.
	if (!host().live.erase(block)) {
		host().bad_frees++;
		return;
	}
	free(block);
}

const char *port_fault(const char *op)
{
	// The count rises on every call, whether or not a failure is set. With fail["file_read"] at 2
	// only the second read gets the non-null answer that means failure.
	uint64_t n = ++host().calls[op];
	auto it = host().fail.find(op);
	return it != host().fail.end() && it->second == n ? "" : nullptr;
}

void port_misuse(const char *text)
{
	host().misuse.push_back(text);
}

int port_boot_run(boot_hook_fn hook)
{
	host().boots++;
	return hook();
}

uint64_t port_ticks(uint64_t *frequency)
{
	*frequency = host().frequency;
	// The caller gets the time before the step: with a step of 1000 the readings are 0, 1000,
	// 2000.
	uint64_t now = host().ticks;
	host().ticks += host().tick_step;
	return now;
}

/* The files, the listings, the renames and the variables of the entries,
 * all in host_state; each operation can fail through port_fault. */
struct host_file {
	std::string data;
	uint64_t position;
};

host_file *file_open(const char *name, uint32_t)
{
	auto at = host().files.find(name);
	if (port_fault("file_open") || at == host().files.end()) {
		error_raise(ERR_FILE_NOT_FOUND, "file '%s' not found", name);
		return nullptr;
	}
	host().open_files++;
	// The handle owns a copy of the bytes, so a rename or removal while it is open does not
	// disturb it.
	return new host_file{at->second, 0};
}

uint64_t file_size(const host_file *file)
{
	return file->data.size();
}

int64_t file_read(host_file *file, void *buffer, uint64_t length)
{
	if (port_fault("file_read"))
		return error_raise(ERR_FILE_READ, "read error"), -1;
	uint64_t n = std::min<uint64_t>(length, file->data.size() - file->position);
	memcpy(buffer, file->data.data() + file->position, n);
	file->position += n;
	return int64_t(n);
}

int64_t file_seek(host_file *file, uint64_t position)
{
	file->position = position;
	return int64_t(position);
}

void file_close(host_file *file)
{
	host().open_files--;
	delete file;
}

int port_dir_list(const char *dir, port_dir_fn each, void *context)
{
	// Only direct children match: for "/a", "/a/b" is listed and "/a/b/c" is not. The names are
	// collected first so that the callback may rename files without upsetting the walk over the
	// map.
	std::string prefix = std::string(dir) + "/";
	std::vector<std::string> names;
	for (const auto &[path, data] : host().files)
		if (path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos)
			names.push_back(path.substr(prefix.size()));
	if (port_fault("port_dir_list"))
		return error_raise(ERR_IO, "cannot list %s", dir);
	if (names.empty() && !host().dirs.count(dir))
		return error_raise(ERR_FILE_NOT_FOUND, "no directory %s", dir);
	for (const auto &name : names)
		if (int result = each(name.c_str(), context))
			return result;
	return 0;
}

int port_file_rename(const char *dir, const char *from, const char *to)
{
	std::string old_path = std::string(dir) + "/" + from, new_path = std::string(dir) + "/" + to;
	auto at = host().files.find(old_path);
	if (port_fault("port_file_rename") || at == host().files.end() || host().files.count(new_path))
		return error_raise(ERR_IO, "cannot rename %s", old_path.c_str());
	// Inserting into a std::map leaves its iterators valid, so the old entry can still be read
	// through at.
	host().files[new_path] = at->second;
	host().files.erase(old_path);
	host().renames.push_back(std::string(dir) + " " + from + " " + to);
	return 0;
}

int port_var_get(const char *name, void *data, size_t *size)
{
	auto at = host().variables.find(name);
	if (port_fault("port_var_get"))
		return ERR_IO;
	if (at == host().variables.end())
		return ERR_FILE_NOT_FOUND;
	// A buffer that is too small receives no data, only the size it would need.
	if (at->second.first.size() > *size) {
		*size = at->second.first.size();
		return ERR_OUT_OF_RANGE;
	}
	memcpy(data, at->second.first.data(), at->second.first.size());
	*size = at->second.first.size();
	return 0;
}

int port_var_set(const char *name, const void *data, size_t size, uint32_t flags)
{
	if (port_fault("port_var_set"))
		return ERR_IO;
	// Setting a variable to no bytes removes it, as UEFI does.
	if (!size)
		host().variables.erase(name);
	else
		host().variables[name] = {std::string(static_cast<const char *>(data), size), flags};
	return 0;
}

int port_dt_replace(const void *tree, size_t size)
{
	host().tree = tree ? std::string(static_cast<const char *>(tree), size) : "";
	return 0;
}

bool port_kernel_running(void)
{
	return host().kernel_takes_over;
}
