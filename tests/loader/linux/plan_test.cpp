// SPDX-License-Identifier: MIT
/* The sizing pass: argument grammar, measured sizes and its failure paths. */
#include "tests/loader/linux/support.h"
#include "tests/support/working_directory.h"

using namespace initrd_test;

namespace {

/* Runs in a scratch directory so that arguments name files as typed. */
class plan : public module_machine {
protected:
	void SetUp() override
	{
		module_machine::SetUp();
		ASSERT_TRUE(here.entered());
	}
	void TearDown() override
	{
		initrd_release(&record);
		module_machine::TearDown();
	}

	int run(const std::vector<std::string> &words)
	{
		args = std::make_unique<arg_vector>(words);
		record = initrd_plan_record{};
		return initrd_plan(args->argc(), args->argv(), &record);
	}

	working_directory here{dir.path()};
	std::unique_ptr<arg_vector> args;
	initrd_plan_record record{};
};

TEST_F(plan, argument_grammar)
{
	struct {
		const char *argument;
		const char *newc_name;	/* null: plain */
		const char *file_name;
	} cases[] = {
		{"newc:/etc/a:fileA", "etc/a", "fileA"},
		{"newc:a:b:c", "a", "b:c"},
		{"newc:::f", "", ":f"},
		{"newc:///a//b/:f", "a//b/", "f"},
		{"newc:x::f", "x", ":f"},
		{"newc:///a//b/c:f", "a//b/c", "f"},
		/* A name of only slashes is the empty name; '.' and '..' stay. */
		{"newc:///:f", "", "f"},
		{"newc:./a/../b:f", "./a/../b", "f"},
		/* Close to what is refused, but sound entries. */
		{"newc:TRAILER!!!x:f", "TRAILER!!!x", "f"},
		{"newc:a/TRAILER!!!:f", "a/TRAILER!!!", "f"},
		{"newc:.x/..y/z.:f", ".x/..y/z.", "f"},
		{"newc:.../a:f", ".../a", "f"},
		{"newc:etc/a", nullptr, "newc:etc/a"},
		{"newc://x", nullptr, "newc://x"},
		{"newc", nullptr, "newc"},
		{"initrd.img", nullptr, "initrd.img"},
	};
	/* The file's size tells which file was opened. */
	uint64_t size = 1;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.argument);
		dir.write(c.file_name, std::string(size, 'z'));
		ASSERT_EQ(run({c.argument}), 0) << bootsim::last_error_message();
		ASSERT_EQ(record.component_count, 1);
		const initrd_component &slot = record.components[0];
		EXPECT_EQ(slot.file_size, size);
		if (c.newc_name) {
			ASSERT_NE(slot.newc_name, nullptr);
			EXPECT_STREQ(slot.newc_name, c.newc_name);
		} else {
			EXPECT_EQ(slot.newc_name, nullptr);
		}
		initrd_release(&record);
		EXPECT_EQ(bootsim::live().files, 0u);
		size++;
	}
}

/* A reader stops at an entry named TRAILER!!!: that name is refused, also as
 * the first component, before its file or any later one is opened. */
TEST_F(plan, the_trailer_name_is_refused_as_typed)
{
	dir.write("f", "1");
	const char *refused[] = {
		"newc:TRAILER!!!:f", "newc:///TRAILER!!!:f", "newc:TRAILER!!!/x:f",
		"newc:TRAILER!!!//x/y:f", "newc:TRAILER!!!/:f",
	};
	for (const char *typed : refused) {
		SCOPED_TRACE(typed);
		uint64_t opens = bootsim::call_count("file_open");
		EXPECT_EQ(run({"f", "newc:ok/x:f", typed, "newc:later:f"}), ERR_BAD_ARGUMENT);
		EXPECT_EQ(bootsim::last_error_message(), std::string("invalid newc name in ") + typed);
		EXPECT_EQ(bootsim::call_count("file_open"), opens + 2) << "nothing after it is opened";
		EXPECT_EQ(record.components, nullptr);
		EXPECT_EQ(bootsim::live().files, 0u);
		EXPECT_EQ(bootsim::live().mem_blocks, 0u);
	}
}

