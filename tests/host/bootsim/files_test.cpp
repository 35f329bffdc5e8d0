// SPDX-License-Identifier: MIT
/* Host files when there are more of them than descriptors, and when a file
 * changes under an open handle. */
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <cstdio>
#include <random>

#include "tests/host/bootsim/fixture.h"

namespace {

using bootsim::live;

/* A file planned as "A...", 3000 bytes, its mtime set in the past so that
 * any later write shows in it, whatever the clock's granularity. */
std::string planned_file(const test_support::scratch_dir &dir, const std::string &name)
{
	std::string path = dir.write(name, std::string(3000, 'A'));
	struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
	EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
	return path;
}

size_t open_descriptors()
{
	size_t n = 0;
	DIR *d = opendir("/proc/self/fd");
	while (d && readdir(d))
		n++;
	if (d)
		closedir(d);
	return n;
}

/* The soft descriptor limit lowered for the test, so that the host keeps only
 * a few descriptors and must reopen the rest. */
class few_descriptors : public machine_test {
protected:
	static constexpr rlim_t SOFT_LIMIT = 200;	/* the host keeps 136 */
	static constexpr int MORE_THAN_KEPT = 300;
	struct rlimit saved {};
	test_support::scratch_dir dir;

	void SetUp() override
	{
		ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
		ASSERT_GT(saved.rlim_max, SOFT_LIMIT);
		ASSERT_LT(open_descriptors(), 40u);
		struct rlimit low = {SOFT_LIMIT, saved.rlim_max};
		ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
		machine_test::SetUp();
	}
	void TearDown() override
	{
		machine_test::TearDown();
		setrlimit(RLIMIT_NOFILE, &saved);
	}
	/* Opens count files of distinct sizes and bytes; the first are given
	 * descriptors, the later ones only records. */
	std::vector<host_file *> open_many(int count, std::vector<std::string> *contents)
	{
		std::vector<host_file *> files;
		for (int i = 0; i < count; i++) {
			std::string bytes(size_t(i * 37 % 1500), char(i));
			bytes += std::to_string(i);
			contents->push_back(bytes);
			host_file *f = file_open(dir.write("f" + std::to_string(i), bytes).c_str(),
						 FILE_KIND_INITRD);
			EXPECT_NE(f, nullptr) << i << ": " << bootsim::last_error_message();
			files.push_back(f);
		}
		return files;
	}
};

/* Reads in a shuffled order, in pieces, with seeks back: each file gives its
 * own bytes wherever its descriptor went, and no descriptor outlives its file. */
TEST_F(few_descriptors, every_file_reads_its_own_bytes_in_any_order)
{
	size_t before = open_descriptors();
	std::vector<std::string> contents;
	std::vector<host_file *> files = open_many(MORE_THAN_KEPT, &contents);
	ASSERT_EQ(live().files, uint64_t(MORE_THAN_KEPT));
	EXPECT_LE(open_descriptors(), SOFT_LIMIT);

	std::mt19937 random(7);
	std::vector<int> order;
	for (int round = 0; round < 3; round++)
		for (int i = 0; i < MORE_THAN_KEPT; i++)
			order.push_back(i);
	std::shuffle(order.begin(), order.end(), random);
	std::vector<std::string> got(files.size());
	for (int i : order) {
		/* Three visits: a piece, the rest, then all again from the start. */
		const std::string &want = contents[size_t(i)];
		std::string &have = got[size_t(i)];
		size_t piece = have.size() == want.size() ? want.size() : want.size() / 2 + 1;
		if (have.size() == want.size()) {
			ASSERT_EQ(file_seek(files[size_t(i)], 0), 0);
			have.clear();
		}
		std::string buffer(piece, '\0');
		int64_t n = file_read(files[size_t(i)], buffer.data(), piece);
		ASSERT_GE(n, 0) << bootsim::last_error_message();
		have += buffer.substr(0, size_t(n));
	}
	for (size_t i = 0; i < files.size(); i++) {
		EXPECT_EQ(got[i], contents[i]) << "file " << i;
		EXPECT_EQ(file_size(files[i]), contents[i].size());
	}
	EXPECT_EQ(current_error, 0);
	EXPECT_LE(open_descriptors(), SOFT_LIMIT);

	std::shuffle(files.begin(), files.end(), random);
	for (host_file *f : files)
		file_close(f);
	EXPECT_EQ(live().files, 0u);
	EXPECT_EQ(live().host_errors, 0u);
	EXPECT_EQ(open_descriptors(), before);
}

/* Read to its end, a file gives its descriptor back while it stays open: a
 * plan of any size then holds at most the descriptors of the files not yet
 * read. Read again from the start, it is opened again and still its own. */
TEST_F(few_descriptors, a_file_read_to_its_end_holds_no_descriptor)
{
	size_t before = open_descriptors();
	std::vector<std::string> contents;
	std::vector<host_file *> files = open_many(MORE_THAN_KEPT, &contents);
	ASSERT_GT(open_descriptors(), before);
	for (size_t i = 0; i < files.size(); i++) {
		std::string got(contents[i].size() + 1, '\0');
		ASSERT_EQ(file_read(files[i], got.data(), contents[i].size()), int64_t(contents[i].size()));
		EXPECT_EQ(got.substr(0, contents[i].size()), contents[i]) << "file " << i;
	}
	EXPECT_EQ(open_descriptors(), before);
	EXPECT_EQ(live().files, uint64_t(MORE_THAN_KEPT));

	for (size_t i : {size_t(0), files.size() - 1}) {
		std::string got(contents[i].size(), '\0');
		ASSERT_EQ(file_seek(files[i], 0), 0);
		ASSERT_EQ(file_read(files[i], got.data(), got.size()), int64_t(got.size()));
		EXPECT_EQ(got, contents[i]) << "file " << i;
	}
	EXPECT_EQ(open_descriptors(), before);
	for (host_file *f : files)
		file_close(f);
	EXPECT_EQ(live().host_errors, 0u);
}

void hog_every_descriptor(std::vector<int> *hogs)
{
	for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
		hogs->push_back(fd);
}

/* Descriptors the process spends elsewhere are taken back from the cache;
 * with none left anywhere, the open or the read fails and says why. */
TEST_F(few_descriptors, a_process_out_of_descriptors_still_opens_or_says_why)
{
	std::vector<std::string> contents;
	std::vector<host_file *> files = open_many(10, &contents);
	std::string late_path = dir.write("late", "late bytes");
	std::vector<int> hogs;
	hog_every_descriptor(&hogs);
	host_file *late = file_open(late_path.c_str(), FILE_KIND_INITRD);
	ASSERT_NE(late, nullptr) << bootsim::last_error_message();
	std::string buffer(64, '\0');
	EXPECT_EQ(file_read(late, buffer.data(), 64), 10);
	EXPECT_EQ(buffer.substr(0, 10), "late bytes");
	/* files[0] gave its descriptor up to it; reading it takes another's. */
	EXPECT_EQ(file_read(files[0], buffer.data(), 64), int64_t(contents[0].size()));
	EXPECT_EQ(buffer.substr(0, contents[0].size()), contents[0]);
	for (host_file *f : files)
		file_close(f);
	file_close(late);

	hog_every_descriptor(&hogs);
	EXPECT_EQ(file_open(late_path.c_str(), FILE_KIND_INITRD), nullptr);
	EXPECT_EQ(current_error, ERR_FILE_NOT_FOUND);
	EXPECT_EQ(bootsim::last_error_message(), "cannot open '" + late_path + "': Too many open files");

	/* A file without a descriptor, none held by any other and none free. */
	close(hogs.back());
	hogs.pop_back();
	host_file *first = file_open(late_path.c_str(), FILE_KIND_INITRD);
	ASSERT_NE(first, nullptr) << bootsim::last_error_message();
	host_file *second = file_open(late_path.c_str(), FILE_KIND_INITRD);
	ASSERT_NE(second, nullptr) << bootsim::last_error_message();
	file_close(second);
	hog_every_descriptor(&hogs);
	current_error = 0;
	EXPECT_EQ(file_read(first, buffer.data(), 64), -1);
	EXPECT_EQ(current_error, ERR_FILE_READ);
	EXPECT_EQ(bootsim::last_error_message(), "cannot reopen '" + late_path + "': Too many open files");
	file_close(first);
	for (int fd : hogs)
		close(fd);
	EXPECT_EQ(live().files, 0u);
	EXPECT_EQ(live().host_errors, 0u);
}

struct change_case {
	const char *what;
	void (*change)(const std::string &path);
	bool short_read;	/* false: still the file measured, read in full */
};

void PrintTo(const change_case &c, std::ostream *os)
{
	*os << c.what;
}

void write_bytes(const std::string &path, const std::string &bytes, int flags)
{
	int fd = open(path.c_str(), O_WRONLY | flags);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
	close(fd);
}

const change_case change_cases[] = {
	{"replaced_by_the_same_bytes_and_times",
	 [](const std::string &p) {
		 std::string next = p + ".next";
		 ASSERT_EQ(test_support::shell("cp -p " + p + " " + next + " && mv " + next + " " + p), 0);
	 },
	 true},
	{"replaced_by_a_fifo",
	 [](const std::string &p) {
		 ASSERT_EQ(unlink(p.c_str()), 0);
		 ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
	 },
	 true},
	{"removed", [](const std::string &p) { ASSERT_EQ(unlink(p.c_str()), 0); }, true},
	{"truncated", [](const std::string &p) { ASSERT_EQ(truncate(p.c_str(), 1000), 0); }, true},
	{"grown", [](const std::string &p) { write_bytes(p, "more", O_APPEND); }, true},
	{"rewritten_in_place", [](const std::string &p) { write_bytes(p, std::string(3000, 'B'), 0); }, true},
	{"touched", [](const std::string &p) { ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0); }, true},
	{"linked_under_another_name", [](const std::string &p) { ASSERT_EQ(link(p.c_str(), (p + ".2").c_str()), 0); },
	 false},
	{"made_read_only", [](const std::string &p) { ASSERT_EQ(chmod(p.c_str(), 0444), 0); }, false},
};

