// SPDX-License-Identifier: MIT
/* The command line: which arguments are accepted, and that the program runs
 * etherwake for those only, with the arguments unchanged. */
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/wait.h>

#include "lanwake/lanwake.h"
#include "tests/lanwake/wake_rig.h"
#include "tests/support/skip.h"

using namespace lanwake_test;

namespace {

enum verdict { ACCEPTED, BAD_MAC, BAD_INTERFACE, USAGE };

struct argument_case {
	std::vector<std::string> args;
	// The first complaint expected: too few arguments come before a bad MAC address, and that
	// before a bad interface name.
	verdict expected;
};

// Both tests over the command line read this table. The limits are tried from both sides: a MAC
// address of 16, 17 and 18 characters, an interface name of 0, 1, 15 and 16. Characters that mean
// something to a shell are there because the command goes through sh -c.
const argument_case cases[] = {
	{ { "0a:1B:2c:3D:4e:5F", "eth0" }, ACCEPTED },
	{ { "02:00:00:00:00:01", "e" }, ACCEPTED },
	{ { "02:AB:cd:EF:09:90", "abcdefghijklmno" }, ACCEPTED },
	{ { "02:de:ad:be:ef:01", "br.lan-0_x" }, ACCEPTED },
	{ { "02:de:ad:be:ef:02", "wlan0", "ignored third" }, ACCEPTED },
	{ { "02:00:00:00:00:0", "eth0" }, BAD_MAC },		/* 16 characters */
	{ { "02:00:00:00:00:011", "eth0" }, BAD_MAC },		/* 18 characters */
	{ { "02-00-00-00-00-01", "eth0" }, BAD_MAC },
	{ { "02:00:00:00:00:0g", "eth0" }, BAD_MAC },
	{ { "02:00:00:00:00:0G", "eth0" }, BAD_MAC },
	{ { "02:00:00:00:00001", "eth0" }, BAD_MAC },		/* a colon missing */
	{ { "", "eth0" }, BAD_MAC },
	{ { "$(id)", "eth0" }, BAD_MAC },
	{ { "02:00:00:00:00:01", "" }, BAD_INTERFACE },
	{ { "02:00:00:00:00:01", "abcdefghijklmnop" }, BAD_INTERFACE },	/* 16 */
	{ { "02:00:00:00:00:01", "eth 0" }, BAD_INTERFACE },
	{ { "02:00:00:00:00:01", "eth/0" }, BAD_INTERFACE },
	{ { "02:00:00:00:00:01", "eth0;id" }, BAD_INTERFACE },
	{ { "02:00:00:00:00:01", "$(id)" }, BAD_INTERFACE },
	{ { "02:00:00:00:00:01", "eth0'" }, BAD_INTERFACE },
	{ { "02:00:00:00:00:01", "eth0\"" }, BAD_INTERFACE },
	{ {}, USAGE },
	{ { "02:00:00:00:00:01" }, USAGE },
	{ { "--help" }, USAGE },		/* no options: one argument too few */
	{ { "--version" }, USAGE },
	{ { "--help", "eth0" }, BAD_MAC },
};

std::string describe(const argument_case &c)
{
	std::string text = "lanwake";

	// The quotes keep an empty argument visible in a failure message.
	for (const std::string &arg : c.args)
		text += " '" + arg + "'";
	return text;
}

TEST(lanwake_arguments, forms_are_checked_as_in_the_table)
{
	for (const argument_case &c : cases) {
		// These rows have fewer than two arguments, so the indexing below would run past the end
		// of the vector.
		if (c.expected == USAGE)
			continue;
		EXPECT_EQ(valid_mac_address(c.args[0].c_str()) == 1, c.expected != BAD_MAC) << describe(c);
		// A BAD_MAC row says nothing about its interface name, so that name is judged only when
		// the address is good.
		if (c.expected != BAD_MAC) {
			EXPECT_EQ(valid_interface_name(c.args[1].c_str()) == 1, c.expected == ACCEPTED)
				<< describe(c);
		}
	}
}

TEST(lanwake_arguments, program_runs_etherwake_only_for_accepted_arguments)
{
	wake_rig rig;

	SKIP_UNLESS(rig.unavailable().empty(), rig.unavailable());
	for (const argument_case &c : cases) {
		SCOPED_TRACE(describe(c));
		child_outcome outcome = rig.run(LANWAKE_PROGRAM, c.args);
		// Taken on each pass, since the counts below are meant for one run of the program.
		std::vector<wake_record> records = rig.take_records();

		SKIP_UNLESS(usable(outcome), outcome.err);
		ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.err;
		if (c.expected != ACCEPTED) {
			const char *wanted = c.expected == USAGE   ? "usage: lanwake MAC-ADDRESS INTERFACE\n"
					     : c.expected == BAD_MAC ? "lanwake: invalid MAC address"
								     : "lanwake: invalid interface name";
			EXPECT_EQ(WEXITSTATUS(outcome.status), 2);
			// A prefix match, since the two "invalid" messages may go on after these words. The
			// usage text has its newline included, so with the count of one below it is the whole
			// output.
			EXPECT_EQ(outcome.err.rfind(wanted, 0), 0u) << outcome.err;
			EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
			EXPECT_EQ(outcome.err.back(), '\n');
			EXPECT_EQ(records.size(), 0u);
			continue;
		}
		const std::string &mac = c.args[0], &interface = c.args[1];
		EXPECT_EQ(WEXITSTATUS(outcome.status), 0) << outcome.err;
		ASSERT_EQ(records.size(), 2u);
		// The frame to the card's own address comes first, then the broadcast one with -b.
		EXPECT_EQ(records[0].all("arg"),
			  (std::vector<std::string>{ "/usr/sbin/etherwake", "-i", interface, mac }));
		EXPECT_EQ(records[1].all("arg"),
			  (std::vector<std::string>{ "/usr/sbin/etherwake", "-i", interface, "-b", mac }));
		// The parent is the shell, whose last argument shows the command as lanwake built it,
		// before it was split into words.
		EXPECT_EQ(records[0].all("parent_arg"),
			  (std::vector<std::string>{ "sh", "-c",
						     "/usr/sbin/etherwake -i " + interface + " " + mac }));
	}
}

/* Each command fits its bound whole or is refused: never cut short. The
 * longest accepted arguments make 59 characters, far below the 511 bytes
 * main allows; a bound one byte short of a command refuses it. */
TEST(wake_command, fits_whole_or_is_refused)
{
	// The longest forms accepted, 17 and 15 characters. The broadcast command is then 19 for the
	// path, 4 for " -i ", 15, 4 for " -b " and 17, which makes 59.
	const std::string mac = "02:AB:cd:EF:09:90", interface = "abcdefghijklmno";
	const std::string unicast = "/usr/sbin/etherwake -i " + interface + " " + mac;
	const std::string broadcast = "/usr/sbin/etherwake -i " + interface + " -b " + mac;
	ASSERT_EQ(broadcast.size(), 59u);

	for (int b : {0, 1}) {
		const std::string &want = b ? broadcast : unicast;
		SCOPED_TRACE(want);
		char buffer[512];
		EXPECT_EQ(wake_command(buffer, 511, interface.c_str(), mac.c_str(), b), 0);
		EXPECT_EQ(std::string(buffer), want);
		// The bound counts the terminating null: the broadcast command of 59 characters fits in 60
		// bytes and is refused at 59, two lines further down.
		EXPECT_EQ(wake_command(buffer, want.size() + 1, interface.c_str(), mac.c_str(), b), 0);
		EXPECT_EQ(std::string(buffer), want);
		EXPECT_EQ(wake_command(buffer, want.size(), interface.c_str(), mac.c_str(), b), -1);
		EXPECT_EQ(wake_command(buffer, 1, interface.c_str(), mac.c_str(), b), -1);
		// Longer than the bound by itself, so the refusal is also tried at the full bound of 511.
		const std::string huge(600, 'x');
		EXPECT_EQ(wake_command(buffer, 511, huge.c_str(), mac.c_str(), b), -1);
	}
}

} // namespace