TEST_F(plan, names_are_copies_not_pointers_into_the_arguments)
{
	dir.write("f", "12345");
	ASSERT_EQ(run({"newc:etc/a:f"}), 0);
	char *name = record.components[0].newc_name;
	EXPECT_FALSE(name >= args->argv()[0] && name < args->argv()[0] + 12);
}

TEST_F(plan, measured_sizes)
{
	dir.write("fileA", "AAAAA");
	dir.write("plain.img", "ppppppp");
	dir.write("fileB", "BBB");
	dir.write("three", "333");
	dir.write("empty", "");
	dir.write("newc:x", "xxxx");
	dir.write(":f", "f");
	struct {
		std::vector<std::string> args;
		uint64_t size;
	} cases[] = {
		{{"newc:/etc/a:fileA", "plain.img", "newc:x/y/z:fileB"}, 844},
		{{"plain.img"}, 7},
		{{"plain.img", "three"}, 11},
		{{"three", "plain.img"}, 11},
		{{"newc:a:empty"}, 236},
		{{"newc:x::f"}, 112 + 1 + 3 + 124},
		{{"newc:::f"}, 112 + 1 + 3 + 124},
		/* Directories a and a//b, then the file entry a//b/. */
		{{"newc:///a//b/:three"}, 112 + 116 + 116 + 3 + 1 + 124},
		/* newc:x is plain: the trailer closes the run before it. */
		{{"newc:a:empty", "newc:x"}, 112 + 124 + 4},
		/* One run: directory a once, two file entries, one trailer. */
		{{"newc:a/b:fileA", "newc:a/c:three"}, 112 + 116 + 8 + 116 + 4 + 124},
		/* Two runs: the second counts its directory again. */
		{{"newc:a/b:fileA", "three", "newc:a/c:fileB"},
		 112 + 116 + 8 + 124 + 4 + 112 + 116 + 4 + 124},
		{{"plain.img", "newc:d/e:empty"}, 8 + 112 + 116 + 124},
		{{"empty", "empty"}, 0},
		{{"newc:e:empty", "newc:e2:empty"}, 112 + 116 + 124},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		ASSERT_EQ(run(c.args), 0) << bootsim::last_error_message();
		EXPECT_EQ(initrd_get_size(&record), c.size);
		EXPECT_EQ(record.component_count, (int)c.args.size());
		EXPECT_EQ(bootsim::live().files, c.args.size());
		initrd_release(&record);
	}
	EXPECT_EQ(bootsim::live().files, 0u);
	EXPECT_EQ(bootsim::live().mem_blocks, 0u);
}

TEST_F(plan, release_twice_does_nothing_the_second_time)
{
	dir.write("f", "1");
	ASSERT_EQ(run({"newc:a/b:f", "f"}), 0);
	initrd_release(&record);
	EXPECT_EQ(record.components, nullptr);
	initrd_release(&record);
	EXPECT_EQ(bootsim::live().files, 0u);
	EXPECT_EQ(bootsim::live().mem_blocks, 0u);
	EXPECT_EQ(bootsim::live().host_errors, 0u);
}

TEST_F(plan, unopenable_second_file_closes_the_first_and_frees_every_name)
{
	dir.write("one", "1");
	dir.write("three", "333");
	ASSERT_NE(run({"newc:d/one:one", "newc:d/two:missing", "three"}), 0);
	EXPECT_NE(bootsim::last_error(), 0);
	EXPECT_EQ(record.components, nullptr);
	EXPECT_EQ(bootsim::live().files, 0u);
	EXPECT_EQ(bootsim::live().mem_blocks, 0u);
	EXPECT_EQ(bootsim::call_count("file_open"), 2u);
}