class changed_file : public few_descriptors,
		     public ::testing::WithParamInterface<std::tuple<change_case, bool>> {};

/* Between the plan and the read. Whether its descriptor was held or the file
 * must be reopened by name, a read gives the bytes of the file that was
 * opened and measured, or comes back short with no error of its own, which
 * the module reports as a short file; never other bytes, never a wait on a
 * FIFO. */
TEST_P(changed_file, reads_what_was_opened_or_short)
{
	const change_case &c = std::get<0>(GetParam());
	bool reopened = std::get<1>(GetParam());
	std::vector<std::string> contents;
	std::vector<host_file *> fillers;
	std::string path = planned_file(dir, "planned");
	if (reopened)
		fillers = open_many(MORE_THAN_KEPT, &contents);
	host_file *f = file_open(path.c_str(), FILE_KIND_INITRD);
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(file_size(f), 3000u);
	c.change(path);

	std::string got(3000, '\0');
	int64_t n = file_read(f, got.data(), 3000);
	EXPECT_EQ(current_error, 0) << bootsim::last_error_message();
	EXPECT_EQ(n, c.short_read ? 0 : 3000);
	if (n > 0) {
		EXPECT_EQ(got, std::string(3000, 'A'));
	}
	file_close(f);
	for (host_file *filler : fillers)
		file_close(filler);
	EXPECT_EQ(live().files, 0u);
	EXPECT_EQ(live().host_errors, 0u);
}

