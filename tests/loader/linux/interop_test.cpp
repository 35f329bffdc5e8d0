// SPDX-License-Identifier: MIT
/* GNU cpio and bsdtar read the archives we generate. */
#include "tests/loader/linux/support.h"

#include <sys/stat.h>

#include <fstream>

using namespace initrd_test;

namespace {

class interop : public image_machine {
protected:
	/* Builds the image and saves bytes [from, to) of it as a file. */
	std::string save(const std::string &name, uint64_t from, uint64_t to)
	{
		return dir.write(name, image(to).substr(from));
	}
	std::vector<uint64_t> trailer_ends(uint64_t length) const
	{
		std::vector<uint64_t> ends;
		std::string img = image(length);
		for (size_t at = img.find("TRAILER!!!"); at != std::string::npos;
		     at = img.find("TRAILER!!!", at + 1))
			ends.push_back(at - 110 + 124);
		return ends;
	}
	static mode_t mode_of(const std::string &path)
	{
		struct stat st;
		return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
	}
};

struct tool {
	const char *name;
	const char *extract;	/* run inside the output directory, archive on stdin */
	const char *list;
};
const tool tools[] = {
	{"GNU cpio", "cpio -idm --quiet", "cpio -t --quiet"},
	{"bsdtar", "bsdtar -xpf -", "bsdtar -tf -"},
};

TEST_F(interop, newc_runs_extract_with_contents_directories_and_modes)
{
	struct entry {
		std::string name;
		std::string bytes;
	} files[] = {
		{"etc/x.conf", "console=ttyAMA0\n"},
		{"usr/lib/modules/virtio.ko", std::string(5000, '\x7f') + "end"},
		{"usr/share/empty", ""},
		{"a//b/c", "abc"},
		{"top", "t"},
	};
	std::vector<std::string> words;
	for (size_t i = 0; i < std::size(files); i++)
		words.push_back("newc:" + std::string(i % 3, '/') + files[i].name + ":" +
				dir.write("in" + std::to_string(i), files[i].bytes));
	ASSERT_EQ(build(words), 0) << bootsim::last_error_message();
	uint64_t size = initrd_get_size(&record);
	std::string archive = save("image.cpio", 0, size);

	for (const auto &t : tools) {
		SCOPED_TRACE(t.name);
		std::string out = dir / (std::string("out-") + t.name);
		ASSERT_EQ(shell("mkdir -p '" + out + "'"), 0);
		std::string log;
		ASSERT_EQ(shell("cd '" + out + "' && " + t.extract + " < '" + archive + "' 2>&1", &log), 0)
			<< log;
		for (const auto &f : files) {
			std::string path = out + "/" + f.name;
			EXPECT_EQ(read_file(path), f.bytes) << f.name;
			EXPECT_EQ(mode_of(path), (mode_t)(S_IFREG | 0777)) << f.name;
		}
		for (const char *d : {"etc", "usr", "usr/lib", "usr/lib/modules", "usr/share", "a", "a/b"})
			EXPECT_EQ(mode_of(out + "/" + d), (mode_t)(S_IFDIR | 0777)) << d;

		std::string listing;
		ASSERT_EQ(shell(std::string(t.list) + " < '" + archive + "'", &listing), 0);
		EXPECT_EQ(listing,
			  "etc\netc/x.conf\nusr\nusr/lib\nusr/lib/modules\nusr/lib/modules/virtio.ko\n"
			  "usr/share\nusr/share/empty\na\na//b\na//b/c\ntop\n");
	}
}

/* Names close to the ones refused still make sound archives: nothing in them
 * reads as the trailer or as '.' or '..', so every later member survives. */
TEST_F(interop, names_close_to_refused_ones_keep_every_member)
{
	const char *names[] = {"TRAILER!!!x", "a/TRAILER!!!", "TRAILER!!!.d/y", ".hidden", "...",
			       "d/..e/f.", "last"};
	std::vector<std::string> words;
	for (size_t i = 0; i < std::size(names); i++)
		words.push_back("newc:" + std::string(names[i]) + ":" +
				dir.write("in" + std::to_string(i), names[i]));
	ASSERT_EQ(build(words), 0) << bootsim::last_error_message();
	std::string archive = save("image.cpio", 0, initrd_get_size(&record));

	for (const auto &t : tools) {
		SCOPED_TRACE(t.name);
		std::string listing;
		ASSERT_EQ(shell(std::string(t.list) + " < '" + archive + "'", &listing), 0);
		EXPECT_EQ(listing, "TRAILER!!!x\na\na/TRAILER!!!\nTRAILER!!!.d\nTRAILER!!!.d/y\n.hidden\n"
				   "...\nd\nd/..e\nd/..e/f.\nlast\n");
		std::string out = dir / (std::string("out-") + t.name);
		ASSERT_EQ(shell("mkdir -p '" + out + "'"), 0);
		mode_t root = mode_of(out);
		std::string log;
		ASSERT_EQ(shell("cd '" + out + "' && " + t.extract + " < '" + archive + "' 2>&1", &log), 0)
			<< log;
		for (const char *n : names)
			EXPECT_EQ(read_file(out + "/" + n), n) << n;
		EXPECT_EQ(mode_of(out), root) << "the root's own mode is kept";
	}
}

/* Names a reader may not create as they stand (the empty name, a trailing
 * '/', '.' and '..') are written as the format spells them: GNU cpio lists
 * every entry, the empty name as ".", bsdtar skips the empty names alone, and
 * extracting goes on past them to the last member. A reader stops only at
 * the trailer's name exactly: "./TRAILER!!!" is a member like any other. */
TEST_F(interop, odd_names_are_listed_and_lose_no_later_member)
{
	const char *names[] = {"", "a//b/", "./x", "./TRAILER!!!", "a/../b", "..", "d/", "last"};
	std::vector<std::string> words;
	for (size_t i = 0; i < std::size(names); i++)
		words.push_back("newc:" + std::string(names[i]) + ":" +
				dir.write("in" + std::to_string(i), "member " + std::to_string(i)));
	ASSERT_EQ(build(words), 0) << bootsim::last_error_message();
	std::string archive = save("image.cpio", 0, initrd_get_size(&record));

	std::string listing, log;
	ASSERT_EQ(shell("cpio -t --quiet < '" + archive + "' 2>'" + dir / "cpio.err" + "'", &listing), 0);
	EXPECT_EQ(listing, ".\na\na//b\na//b/\n.\n./x\n./TRAILER!!!\na/..\na/../b\n..\nd\nd/\nlast\n");
	EXPECT_EQ(read_file(dir / "cpio.err"), "cpio: Substituting `.' for empty member name\n");
	EXPECT_NE(shell("bsdtar -tf - < '" + archive + "' 2>/dev/null", &listing), 0)
		<< "bsdtar reports the empty name it skipped";
	EXPECT_EQ(listing, "a\na//b\na//b/\n.\n./x\n./TRAILER!!!\na/..\na/../b\n..\nd\nd/\nlast\n");

	for (const auto &t : tools) {
		SCOPED_TRACE(t.name);
		std::string out = dir / (std::string("out-") + t.name);
		ASSERT_EQ(shell("mkdir -p '" + out + "'"), 0);
		shell("cd '" + out + "' && " + t.extract + " < '" + archive + "' >/dev/null 2>&1");
		/* What each reader makes of "..", a/../b, a//b/ and d/ is its own. */
		EXPECT_EQ(read_file(out + "/x"), "member 2");
		EXPECT_EQ(read_file(out + "/TRAILER!!!"), "member 3");
		EXPECT_EQ(read_file(out + "/last"), "member 7") << "the member after them all";
		EXPECT_EQ(mode_of(out + "/a"), (mode_t)(S_IFDIR | 0777));
	}
}

TEST_F(interop, a_plain_file_between_two_runs)
{
	std::string one = dir.write("one", "first\n");
	std::string plain = dir.write("plain", "PLAIN");
	std::string two = dir.write("two", "second!\n");
	ASSERT_EQ(build({"newc:d/e/one:" + one, plain, "newc:/d/e/two:" + two}), 0);
	uint64_t size = initrd_get_size(&record);

	auto ends = trailer_ends(size);
	ASSERT_EQ(ends.size(), 2u);
	EXPECT_EQ(ends[1], size);
	EXPECT_EQ(image(ends[0] + 5).substr(ends[0]), "PLAIN");
	uint64_t second = (ends[0] + 5 + 3) & ~3ULL;
	std::string run1 = save("run1.cpio", 0, ends[0]);
	std::string run2 = save("run2.cpio", second, size);

	for (const auto &t : tools) {
		SCOPED_TRACE(t.name);
		std::string listing;
		ASSERT_EQ(shell(std::string(t.list) + " < '" + run1 + "'", &listing), 0);
		EXPECT_EQ(listing, "d\nd/e\nd/e/one\n");
		/* The second run writes its directories again. */
		ASSERT_EQ(shell(std::string(t.list) + " < '" + run2 + "'", &listing), 0);
		EXPECT_EQ(listing, "d\nd/e\nd/e/two\n");

		std::string out = dir / (std::string("out-") + t.name);
		ASSERT_EQ(shell("mkdir -p '" + out + "' && cd '" + out + "' && " + t.extract + " < '" +
				run1 + "' && " + t.extract + " < '" + run2 + "'"), 0);
		EXPECT_EQ(read_file(out + "/d/e/one"), "first\n");
		EXPECT_EQ(read_file(out + "/d/e/two"), "second!\n");
	}
}

}
