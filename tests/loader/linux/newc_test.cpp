// SPDX-License-Identifier: MIT
/* newc entries and the parent directories of one run. */
#include "tests/loader/linux/support.h"

#include <cstring>

using namespace initrd_test;

namespace {

// The buffer holds nine bytes, eight for the digits and a ninth '#' as a guard, so a stray
// terminator shows up as a changed out[8]. The field must stay exactly eight wide because entries
// place fields back to back.
TEST(hex8_field, writes_eight_lowercase_digits_without_terminator)
{
	struct {
		uint32_t value;
		const char *text;
	} cases[] = {
		{0, "00000000"}, {5, "00000005"}, {0x81ff, "000081ff"},
		{0xdeadbeef, "deadbeef"}, {0xffffffff, "ffffffff"}, {0x10000000, "10000000"},
		/* every digit in some place, and 9 next to a on both sides */
		{0x01234567, "01234567"}, {0x89abcdef, "89abcdef"}, {0x9a9a9a9a, "9a9a9a9a"},
		{0xa9a9a9a9, "a9a9a9a9"},
	};
	for (const auto &c : cases) {
		char out[9];
		memset(out, '#', sizeof(out));
		hex8_field(out, c.value);
		EXPECT_EQ(std::string(out, 8), c.text) << c.value;
		EXPECT_EQ(out[8], '#') << "wrote past the field for " << c.value;
	}
}

// Writes one header into a '#'-filled buffer, so a test can look at the byte just past the end.
// The length comes from the end pointer newc_write_header returns. The buffer is 200 bytes, and a
// name of up to 85 characters (110 + 85 + 1 = 196) still leaves a '#' after the entry.
std::string entry_of(const std::string &name, uint32_t mode, uint64_t size, size_t *length)
{
	std::string out(200, '#');
	char *end = newc_write_header(out.data(), name.data(), name.size(), mode, size);
	*length = end - out.data();
	return out;
}

TEST(newc_write_header, file_entry_fields_at_their_offsets)
{
	size_t length;
	std::string out = entry_of("etc/a", NEWC_MODE_FILE, 5, &length);

	// 110 header bytes, five name bytes and a NUL make 116, already a multiple of 4, so no fill
	// follows.
	ASSERT_EQ(length, 116u);
	// The name is built with an explicit length of 6, since a plain literal would lose its NUL.
	EXPECT_EQ(out.substr(0, 116),
		  "070701" "00000000" "000081ff" "00000000" "00000000" "00000001" "00000000"
		  "00000005" "00000000" "00000000" "00000000" "00000000" "00000006" "00000000"
		  + std::string("etc/a\0", 6));
	EXPECT_EQ(out[116], '#');
}

TEST(newc_write_header, entry_lengths_and_fill)
{
	struct {
		std::string name;
		uint32_t mode;
		uint64_t size;
		// Header, name, NUL and fill up to a multiple of 4. File data is not counted: the
		// 26-letter name gives 110 + 27 = 137, filled to 140, although its size is 3.
		size_t length;
	} cases[] = {
		{"TRAILER!!!", 0, 0, 124},
		{"x", NEWC_MODE_FILE, 0, 112},		/* 110 + 2: no fill */
		{"", NEWC_MODE_FILE, 0, 112},		/* 110 + 1 + 1 fill */
		{"ab", NEWC_MODE_DIR, 0, 116},		/* 110 + 3 + 3 fill */
		{"x/y", NEWC_MODE_DIR, 0, 116},
		{"abcdefghijklmnopqrstuvwxyz", NEWC_MODE_FILE, 3, 140},
	};
	for (const auto &c : cases) {
		size_t length;
		std::string out = entry_of(c.name, c.mode, c.size, &length);
		EXPECT_EQ(length, c.length) << c.name;
		// The computed size must match what the writer really emits, or offsets worked out
		// beforehand would not fit the bytes.
		EXPECT_EQ(newc_entry_size(c.name.size()), c.length) << c.name;
		EXPECT_EQ(out.substr(0, length),
			  newc_header(c.name, c.mode, (uint32_t)c.size)) << c.name;
		EXPECT_EQ(out[length], '#') << c.name;
	}
}

TEST(newc_write_header, trailer_bytes)
{
	size_t length;
	std::string out = entry_of(NEWC_TRAILER_NAME, 0, 0, &length);
	ASSERT_EQ(length, 124u);
	// The 8-digit fields start after the 6-byte magic, so field i, counted from 0, begins at 6 + 8
	// * i: mode is field 1 at 14, filesize field 6 at 54.
	EXPECT_EQ(out.substr(14, 8), "00000000");	/* mode */
	EXPECT_EQ(out.substr(38, 8), "00000001");	/* nlink */
	EXPECT_EQ(out.substr(54, 8), "00000000");	/* filesize */
	EXPECT_EQ(out.substr(94, 8), "0000000b");	/* namesize */
	// Ten name bytes, the NUL and three fill bytes: 110 + 11 = 121 is rounded up to 124.
	EXPECT_EQ(out.substr(110, 14), std::string("TRAILER!!!\0\0\0\0", 14));
}

// The writer cuts the size silently and reports no error, so a file of 4 GiB or more has to be
// refused before this point, as the sizing pass does.
TEST(newc_write_header, file_size_field_keeps_the_low_32_bits)
{
	size_t length;
	std::string out = entry_of("f", NEWC_MODE_FILE, 0x1234567890ULL, &length);
	EXPECT_EQ(out.substr(54, 8), "34567890");
}

/* The parent-directory step runs on the machine: it allocates through the host. */
class parents : public module_machine {
protected:
	parents() { setup_config.debug = "linux"; }
	// The run's memory comes from the host, so it is released before the machine stops. Some tests
	// have freed the run already, so freeing an emptied run must do nothing.
	void TearDown() override
	{
		dir_run_free(&run);
		stop();
	}
	dir_run run = {};