/* A case's name and whether its file held its descriptor or was reopened. */
template <typename Case>
std::string kept_or_reopened(const ::testing::TestParamInfo<std::tuple<Case, bool>> &info)
{
	return std::string(std::get<0>(info.param).what) + (std::get<1>(info.param) ? "_reopened" : "_held");
}

INSTANTIATE_TEST_SUITE_P(cases, changed_file,
	::testing::Combine(::testing::ValuesIn(change_cases), ::testing::Bool()),
	kept_or_reopened<change_case>);

/* A name at the edge of what one lookup takes: over-long as a whole though
 * its directory is not (so that the file can be made), following more
 * symbolic links than one lookup may (40), or a few fewer. A name past the
 * edge is refused as Linux refuses it. */
struct lookup_case {
	const char *what;
	/* Makes the file, "deep" in its bytes; returns its name. */
	std::string (*make)(const test_support::scratch_dir &dir);
	const char *refused;	/* the open's error, or null: read in full */
};

void PrintTo(const lookup_case &c, std::ostream *os)
{
	*os << c.what;
}

std::string over_long_name(const test_support::scratch_dir &dir)
{
	std::string parent = dir.path();
	std::string component(200, 'd');
	while (parent.size() + 1 + component.size() < PATH_MAX - 100)
		parent += "/" + component;
	std::filesystem::create_directories(parent);
	/* Made from its directory: the whole name is too long for open(2). */
	int at = open(parent.c_str(), O_PATH | O_DIRECTORY);
	std::string leaf(200, 'L');
	int fd = openat(at, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	EXPECT_GE(fd, 0);
	EXPECT_EQ(write(fd, "deep", 4), 4);
	close(fd);
	close(at);
	return parent + "/" + leaf;
}

/* Removed from its directory, which the scratch directory's removal, going
 * by whole names, could not. */
void remove_from_its_directory(const std::string &name)
{
	size_t slash = name.rfind('/');
	int at = open(name.substr(0, slash).c_str(), O_PATH | O_DIRECTORY);
	EXPECT_EQ(unlinkat(at, name.c_str() + slash + 1, 0), 0);
	close(at);
}

/* real/file reached through dir_links links to its directory and leaf_links
 * links to the file. */
std::string linked_name(const test_support::scratch_dir &dir, int dir_links, int leaf_links)
{
	dir.write("real/file", "deep");
	std::string previous = "real";
	for (int i = 0; i < dir_links; i++) {
		std::string link = "dir" + std::to_string(i);
		EXPECT_EQ(symlink(previous.c_str(), (dir / link).c_str()), 0);
		previous = link;
	}
	std::string leaf = "file";
	for (int i = 0; i < leaf_links; i++) {
		std::string link = "leaf" + std::to_string(i);
		EXPECT_EQ(symlink(leaf.c_str(), (dir / ("real/" + link)).c_str()), 0);
		leaf = link;
	}
	return dir / (previous + "/" + leaf);
}

std::string many_links_name(const test_support::scratch_dir &dir)
{
	return linked_name(dir, 30, 15);
}

std::string links_within_the_limit(const test_support::scratch_dir &dir)
{
	return linked_name(dir, 25, 14);
}

const lookup_case lookup_cases[] = {
	{"over_long_name", over_long_name, "File name too long"},
	{"many_links", many_links_name, "Too many levels of symbolic links"},
	{"links_within_the_limit", links_within_the_limit, nullptr},
};

class lookup_limit : public few_descriptors,
		     public ::testing::WithParamInterface<std::tuple<lookup_case, bool>> {};

/* Opened with descriptors to spare or not, the file meets one outcome: its
 * open fails with the name's own error, or its read gives its bytes, from the
 * descriptor kept or from a reopen alike. */
TEST_P(lookup_limit, a_name_is_opened_and_reopened_alike)
{
	const lookup_case &c = std::get<0>(GetParam());
	bool reopened = std::get<1>(GetParam());
	std::string name = c.make(dir);
	std::vector<std::string> contents;
	std::vector<host_file *> fillers;
	if (reopened)
		fillers = open_many(MORE_THAN_KEPT, &contents);
	host_file *f = file_open(name.c_str(), FILE_KIND_INITRD);
	if (c.refused) {
		EXPECT_EQ(f, nullptr);
		EXPECT_EQ(current_error, ERR_FILE_NOT_FOUND);
		EXPECT_EQ(bootsim::last_error_message(), "cannot open '" + name + "': " + c.refused);
		if (f)
			file_close(f);
	} else {
		ASSERT_NE(f, nullptr) << bootsim::last_error_message();
		std::string got(8, '\0');
		EXPECT_EQ(file_read(f, got.data(), 8), 4);
		EXPECT_EQ(current_error, 0) << bootsim::last_error_message();
		EXPECT_EQ(got.substr(0, 4), "deep");
		file_close(f);
	}
	for (host_file *filler : fillers)
		file_close(filler);
	remove_from_its_directory(name);
	EXPECT_EQ(live().files, 0u);
	EXPECT_EQ(live().host_errors, 0u);
}

INSTANTIATE_TEST_SUITE_P(cases, lookup_limit,
	::testing::Combine(::testing::ValuesIn(lookup_cases), ::testing::Bool()),
	kept_or_reopened<lookup_case>);

/* A file that had no name when it was opened (here a memfd reached through
 * /proc) has no name to lose: it reads in full. */
TEST_F(few_descriptors, a_file_opened_without_a_name_reads_in_full)
{
	int memfd = memfd_create("initrd", 0);
	ASSERT_GE(memfd, 0);
	std::string bytes(5000, 'm');
	ASSERT_EQ(write(memfd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
	std::string path = "/proc/self/fd/" + std::to_string(memfd);
	host_file *f = file_open(path.c_str(), FILE_KIND_INITRD);
	ASSERT_NE(f, nullptr) << bootsim::last_error_message();
	std::string got(5000, '\0');
	EXPECT_EQ(file_read(f, got.data(), 5000), 5000);
	EXPECT_EQ(got, bytes);
	file_close(f);
	close(memfd);
}

std::string read_whole(host_file *f)
{
	std::string got(size_t(file_size(f)), '\0');
	EXPECT_EQ(file_read(f, got.data(), got.size()), int64_t(got.size())) << bootsim::last_error_message();
	return got;
}

/* A name leads where it leads at its open, whatever opens came before it,
 * failed ones too: to the directory put in the place of one moved away, or to
 * nothing. */
TEST_F(few_descriptors, a_name_leads_where_it_leads_at_its_open)
{
	dir.write("sub/a", "first a");
	dir.write("sub/b", "first b");
	host_file *a = file_open((dir / "sub/a").c_str(), FILE_KIND_INITRD);
	host_file *b = file_open((dir / "sub/b").c_str(), FILE_KIND_INITRD);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(read_whole(a), "first a");
	EXPECT_EQ(read_whole(b), "first b");
	for (const char *missing : {"sub/missing", "sub/a/"}) {
		current_error = 0;
		EXPECT_EQ(file_open((dir / missing).c_str(), FILE_KIND_INITRD), nullptr) << missing;
		EXPECT_EQ(current_error, ERR_FILE_NOT_FOUND);
	}

	ASSERT_EQ(rename((dir / "sub").c_str(), (dir / "sub.old").c_str()), 0);
	dir.write("sub/a", "second a!");
	host_file *again = file_open((dir / "sub/a").c_str(), FILE_KIND_INITRD);
	ASSERT_NE(again, nullptr) << bootsim::last_error_message();
	EXPECT_EQ(read_whole(again), "second a!");
	EXPECT_EQ(file_open((dir / "sub/b").c_str(), FILE_KIND_INITRD), nullptr);
	EXPECT_EQ(current_error, ERR_FILE_NOT_FOUND);

	for (host_file *f : {a, b, again})
		file_close(f);
	ASSERT_EQ(rename((dir / "sub").c_str(), (dir / "sub.second").c_str()), 0);
	current_error = 0;
	EXPECT_EQ(file_open((dir / "sub/a").c_str(), FILE_KIND_INITRD), nullptr);
	EXPECT_EQ(current_error, ERR_FILE_NOT_FOUND);
	EXPECT_EQ(bootsim::last_error_message(), "file '" + dir / "sub/a" + "' not found");
	EXPECT_EQ(live().files, 0u);
	EXPECT_EQ(live().host_errors, 0u);
}

/* Opened one after another with no read between them, names of one directory
 * still lead where they lead at each open when the directory is moved away
 * and another put in its place: to a file of the new one, of the same name as
 * one left in the old, or found only in the new. */
TEST_F(few_descriptors, a_directory_replaced_between_opens_is_the_new_one)
{
	dir.write("sub/a", "first a");
	dir.write("sub/b", "first b");
	host_file *a = file_open((dir / "sub/a").c_str(), FILE_KIND_INITRD);
	ASSERT_NE(a, nullptr) << bootsim::last_error_message();
	ASSERT_EQ(rename((dir / "sub").c_str(), (dir / "sub.old").c_str()), 0);
	dir.write("sub/b", "second b, longer");
	dir.write("sub/c", "only in the second");
	host_file *b = file_open((dir / "sub/b").c_str(), FILE_KIND_INITRD);
	host_file *c = file_open((dir / "sub/c").c_str(), FILE_KIND_INITRD);
	ASSERT_NE(b, nullptr) << bootsim::last_error_message();
	ASSERT_NE(c, nullptr) << bootsim::last_error_message();
	EXPECT_EQ(file_size(b), 16u);
	EXPECT_EQ(read_whole(a), "first a");
	EXPECT_EQ(read_whole(b), "second b, longer");
	EXPECT_EQ(read_whole(c), "only in the second");
	for (host_file *f : {a, b, c})
		file_close(f);
	EXPECT_EQ(live().files, 0u);
	EXPECT_EQ(live().host_errors, 0u);
}

/* Left open, the files are listed in the order they were opened. */
TEST_F(few_descriptors, open_files_are_leftovers_in_opening_order)
{
	std::vector<std::string> contents;
	std::vector<host_file *> files = open_many(5, &contents);
	file_close(files[1]);
	file_close(files[3]);
	std::vector<std::string> want = {"leftover: open file " + dir / "f0", "leftover: open file " + dir / "f2",
					 "leftover: open file " + dir / "f4"};
	EXPECT_EQ(bootsim::leftovers(), want);
	file_close(files[1]);
	EXPECT_EQ(live().host_errors, 1u);
	EXPECT_EQ(file_size(files[3]), 0u);
	EXPECT_EQ(live().host_errors, 2u);
	for (int i : {0, 2, 4})
		file_close(files[size_t(i)]);
}

}
