// SPDX-License-Identifier: MIT
/* The writing pass: exact layout, agreement with the plan, short reads. */
#include "tests/loader/linux/support.h"

#include <algorithm>
#include <random>
#include <set>

using namespace initrd_test;

namespace {

// Builds initrd images from argument lists and compares them byte for byte with layouts spelled
// out by hand or with a second, independent model. A test writes its input files to the scratch
// directory and calls build, which fills the record and the image memory; the size then comes from
// initrd_get_size and the bytes from image(). A successful build keeps its files open until
// initrd_release, so the loops release one list before they start the next. The fault tests
// restart the machine, make one host call fail and check that the failed build holds no files or
// memory.
class assemble : public image_machine {};

TEST_F(assemble, the_844_byte_image_at_its_offsets)
{
	std::string a = dir.write("fileA", "AAAAA");
	std::string p = dir.write("plain.img", "1234567");
	std::string b = dir.write("fileB", "BBB");
	ASSERT_EQ(build({"newc:/etc/a:" + a, p, "newc:x/y/z:" + b}), 0)
		<< bootsim::last_error_message();
	ASSERT_EQ(initrd_get_size(&record), 844u);
	std::string img = image(844);
	const std::string trailer = newc_header("TRAILER!!!", 0, 0);

	// An entry is 110 header bytes plus the name and its NUL, filled to a multiple of 4: "etc"
	// takes 114, so 116, and the trailer 121, so 124. The plain file ends the first archive, which
	// puts a trailer at 240, and the second archive gets its own at 720.
	struct {
		uint64_t offset;
		std::string bytes;
	} layout[] = {
		{0, newc_header("etc", NEWC_MODE_DIR, 0)},
		{116, newc_header("etc/a", NEWC_MODE_FILE, 5)},
		{232, "AAAAA"},
		{237, std::string(3, '\0')},
		{240, trailer},
		{364, "1234567"},
		{371, std::string(1, '\0')},
		{372, newc_header("x", NEWC_MODE_DIR, 0)},
		{484, newc_header("x/y", NEWC_MODE_DIR, 0)},
		{600, newc_header("x/y/z", NEWC_MODE_FILE, 3)},
		{716, "BBB"},
		{719, std::string(1, '\0')},
		{720, trailer},
	};
	// Requiring each row to start where the last one ended shows that the table has no hole, so
	// all 844 bytes are compared.
	uint64_t covered = 0;
	for (const auto &part : layout) {
		EXPECT_EQ(part.offset, covered) << "gap before " << part.offset;
		EXPECT_EQ(img.substr(part.offset, part.bytes.size()), part.bytes) << part.offset;
		covered = part.offset + part.bytes.size();
	}
	EXPECT_EQ(covered, 844u);
	// The mode is eight hex digits after the 6-byte magic and the 8-digit inode number. Literal
	// digits check it independently of newc_header, which also produced the expected bytes above.
	EXPECT_EQ(img.substr(116 + 14, 8), "000081ff");
	EXPECT_EQ(img.substr(0 + 14, 8), "000041ff");
	EXPECT_TRUE(untouched_from(844));
	EXPECT_EQ(bootsim::live().files, 3u);	/* open until the release */
}

TEST_F(assemble, empty_file_has_no_data_and_no_fill)
{
	std::string e = dir.write("empty", "");
	std::string s = dir.write("seven", "7777777");
	// A plain file opens no archive, so no trailer stands between it and "d". The second name
	// shares that directory, which is written once.
	ASSERT_EQ(build({s, "newc:d/e:" + e, "newc:d/f:" + e}), 0);
	std::string expect = "7777777" + std::string(1, '\0') + newc_header("d", NEWC_MODE_DIR, 0) +
			     newc_header("d/e", NEWC_MODE_FILE, 0) +
			     newc_header("d/f", NEWC_MODE_FILE, 0) + newc_header("TRAILER!!!", 0, 0);
	ASSERT_EQ(initrd_get_size(&record), expect.size());
	EXPECT_EQ(image(expect.size()), expect);
	EXPECT_TRUE(untouched_from(expect.size()));
}

/* Names a reader may not create, written as they stand: each its entries of
 * the newc format and nothing more, and every later member kept. */
TEST_F(assemble, odd_names_give_the_entries_they_spell)
{
	std::string f = dir.write("f", "ab");
	std::string g = dir.write("g", "x");
	// Leading slashes are dropped but inner ones stay, and a final slash makes the part before it
	// a directory: "///a//b/" gives "a", "a//b" and the file "a//b/". "." and ".." count as
	// ordinary directories.
	ASSERT_EQ(build({"newc::" + f, "newc:///a//b/:" + g, "newc:./x/../y:" + g, "newc:last:" + g}), 0)
		<< bootsim::last_error_message();
	const std::string x = "x" + std::string(3, '\0');
	std::string expect = newc_header("", NEWC_MODE_FILE, 2) + "ab" + std::string(2, '\0') +
			     newc_header("a", NEWC_MODE_DIR, 0) + newc_header("a//b", NEWC_MODE_DIR, 0) +
			     newc_header("a//b/", NEWC_MODE_FILE, 1) + x +
			     newc_header(".", NEWC_MODE_DIR, 0) + newc_header("./x", NEWC_MODE_DIR, 0) +
			     newc_header("./x/..", NEWC_MODE_DIR, 0) +
			     newc_header("./x/../y", NEWC_MODE_FILE, 1) + x +
			     newc_header("last", NEWC_MODE_FILE, 1) + x + newc_header("TRAILER!!!", 0, 0);
	EXPECT_EQ(newc_header("", NEWC_MODE_FILE, 2).size(), 112u);
	ASSERT_EQ(initrd_get_size(&record), expect.size());
	EXPECT_EQ(image(expect.size()), expect);
	EXPECT_TRUE(untouched_from(expect.size()));
}

struct component {
	std::string argument;
	bool newc;
	std::string name;	/* as the archive carries it */
	std::string bytes;
	// Set when the first path component is the trailer's name; build must then fail and quote this
	// argument.
	bool refused = false;
};

/* An independent model of the image: directories are remembered as lists of
 * path components per run. */
std::string reference_image(const std::vector<component> &parts)
{
	std::string img;
	bool run_open = false;
	std::set<std::vector<std::string>> dirs;
	// The directories are forgotten along with the trailer, so the next archive writes its parents
	// again even if an earlier one had them.
	auto close_run = [&] {
		img += newc_header("TRAILER!!!", 0, 0);
		dirs.clear();
		run_open = false;
	};
	for (const auto &c : parts) {
		// Fills up the part before, for plain files too: 7 bytes become 8. A plain file at the end
		// of the list gets no fill, so the image can end at an odd size.
		img.resize((img.size() + 3) & ~size_t(3), '\0');
		if (!c.newc && run_open)
			close_run();
		if (c.newc) {
			std::vector<std::string> path;
			size_t pos = 0;
			for (;;) {
				while (pos < c.name.size() && c.name[pos] == '/')
					pos++;
				size_t end = c.name.find('/', pos);
				if (end == std::string::npos)
					break;
				path.push_back(c.name.substr(pos, end - pos));
				// The key is the list of components, so "a/b/x" and "a//b/y" share one entry for
				// b, written with the spelling that came first.
				if (dirs.insert(path).second)
					img += newc_header(c.name.substr(0, end), NEWC_MODE_DIR, 0);
				pos = end;
			}
			img += newc_header(c.name, NEWC_MODE_FILE, (uint32_t)c.bytes.size());
			run_open = true;
		}
		img += c.bytes;
	}
	if (run_open) {
		img.resize((img.size() + 3) & ~size_t(3), '\0');
		close_run();
	}
	return img;
}

std::vector<component> random_components(std::mt19937 &rng, const scratch_dir &dir, int serial)
{
	auto pick = [&](int n) { return (int)(rng() % n); };
	const char *words[] = {"a", "b", "etc", "e", "lib64", "lib", ".", ".."};
	std::vector<component> parts(1 + pick(7));
	for (size_t i = 0; i < parts.size(); i++) {
		component &c = parts[i];
		// A quarter of the files are empty, a quarter have 1 to 6000 bytes and the rest 0 to 9,
		// which brings up all the fill lengths.
		int length = pick(4) == 0 ? 0 : pick(3) == 0 ? 1 + pick(6000) : pick(10);
		for (int k = 0; k < length; k++)
			c.bytes += (char)rng();
		std::string file = dir.write("f" + std::to_string(serial) + "_" + std::to_string(i),
					     c.bytes);
		c.newc = pick(3) != 0;
		if (!c.newc) {
			c.argument = file;
			continue;
		}
		/* Now and then an empty name or one ending in '/', both written as
		 * they stand, and a first component TRAILER!!!, which is refused. */
		int depth = pick(16) == 0 ? 0 : 1 + pick(4);
		for (int d = 0; d < depth; d++) {
			if (d)
				c.name += std::string(1 + (pick(4) == 0), '/');
			c.name += d == 0 && pick(24) == 0 ? "TRAILER!!!" : words[pick(std::size(words))];
		}
		if (depth && pick(16) == 0)
			c.name += "/";
		// Without a slash find gives npos and substr takes the whole name, so the bare name is
		// refused as well as one with something below it.
		c.refused = c.name.substr(0, c.name.find('/')) == "TRAILER!!!";
		// Leading slashes go into the argument only, because the archive carries the name without
		// them.
		c.argument = "newc:" + std::string(pick(3), '/') + c.name + ":" + file;
	}
	return parts;
}

TEST_F(assemble, plan_and_writing_pass_agree_on_random_argument_lists)
{
	// A fixed seed and raw engine output, with no library distribution, make a failing list come
	// up again on the next run.
	std::mt19937 rng(20260418);
	int refusals = 0;
	for (int serial = 0; serial < 300; serial++) {
		auto parts = random_components(rng, dir, serial);
		std::vector<std::string> words;
		for (const auto &c : parts)
			words.push_back(c.argument);
		SCOPED_TRACE(testing::PrintToString(words));

		// The first refused argument is the one the message must name, even if later ones are bad
		// too.
		auto bad = std::find_if(parts.begin(), parts.end(), [](const auto &c) { return c.refused; });
		if (bad != parts.end()) {
			ASSERT_EQ(build(words), ERR_BAD_ARGUMENT);
			ASSERT_EQ(bootsim::last_error_message(), "invalid newc name in " + bad->argument);
			ASSERT_EQ(bootsim::live().files, 0u);
			ASSERT_EQ(bootsim::live().mem_blocks, 0u);
			refusals++;
			continue;
		}
		ASSERT_EQ(build(words), 0) << bootsim::last_error_message();
		std::string expect = reference_image(parts);
		ASSERT_EQ(initrd_get_size(&record), expect.size());
		ASSERT_EQ(image(expect.size()), expect);
		ASSERT_TRUE(untouched_from(expect.size()));
		initrd_release(&record);
		ASSERT_EQ(bootsim::live().files, 0u);
	}
	// These bounds make sure that both paths ran: at least one list was refused, and more than 150
	// of the 300 were compared with the model.
	EXPECT_GT(refusals, 0);
	EXPECT_LT(refusals, 150) << "too few lists are built";
}

TEST_F(assemble, short_read_names_the_argument_as_typed)
{
	std::string a = dir.write("a", "aaaa");
	std::string b = dir.write("b", "bbbbbb");
	const std::vector<std::string> words = {a, "newc:/d/b:" + b, "newc:d/c:" + a};

	struct {
		int failing_read;
		std::string how;
		std::string argument;
	} cases[] = {
		{1, "", a},
		{2, "", "newc:/d/b:" + b},
		{3, "", "newc:d/c:" + a},
		{2, "error", ""},	/* the host's own error stays */
	};
	for (const auto &c : cases) {
		std::string spec = fault("file_read", c.failing_read, c.how);
		SCOPED_TRACE(spec);
		// The restart comes before the fault, so failing_read counts this build's reads from 1.
		restart();
		ASSERT_TRUE(add_fault(spec));
		int err = build(words);
		EXPECT_EQ(record.components, nullptr);
		EXPECT_EQ(bootsim::live().files, 0u);
		EXPECT_EQ(bootsim::live().mem_blocks, 0u);
		if (c.how.empty()) {
			EXPECT_EQ(err, ERR_FILE_READ);
			EXPECT_EQ(bootsim::last_error_message(), "premature end of file " + c.argument);
		} else {
			EXPECT_NE(err, 0);
			EXPECT_EQ(err, bootsim::last_error());
			EXPECT_EQ(bootsim::last_error_message().find("premature"), std::string::npos);
		}
	}
}

/* Each allocation of a plan and writing pass over runs of many directories,
 * the index of each run grown several times, fails in turn: the failing pass
 * reports it and gives back everything, and once none fails the image is the
 * one built without faults. */
TEST_F(assemble, each_failed_allocation_over_many_directory_runs_gives_back_everything)
{
	std::string small = dir.write("small", std::string(3, 's'));
	std::string plain = dir.write("plain", std::string(7, 'p'));
	std::vector<std::string> words;
	for (int run = 0; run < 2; run++) {
		// A run has its top directory, 25 below it and 100 below those, 126 in all before the deep
		// name. Each of the 25 comes up four times, so the index is searched for known directories
		// as well as grown. The plain file then ends the run.
		for (int i = 0; i < 100; i++)
			words.push_back("newc:r" + std::to_string(run) + "/d" + std::to_string(i % 25) + "/e" +
					std::to_string(i) + "/f:" + small);
		words.push_back("newc:" + deep_name(70) + ":" + small);
		words.push_back(plain);
	}
	ASSERT_EQ(build(words), 0) << bootsim::last_error_message();
	uint64_t size = initrd_get_size(&record);
	std::string clean = image(size);
	initrd_release(&record);

	for (const char *op : {"mem_calloc", "mem_zalloc", "str_ndup"}) {
		for (uint64_t n = 1;; n++) {
			std::string spec = fault(op, n);
			SCOPED_TRACE(spec);
			restart();
			ASSERT_TRUE(add_fault(spec));
			int err = build(words);
			// Fewer than n calls means the fault was not reached: this build must match the clean
			// image, and the loop over n ends here.
			bool hit = bootsim::call_count(op) >= n;
			if (!hit) {
				ASSERT_EQ(err, 0) << bootsim::last_error_message();
				EXPECT_EQ(image(size), clean);
				initrd_release(&record);
				break;
			}
			ASSERT_EQ(err, ERR_OUT_OF_MEMORY) << bootsim::last_error_message();
			EXPECT_EQ(bootsim::last_error_message(), "out of memory");
			EXPECT_EQ(record.components, nullptr) << "the failing pass releases the record";
			// The image pages belong to the fixture and not to the record, so they are given back
			// here before the leak check. target stays 0 if the failure came before they were
			// taken.
			if (target)
				pages_free(target, pages);
			target = 0;
			expect_nothing_left();
			ASSERT_LT(n, 100000u);
		}
	}
}

}
