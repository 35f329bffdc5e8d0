// SPDX-License-Identifier: MIT
/* Scratch files for the benchmarks and the limit they are measured against:
 * one read(2) per file into one fresh buffer, so that each byte is copied
 * once and each page of the buffer is faulted in once, as on the module's
 * side, where every measured command runs on a freshly mapped machine. */
#ifndef BENCHMARKS_SUPPORT_FILES_H
#define BENCHMARKS_SUPPORT_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/process/scratch.h"

namespace bench {

/* A fresh directory, removed with its contents: under $TMPDIR (or /tmp),
 * or with in_memory under /dev/shm where there is one, for sets of many
 * small files that a disk mounted with discard makes and removes slowly. */
class scratch_dir : public process::scratch_dir {
public:
	explicit scratch_dir(bool in_memory = false);
};

/* Writes size bytes of a pattern that depends on seed, creating the parent
 * directories; returns the path. Exits the program when it cannot. */
std::string write_file(const std::string &path, uint64_t size, uint32_t seed);

/* Anonymous memory that no page of which has been touched. */
class fresh_buffer {
public:
	explicit fresh_buffer(uint64_t size);
	~fresh_buffer();
	fresh_buffer(const fresh_buffer &) = delete;
	fresh_buffer &operator=(const fresh_buffer &) = delete;

	uint8_t *data() const { return data_; }

private:
	uint8_t *data_;
	uint64_t size_;
};

/* Opens, reads whole and closes each file, the bytes one after another in
 * the buffer, at most total; the number of bytes read. */
uint64_t read_files_once(const std::vector<std::string> &paths, uint8_t *buffer, uint64_t total);

/* Seconds on the monotonic clock, for the spans the benchmarks time themselves. */
double now();

/* Minor page faults of this process so far. */
uint64_t minor_faults();

/* Raises the soft descriptor limit to the hard one; the limit now. */
uint64_t raise_descriptor_limit();

}

#endif
