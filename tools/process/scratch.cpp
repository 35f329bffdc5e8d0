// SPDX-License-Identifier: MIT
#include "tools/process/scratch.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace process {

scratch_dir::scratch_dir(const std::string &parent, const std::string &prefix)
{
	std::string base = parent;
	// "/tmp//" becomes "/tmp"; stopping at one character leaves "/" as it is and keeps back() off
	// an empty string.
	while (base.size() > 1 && base.back() == '/')
		base.pop_back();
	std::string pattern = base + "/" + prefix + "-XXXXXX";
	// mkdtemp replaces the X's in place, so it gets a writable, NUL-terminated copy; pattern stays
	// intact for the error message.
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	if (!mkdtemp(buffer.data()))
		throw std::runtime_error("mkdtemp " + pattern + ": " + strerror(errno));
	path_ = buffer.data();
}

scratch_dir::~scratch_dir()
{
	// With an error_code, a failed removal is dropped instead of thrown out of the destructor,
	// which would terminate the process.
	std::error_code ignored;
	std::filesystem::remove_all(path_, ignored);
}

std::string scratch_dir::write(const std::string &name, std::string_view bytes) const
{
	std::filesystem::path file = std::filesystem::path(path_) / name;
	std::filesystem::create_directories(file.parent_path());
	std::ofstream out(file, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), (std::streamsize)bytes.size());
	if (!out)
		throw std::runtime_error("cannot write " + file.string());
	return file.string();
}

std::string scratch_dir::write(const std::string &name, const std::vector<uint8_t> &bytes) const
{
	// The view carries an explicit length, so zero bytes are written too.
	return write(name, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

std::string scratch_dir::sparse(const std::string &name, uint64_t size) const
{
	// truncate needs an existing file; writing nothing first creates it and empties any old one,
	// so the whole size reads as zeros.
	std::string file = write(name, "");
	if (truncate(file.c_str(), (off_t)size) != 0)
		throw std::runtime_error("cannot truncate " + file + ": " + strerror(errno));
	return file;
}

}
