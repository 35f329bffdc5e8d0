// SPDX-License-Identifier: MIT
#include "benchmarks/support/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace bench {

// Prepares benchmark inputs and takes the readings around them. write_file produces seeded
// pseudo-random files, and read_files_once gathers them into a buffer such as the untouched pages
// of a fresh_buffer. The small helpers sample the clock, the page fault count and the descriptor
// limit. Failed file and mapping calls end the process through die, which reads errno and so must
// directly follow the failing call.
[[noreturn]] static void die(const std::string &what)
{
	fprintf(stderr, "benchmark setup: %s: %s\n", what.c_str(), strerror(errno));
	exit(1);
}

static std::string scratch_parent(bool in_memory)
{
	const char *tmp = getenv("TMPDIR");
	struct stat st;

	// The shared-memory directory is taken only if it exists and is writable; an empty TMPDIR
	// counts as unset.
	if (in_memory && stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
		return "/dev/shm";
	return tmp && *tmp ? tmp : "/tmp";
}

/* A benchmark without its files has nothing to measure: say why and stop. */
scratch_dir::scratch_dir(bool in_memory)
try : process::scratch_dir(scratch_parent(in_memory), "bench") {
} catch (const std::exception &e) {
	fprintf(stderr, "benchmark setup: %s\n", e.what());
	exit(1);
}

static void make_parents(const std::string &path)
{
	// The search starts at 1 to skip a leading slash, and the last component is left alone:
	// "/a/b/c" makes "/a" and "/a/b".
	for (size_t slash = path.find('/', 1); slash != std::string::npos;
	     slash = path.find('/', slash + 1))
		if (mkdir(path.substr(0, slash).c_str(), 0755) < 0 && errno != EEXIST)
			die("mkdir " + path.substr(0, slash));
}

std::string write_file(const std::string &path, uint64_t size, uint32_t seed)
{
	static uint8_t block[1 << 16];
	// The xorshift steps below would keep a zero state at zero; the added 1 lets seed 0 start from
	// 1.
	uint32_t x = seed * 2654435761u + 1;

	make_parents(path);
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		die("create " + path);
	for (uint64_t done = 0; done < size;) {
		// The last block is cut to what remains: 70000 bytes go as 65536, then 4464.
		size_t n = size - done < sizeof(block) ? size_t(size - done) : sizeof(block);
		for (size_t i = 0; i < n; i++) {
			x ^= x << 13, x ^= x >> 17, x ^= x << 5;
			block[i] = uint8_t(x);
		}
		ssize_t w = write(fd, block, n);
		if (w <= 0)
			die("write " + path);
		done += uint64_t(w);
	}
	if (close(fd) < 0)
		die("close " + path);
	return path;
}

// mmap rejects a length of zero, so an empty request maps one byte.
fresh_buffer::fresh_buffer(uint64_t size) : size_(size ? size : 1)
{
	void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		die("mmap " + std::to_string(size_) + " bytes");
	data_ = static_cast<uint8_t *>(p);
}

fresh_buffer::~fresh_buffer()
{
	munmap(data_, size_);
}

uint64_t read_files_once(const std::vector<std::string> &paths, uint8_t *buffer, uint64_t total)
{
	uint64_t at = 0;

	for (const std::string &path : paths) {
		int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		struct stat st;
		if (fd < 0 || fstat(fd, &st) < 0)
			die("open " + path);
		/* One read(2) for the whole file; a loop only for the kernel's own cap. */
		for (uint64_t left = uint64_t(st.st_size); left > 0 && at < total;) {
			// Capped by the room left too, so a file larger than the rest of the buffer is read
			// only in part.
			ssize_t n = read(fd, buffer + at, left < total - at ? left : total - at);
			if (n <= 0)
				die("read " + path);
			at += uint64_t(n);
			left -= uint64_t(n);
		}
		close(fd);
	}
	return at;
}

double now()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

uint64_t minor_faults()
{
	struct rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	return uint64_t(usage.ru_minflt);
}

uint64_t raise_descriptor_limit()
{
	struct rlimit limit;
	getrlimit(RLIMIT_NOFILE, &limit);
	limit.rlim_cur = limit.rlim_max;
	setrlimit(RLIMIT_NOFILE, &limit);
	// Read back so that the result is the limit in force even if raising it failed.
	getrlimit(RLIMIT_NOFILE, &limit);
	return uint64_t(limit.rlim_cur);
}

}
