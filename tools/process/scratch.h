// SPDX-License-Identifier: MIT
/* Scratch directories of real files for the tests and the benchmarks. */
#ifndef TOOLS_PROCESS_SCRATCH_H
#define TOOLS_PROCESS_SCRATCH_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace process {

/* A fresh directory PARENT/PREFIX-XXXXXX, mode 0700 unless chmod'ed, that is
 * removed with everything in it. Throws std::runtime_error when it, or a
 * file in it, can't be made. */
class scratch_dir {
public:
	scratch_dir(const std::string &parent, const std::string &prefix);
	~scratch_dir();
	scratch_dir(const scratch_dir &) = delete;
	scratch_dir &operator=(const scratch_dir &) = delete;

	const std::string &path() const { return path_; }
	std::string operator/(const std::string &name) const { return path_ + "/" + name; }
	/* Writes name (relative, parents created) with these bytes; returns its path. */
	std::string write(const std::string &name, std::string_view bytes) const;
	std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const;
	/* A file of that size made with truncate, so nothing is written. */
	std::string sparse(const std::string &name, uint64_t size) const;

private:
	std::string path_;
};

}

#endif
