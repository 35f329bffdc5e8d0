// SPDX-License-Identifier: MIT
/* A file that changes between the initrd plan and the writing pass reaches
 * the module as a short read, which it reports by the argument as typed. */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "loader/linux/initrd.h"
#include "tests/support/machine.h"

namespace {

struct change_case {
	const char *what;
	const char *argument;	/* the one whose file changes */
	const char *command;	/* run in the scratch directory on that file, F */
	bool short_read;
};

void PrintTo(const change_case &c, std::ostream *os)
{
	*os << c.what;
}

class changed_initrd : public test_support::machine, public ::testing::WithParamInterface<change_case> {
protected:
	/* Plans the initrd of args, applies the case's change to its file in
	 * where, runs the writing pass and checks the short read it must report
	 * by the argument as typed; a pass that goes through hands the image to
	 * check_image. plain and newc are the indexes of the two changing words. */
	void plan_change_and_assemble(test_support::arg_vector &args, const std::string &where,
		int plain, int newc, const std::function<void(const std::string &)> &check_image)
	{
		const change_case &c = GetParam();
		initrd_plan_record record{};
		ASSERT_EQ(initrd_plan(args.argc(), args.argv(), &record), 0) << bootsim::last_error_message();
		uint64_t pages = host_page_count(initrd_get_size(&record));
		uint64_t target = pages_alloc_any(pages);
		ASSERT_NE(target, 0u);

		bool is_plain = std::string(c.argument) == "plain";
		std::string file = is_plain ? "plain.img" : "conf";
		std::string typed = args.argv()[is_plain ? plain : newc];
		ASSERT_EQ(test_support::shell("cd " + where + " && F=" + file + " && " + c.command), 0);

		int err = initrd_assemble(&record, args.argv(), reinterpret_cast<void *>(target));
		if (c.short_read) {
			EXPECT_EQ(err, ERR_FILE_READ);
			EXPECT_EQ(bootsim::last_error_message(), "premature end of file " + typed);
			EXPECT_EQ(record.components, nullptr) << "the failing pass releases the record";
		} else {
			EXPECT_EQ(err, 0) << bootsim::last_error_message();
			check_image(std::string(reinterpret_cast<const char *>(target), initrd_get_size(&record)));
			initrd_release(&record);
		}
		pages_free(target, pages);
		test_support::expect_nothing_left();
	}

	/* plain.img and conf in folder (of dir, "" or ending in '/'), their times
	 * in the past, so that any write shows whatever the clock's granularity. */
	void write_old_files(const std::string &folder)
	{
		dir.write(folder + "plain.img", std::string(5000, 'p'));
		dir.write(folder + "conf", std::string(3000, 'c'));
		ASSERT_EQ(test_support::shell("cd " + dir / folder + " && touch -d @1000000000 plain.img conf"), 0);
	}
};

TEST_P(changed_initrd, fails_the_writing_pass_as_a_premature_end)
{
	write_old_files("");
	test_support::arg_vector args({dir / "plain.img", "newc:etc/conf:" + dir / "conf"});
	plan_change_and_assemble(args, dir.path(), 0, 1, [](const std::string &image) {
		EXPECT_EQ(image.substr(0, 5000), std::string(5000, 'p'));
		EXPECT_NE(image.find("etc/conf" + std::string(2, '\0') + std::string(3000, 'c')), std::string::npos);
	});
}

/* Changes checked with the file's descriptor kept and without it. */
const std::vector<change_case> changes = {
	{"plain_truncated", "plain", "truncate -s 100 $F", true},
	{"plain_grown", "plain", "echo more >> $F", true},
	{"newc_rewritten_in_place", "newc", "printf %3000s x | dd of=$F conv=notrunc status=none", true},
	{"newc_replaced", "newc", "printf %3000s x > $F.new && mv $F.new $F", true},
	{"newc_removed", "newc", "rm $F", true},
	{"newc_linked_under_another_name", "newc", "ln $F $F.2", false},
};

std::string case_name(const ::testing::TestParamInfo<change_case> &info)
{
	return info.param.what;
}

INSTANTIATE_TEST_SUITE_P(cases, changed_initrd, ::testing::ValuesIn(changes), case_name);

/* The same changes to a file that has no descriptor of its own when the
 * writing pass starts: the descriptors open are fewer than the files, and the
 * changed one is opened again by name. */
class changed_initrd_uncached : public changed_initrd {
protected:
	void SetUp() override
	{
		ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
		struct rlimit low = saved;
		low.rlim_cur = 24;	/* a cache of 12 */
		ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
		changed_initrd::SetUp();
	}
	void TearDown() override
	{
		changed_initrd::TearDown();
		setrlimit(RLIMIT_NOFILE, &saved);
	}
	struct rlimit saved;
};

TEST_P(changed_initrd_uncached, fails_the_writing_pass_as_a_premature_end)
{
	std::vector<std::string> words;
	for (int i = 0; i < 16; i++) {
		dir.write("early" + std::to_string(i), std::string(10, 'e'));
		words.push_back(dir / ("early" + std::to_string(i)));
	}
	write_old_files("sub/");
	words.push_back(dir / "sub/plain.img");
	words.push_back("newc:etc/conf:" + dir / "sub/conf");
	test_support::arg_vector args(words);
	plan_change_and_assemble(args, dir.path() + "/sub", 16, 17, [](const std::string &image) {
		EXPECT_NE(image.find(std::string(5000, 'p')), std::string::npos);
		EXPECT_NE(image.find("etc/conf" + std::string(2, '\0') + std::string(3000, 'c')), std::string::npos);
	});
}

/* Those, and the changes that only a file opened again by name meets. */
std::vector<change_case> uncached_changes()
{
	std::vector<change_case> all = changes;
	all.insert(all.end(), {
		{"newc_swapped_for_a_fifo", "newc", "mv $F $F.old && mkfifo $F", true},
		{"newc_swapped_for_a_symlink_to_a_copy", "newc", "cp -p $F $F.copy && rm $F && ln -s $F.copy $F", true},
		{"plain_swapped_for_a_device", "plain", "mv $F $F.old && ln -s /dev/zero $F", true},
		{"plain_renamed_away", "plain", "mv $F $F.old", true},
		{"directory_renamed", "plain", "cd .. && mv sub sub.old", true},
		{"newc_renamed_back_and_forth", "newc", "mv $F $F.x && mv $F.x $F", false},
	});
	return all;
}

INSTANTIATE_TEST_SUITE_P(cases, changed_initrd_uncached, ::testing::ValuesIn(uncached_changes()), case_name);

}
