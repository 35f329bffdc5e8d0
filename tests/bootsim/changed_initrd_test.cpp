/* A file that changes between the initrd plan and the writing pass reaches
 * the module as a short read, which it reports by the argument as typed. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

class changed_initrd : public test_support::machine, public ::testing::WithParamInterface<change_case> {};

TEST_P(changed_initrd, fails_the_writing_pass_as_a_premature_end)
{
	const change_case &c = GetParam();
	dir.write("plain.img", std::string(5000, 'p'));
	dir.write("conf", std::string(3000, 'c'));
	/* Times in the past, so that any write shows whatever the clock's granularity. */
	ASSERT_EQ(test_support::shell("cd " + dir.path() + " && touch -d @1000000000 plain.img conf"), 0);
	test_support::arg_vector args({dir / "plain.img", "newc:etc/conf:" + dir / "conf"});
	initrd_plan_record record{};
	ASSERT_EQ(initrd_plan(args.argc(), args.argv(), &record), 0) << bootsim::last_error_message();
	uint64_t pages = (initrd_get_size(&record) + 4095) / 4096;
	uint64_t target = pages_alloc_any(pages);
	ASSERT_NE(target, 0u);

	std::string file = std::string(c.argument) == "plain" ? "plain.img" : "conf";
	std::string typed = std::string(c.argument) == "plain" ? args.argv()[0] : args.argv()[1];
	ASSERT_EQ(test_support::shell("cd " + dir.path() + " && F=" + file + " && " + c.command), 0);

	int err = initrd_assemble(&record, args.argv(), reinterpret_cast<void *>(target));
	if (c.short_read) {
		EXPECT_EQ(err, ERR_FILE_READ);
		EXPECT_EQ(bootsim::last_error_message(), "premature end of file " + typed);
		EXPECT_EQ(record.components, nullptr) << "the failing pass releases the record";
	} else {
		EXPECT_EQ(err, 0) << bootsim::last_error_message();
		std::string image(reinterpret_cast<const char *>(target), initrd_get_size(&record));
		EXPECT_EQ(image.substr(0, 5000), std::string(5000, 'p'));
		EXPECT_NE(image.find("etc/conf" + std::string(2, '\0') + std::string(3000, 'c')), std::string::npos);
		initrd_release(&record);
	}
	pages_free(target, pages);
	test_support::expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(cases, changed_initrd, ::testing::Values(
	change_case{"plain_truncated", "plain", "truncate -s 100 $F", true},
	change_case{"plain_grown", "plain", "echo more >> $F", true},
	change_case{"newc_rewritten_in_place", "newc", "printf %3000s x | dd of=$F conv=notrunc status=none", true},
	change_case{"newc_replaced", "newc", "printf %3000s x > $F.new && mv $F.new $F", true},
	change_case{"newc_removed", "newc", "rm $F", true},
	change_case{"newc_linked_under_another_name", "newc", "ln $F $F.2", false}),
	[](const auto &info) { return std::string(info.param.what); });

}