/* Every sum is 64 bits and checked: /dev/shm holds sparse files up to 2^63 - 1. */
TEST_F(plan, sizes_beyond_32_bits_and_the_overflow_of_64)
{
	scratch_dir shm("/dev/shm");
	const uint64_t max_file = (1ULL << 63) - 1;
	std::string huge = shm.sparse("huge", max_file);
	std::string huge2 = shm.sparse("huge2", max_file);
	std::string five_g = shm.sparse("5g", 5ULL << 30);
	dir.write("one", "1");

	ASSERT_EQ(run({five_g, "one"}), 0);
	EXPECT_EQ(initrd_get_size(&record), (5ULL << 30) + 1);
	initrd_release(&record);

	/* 2^63 - 1, one zero byte, 2^63 - 1: exactly 2^64 - 1. */
	ASSERT_EQ(run({huge, huge2}), 0);
	EXPECT_EQ(initrd_get_size(&record), UINT64_MAX);
	initrd_release(&record);

	struct {
		std::vector<std::string> args;
	} overflows[] = {
		{{huge, huge2, "one"}},		/* the alignment before "one" carries */
		{{huge, "one", huge2}},		/* 2^63 + 1 -> 2^63 + 4 + 2^63 - 1 */
		{{huge, huge2, "newc:a:one"}},
		{{"newc:a:one", huge, huge2}},
	};
	for (const auto &c : overflows) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		EXPECT_EQ(run(c.args), ERR_OUT_OF_RANGE);
		EXPECT_EQ(bootsim::last_error_message(), "overflow is detected");
		EXPECT_EQ(record.components, nullptr);
		EXPECT_EQ(bootsim::live().files, 0u);
		EXPECT_EQ(bootsim::live().mem_blocks, 0u);
	}
}

TEST_F(plan, newc_file_of_4_gib_is_refused)
{
	scratch_dir shm("/dev/shm");
	std::string just_below = shm.sparse("below", (1ULL << 32) - 1);
	std::string four_g = shm.sparse("4g", 1ULL << 32);

	ASSERT_EQ(run({"newc:ok:" + just_below}), 0);
	EXPECT_EQ(initrd_get_size(&record), 116 + (1ULL << 32) - 1 + 1 + 124);
	initrd_release(&record);

	/* A plain component of that size is fine. */
	ASSERT_EQ(run({four_g}), 0);
	EXPECT_EQ(initrd_get_size(&record), 1ULL << 32);
	initrd_release(&record);

	EXPECT_EQ(run({"newc:d/big:" + four_g}), ERR_OUT_OF_RANGE);
	EXPECT_EQ(bootsim::last_error_message(), "overflow is detected");
	EXPECT_EQ(bootsim::live().files, 0u);
	EXPECT_EQ(bootsim::live().mem_blocks, 0u);
}

/* Every host call the plan makes, failed in turn. */
TEST_F(plan, each_failing_host_call_leaves_nothing)
{
	dir.write("a", "a");
	dir.write("b", "bb");
	const std::vector<std::string> words = {"newc:/x/y/a:a", "b", "newc:x/z:b", "newc:w:a"};

	ASSERT_EQ(run(words), 0);
	initrd_release(&record);
	call_counts counts = count_calls();

	int failures = 0;
	for (std::string op : {"mem_calloc", "str_ndup", "mem_zalloc", "file_open", "mem_alloc"}) {
		for (uint64_t n = 1; n <= counts.at(op); n++) {
			std::string spec = fault(op, n);
			SCOPED_TRACE(spec);
			restart();
			ASSERT_TRUE(add_fault(spec));
			int err = run(words);
			EXPECT_NE(err, 0);
			if (op != "file_open") {
				EXPECT_EQ(err, ERR_OUT_OF_MEMORY);
			}
			EXPECT_EQ(err, bootsim::last_error());
			EXPECT_EQ(record.components, nullptr);
			EXPECT_EQ(bootsim::live().files, 0u);
			EXPECT_EQ(bootsim::live().mem_blocks, 0u);
			failures++;
		}
	}
	EXPECT_GT(failures, 0);
}

}