	static std::vector<std::string> creating_lines() { return debug_lines_with("Creating directory"); }
};

TEST_F(parents, x_y_z_writes_x_then_x_y_with_their_debug_lines)
{
	std::string out(400, '#');
	// A nonzero start shows that the count is set by the call, not added to.
	uint64_t count = 99;

	ASSERT_EQ(archive_add_parents("x/y/z", &run, out.data(), &count), 0);
	// "x" takes 112 bytes and "x/y" takes 110 + 4 = 114, filled to 116; z is the member itself and
	// gets no directory entry.
	EXPECT_EQ(count, 228u);
	EXPECT_EQ(out.substr(0, 228),
		  newc_header("x", NEWC_MODE_DIR, 0) + newc_header("x/y", NEWC_MODE_DIR, 0));
	EXPECT_EQ(out.substr(14, 8), "000041ff");
	EXPECT_EQ(out.substr(38, 8), "00000001");
	EXPECT_EQ(out[228], '#');

	auto lines = creating_lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_NE(lines[0].find("loader/linux:"), std::string::npos) << lines[0];
	// The line shows the whole name, then the part from the slash that ends the directory being
	// created.
	EXPECT_NE(lines[0].find(": Creating directory x/y/z, /y/z\n"), std::string::npos) << lines[0];
	EXPECT_NE(lines[1].find(": Creating directory x/y/z, /z\n"), std::string::npos) << lines[1];
}

// A call without a destination still records the directories in the run. Counting and then writing
// the same names therefore needs a fresh run for the second pass, or the directories would be left
// out.
TEST_F(parents, without_destination_counts_and_prints_nothing)
{
	uint64_t count = 99;
	ASSERT_EQ(archive_add_parents("x/y/z", &run, nullptr, &count), 0);
	EXPECT_EQ(count, 228u);
	EXPECT_TRUE(creating_lines().empty());

	/* The same run has them now: nothing new, in either mode. */
	std::string out(16, '#');
	ASSERT_EQ(archive_add_parents("x/y/other", &run, out.data(), &count), 0);
	EXPECT_EQ(count, 0u);
	EXPECT_EQ(out, std::string(16, '#'));
	EXPECT_TRUE(creating_lines().empty());
}

TEST_F(parents, names_and_counts_table)
{
	/* Each row is a fresh run of names; the directories written and their
	 * total length for each name. */
	struct step {
		const char *name;
		std::vector<std::string> directories;
	};
	// Directories match by their components, not their spelling: after "a//b/c", the name "a/b/d"
	// adds nothing. The whole path counts, so "y" is new even after "x/y". Leading slashes yield
	// no directory, while a trailing one makes the part before it a parent.
	std::vector<std::vector<step>> runs = {
		{{"", {}}},
		{{"plain", {}}},
		{{"a//b/", {"a", "a//b"}}},
		{{"a//b/c", {"a", "a//b"}}, {"a/b/d", {}}},
		{{"a/b", {"a"}}, {"a/c", {}}, {"b/a/c", {"b", "b/a"}}},
		{{"x/y/z", {"x", "x/y"}}, {"y/z", {"y"}}, {"x/z/q", {"x/z"}}},
		{{"p/", {"p"}}, {"p/q", {}}},
		/* A directory whose name begins another one's is a different directory. */
		{{"lib64/a", {"lib64"}}, {"lib/b", {"lib"}}, {"lib6/c", {"lib6"}}, {"lib64x", {}}},
		{{"/lead", {}}, {"//", {}}},
	};
	for (const auto &names : runs) {
		for (const auto &s : names) {
			std::string out(1024, '#');
			std::string expect;
			for (const auto &d : s.directories)
				expect += newc_header(d, NEWC_MODE_DIR, 0);
			uint64_t count = 99;
			ASSERT_EQ(archive_add_parents(s.name, &run, out.data(), &count), 0) << s.name;
			EXPECT_EQ(count, expect.size()) << s.name;
			EXPECT_EQ(out.substr(0, count), expect) << s.name;
			EXPECT_EQ(out[count], '#') << s.name;
		}
		// Empties the run so that the next row starts with no known directories; it stays usable
		// without further setup.
		dir_run_free(&run);
	}
}

/* Recording and releasing a run take the same stack at any depth: 600,000
 * levels, then branches off every level, on a firmware-sized stack. */
TEST_F(parents, deep_and_branching_runs_fit_a_firmware_stack)
{
	const size_t depth = 600000;
	const std::string deep = deep_name(depth);
	uint64_t count = 0, branches = 0;
	// deep_err starts as a failure so that only a completed call can clear it; branch_err starts
	// at 0 because the loop goes on only while it is 0.
	int deep_err = -1, branch_err = 0;
	uint64_t before = bootsim::live().mem_blocks, blocks = 0;

	ASSERT_TRUE(run_on_stack(FIRMWARE_STACK, [&] {
		deep_err = archive_add_parents(deep.c_str(), &run, nullptr, &count);
		/* A sibling under every tenth level: the tree is deep and wide. */
		for (size_t k = 0; k < depth && !branch_err; k += 10000) {
			uint64_t n;
			// The first 2 * k characters are k levels with their slashes. Each branch adds two
			// directories, with names of 2k + 1 and 2k + 3 characters; for k = 0 these are "b" and
			// "b/c".
			std::string branch = deep.substr(0, 2 * k) + "b/c/d";
			branch_err = archive_add_parents(branch.c_str(), &run, nullptr, &n);
			branches += n;
		}
		// Taken before the release, while all nodes are still held. The checks run after the small
		// stack is left, so their own stack use does not count against it.
		blocks = bootsim::live().mem_blocks;
		dir_run_free(&run);
	}));
	EXPECT_EQ(deep_err, 0);
	EXPECT_EQ(branch_err, 0);
	EXPECT_EQ(count, deep_directories_size(depth));
	EXPECT_EQ(branches, [&] {
		uint64_t total = 0;
		for (size_t k = 0; k < depth; k += 10000)
			total += newc_entry_size(2 * k + 1) + newc_entry_size(2 * k + 3);
		return total;
	}());
	/* A name and a node for each directory, and the run's index. */
	EXPECT_EQ(blocks - before, 2 * (depth + 2 * (depth / 10000)) + 1);
	EXPECT_EQ(bootsim::live().mem_blocks, before);
	EXPECT_EQ(bootsim::live().host_errors, 0u);
}

TEST_F(parents, allocation_failure_releases_the_new_node_only)
{
	for (const char *op : {"mem_zalloc", "str_ndup"}) {
		uint64_t count;
		ASSERT_EQ(archive_add_parents("a/b", &run, nullptr, &count), 0);
		auto before = bootsim::live().mem_blocks;

		// Fails the very next call of this operation. "a" is already known, so that call belongs
		// to the node for "a/c".
		ASSERT_TRUE(add_fault(fault(op, bootsim::call_count(op) + 1)));
		EXPECT_EQ(archive_add_parents("a/c/d", &run, nullptr, &count), ERR_OUT_OF_MEMORY) << op;
		EXPECT_EQ(bootsim::live().mem_blocks, before) << op;
		bootsim::fail_clear();

		/* The run is intact: a/c is still new, a is not. */
		ASSERT_EQ(archive_add_parents("a/c/d", &run, nullptr, &count), 0);
		// Only "a/c", three characters long, is counted: 110 + 4 filled to 116. A total that
		// included "a" would mean the failed call had damaged the run.
		EXPECT_EQ(count, newc_entry_size(3)) << op;
		dir_run_free(&run);
		EXPECT_EQ(bootsim::live().mem_blocks, 0u) << op;
	}
}

}
