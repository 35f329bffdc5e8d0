// SPDX-License-Identifier: MIT
/* newc_visits LIST PREFIX [ROUNDS]: the system calls that bootsim makes for
 * each file of an initrd, timed in one process in the two orders there are.
 * "one visit" makes them file by file, as cpio does: stat, open, read, fstat,
 * close. "two passes" makes the same calls in the module's order: stat and
 * open of every file (the plan), then fstat, pread and close of each (the
 * writing pass), so that each file is met again after all the others. The
 * files are LIST's names that hold a '/', each after PREFIX, every one
 * checked to read in full. Prints the median of ROUNDS interleaved rounds
 * (default 15) of each, and their ratio: what the second visit costs,
 * whoever makes it. Exit 0, 1 when a file cannot be read, 2 for a usage
 * error. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<char> buffer;

bool read_whole(int fd, const struct stat &st)
{
	if (size_t(st.st_size) > buffer.size())
		buffer.resize(size_t(st.st_size));
	return pread(fd, buffer.data(), size_t(st.st_size), 0) == st.st_size;
}

bool one_visit(const std::vector<std::string> &names)
{
	struct stat st;
	for (const std::string &name : names) {
		if (stat(name.c_str(), &st) < 0)
			return false;
		int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			return false;
		bool whole = read_whole(fd, st) && fstat(fd, &st) == 0;
		close(fd);
		if (!whole)
			return false;
	}
	return true;
}

bool two_passes(const std::vector<std::string> &names, std::vector<int> &fds)
{
	struct stat st;
	bool whole = true;
	for (size_t i = 0; i < names.size(); i++) {
		fds[i] = stat(names[i].c_str(), &st) == 0 ? open(names[i].c_str(), O_RDONLY | O_CLOEXEC) : -1;
		whole = whole && fds[i] >= 0;
	}
	for (int fd : fds) {
		if (fd < 0)
			continue;
		whole = fstat(fd, &st) == 0 && read_whole(fd, st) && whole;
		close(fd);
	}
	return whole;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}

int main(int argc, char **argv)
{
	if (argc < 3 || argc > 4) {
		fprintf(stderr, "usage: newc_visits LIST PREFIX [ROUNDS]\n");
		return 2;
	}
	int rounds = argc == 4 ? atoi(argv[3]) : 15;
	if (rounds < 1) {
		fprintf(stderr, "newc_visits: ROUNDS must be a whole number from 1\n");
		return 2;
	}
	std::ifstream list(argv[1]);
	if (!list) {
		fprintf(stderr, "newc_visits: cannot read %s\n", argv[1]);
		return 2;
	}
	std::vector<std::string> names;
	for (std::string line; std::getline(list, line);)
		if (line.find('/') != std::string::npos)
			names.push_back(argv[2] + line);
	if (names.empty()) {
		fprintf(stderr, "newc_visits: no file names in %s\n", argv[1]);
		return 2;
	}
	std::vector<int> fds(names.size());
	std::vector<double> one, two;
	using clock = std::chrono::steady_clock;
	for (int r = 0; r <= rounds; r++) {
		auto start = clock::now();
		bool ok = one_visit(names);
		auto middle = clock::now();
		ok = two_passes(names, fds) && ok;
		auto end = clock::now();
		if (!ok) {
			fprintf(stderr, "newc_visits: a file of %s did not read in full\n", argv[1]);
			return 1;
		}
		if (r == 0)
			continue;	/* the warm-up */
		one.push_back(std::chrono::duration<double>(middle - start).count());
		two.push_back(std::chrono::duration<double>(end - middle).count());
	}
	double a = median(one), b = median(two), n = double(names.size());
	printf("one visit  %zu files: median of %d rounds %.4f s, %.2f us per file\n", names.size(), rounds, a,
	       a / n * 1e6);
	printf("two passes %zu files: median of %d rounds %.4f s, %.2f us per file\n", names.size(), rounds, b,
	       b / n * 1e6);
	printf("ratio two passes / one visit of the same calls = %.2f (what the module's order costs)\n", b / a);
	return 0;
}
