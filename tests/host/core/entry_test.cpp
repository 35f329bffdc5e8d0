// SPDX-License-Identifier: MIT
/* Boot entries alone: the version order, file names and their counters,
 * the keys of an entry, the options as the kernel splits them, the order. */
#include <cstring>
#include <vector>

#include "host/core/entry.h"
#include "tests/host/core/test_host.h"
#include "tests/support/files.h"

namespace {

using core_test::core;

// A comparison promises the sign of its result and not its size, so tests reduce it first: -5
// gives 0 - 1 = -1.
int sign(int v)
{
	return (v > 0) - (v < 0);
}

struct version_case {
	const char *a, *b;
	int order;	/* of a against b */
};

TEST_F(core, versions_compare_as_the_uapi_examples_say)
{
	// Digits compare by value, so 6.1.0-13 is newer than 6.1.0-9 and 007 equals 7. The long rows
	// of nines do not fit in 64 bits, so converting them to an integer would lose the difference.
	// Characters such as _ and + merely separate: 1_ equals 1.
	const version_case cases[] = {
		{"11", "11", 0}, {"systemd-123", "systemd-123", 0}, {"bar-123", "foo-123", -1},
		{"123a", "123", 1}, {"123.a", "123", 1}, {"123.a", "123.b", -1}, {"123a", "123.a", 1},
		{"11\xce\xb1", "11\xce\xb2", 0}, {"B", "a", -1}, {"", "0", -1}, {"0.", "0", 1}, {"0.0", "0", 1},
		{"0", "~", 1}, {"", "~", 1}, {"1_", "1", 0}, {"_1", "1", 0}, {"1_", "1.2", -1},
		{"1_2_3", "1.3.3", 1}, {"1+", "1", 0}, {"+1", "1", 0}, {"1+", "1.2", -1}, {"1+2+3", "1.3.3", 1},
		/* Leading zeros, digits against letters, long numbers. */
		{"007", "7", 0}, {"1.010", "1.9", 1}, {"1a", "1", 1}, {"1", "a", 1}, {"a", "1", -1},
		{"99999999999999999999999", "99999999999999999999998", 1}, {"6.1.0-13", "6.1.0-9", 1},
		{"1~rc1", "1~rc2", -1}, {"1~~a", "1~a", -1}, {"rc", "0", -1}, {"1-", "1-.", 1}, {"1", "1.", -1}, {"1^", "1", 1}, {"1^a", "1.a", -1},
	};
	for (const auto &c : cases) {
		// Both directions are checked, so swapping the arguments must flip the sign and keep 0 at
		// 0.
		EXPECT_EQ(sign(core_version_compare(c.a, c.b)), c.order) << c.a << " against " << c.b;
		EXPECT_EQ(sign(core_version_compare(c.b, c.a)), -c.order) << c.b << " against " << c.a;
	}
	/* Each smaller than every one to its right, equal only to itself. */
	const char *chain[] = {"122.1", "123~rc1-1", "123", "123-a", "123-a.1", "123-1", "123-1.1",
			       "123^post1", "123.a-1", "123.1-1", "123a-1", "124-1"};
	const int n = int(sizeof(chain) / sizeof(chain[0]));
	// The index is the expected rank, so sign(i - j) is the answer for each of the 144 pairs.
	// Going beyond neighbours also catches an order that is not transitive.
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++)
			EXPECT_EQ(sign(core_version_compare(chain[i], chain[j])), sign(i - j)) << chain[i] << " " << chain[j];
}

// One file name with what parsing it and counting a boot must give.
struct name_case {
	const char *file;
	const char *id;		/* null: refused */
	bool counted;
	// The numbers after the plus and after the minus; done is 0 where the name has no second
	// number.
	uint64_t left, done;
	const char *renamed;	/* after a boot; null: none */
};

TEST_F(core, file_names_give_the_id_and_the_counters)
{
	// The id is in lower case and without the counter, while the new name keeps the case and the
	// width of the numbers: +10-00 becomes +09-01. Two digits cannot hold 100, so +1-99 becomes
	// +0-99. With 0 left there is no try to count and no new name.
	const name_case cases[] = {
		{"foo.conf", "foo.conf", false, 0, 0, nullptr},
		{"Foo-6.1.conf", "foo-6.1.conf", false, 0, 0, nullptr},
		{"foo+3.conf", "foo.conf", true, 3, 0, "foo+2-1.conf"},
		{"foo+3-0.conf", "foo.conf", true, 3, 0, "foo+2-1.conf"},
		{"foo+10-00.conf", "foo.conf", true, 10, 0, "foo+09-01.conf"},
		{"foo+1-99.conf", "foo.conf", true, 1, 99, "foo+0-99.conf"},
		{"foo+0-3.conf", "foo.conf", true, 0, 3, nullptr},
		{"a+b+2.conf", "a+b.conf", true, 2, 0, "a+b+1-1.conf"},
		{"FOO+2.CONF", "foo.conf", true, 2, 0, "FOO+1-1.CONF"},
		{"a+99999999999.conf", "a.conf", true, 99999999999ull, 0, "a+99999999998-1.conf"},
		/* Nearly counters: names as they stand. */
		{"a+.conf", "a+.conf", false, 0, 0, nullptr},
		{"a+3-.conf", "a+3-.conf", false, 0, 0, nullptr},
		{"a+-3.conf", "a+-3.conf", false, 0, 0, nullptr},
		{"a+3x.conf", "a+3x.conf", false, 0, 0, nullptr},
		{"a+3-1-1.conf", "a+3-1-1.conf", false, 0, 0, nullptr},
		{"a+12345678901234567890.conf", nullptr, false, 0, 0, nullptr},
		{"a.conf.bak", nullptr, false, 0, 0, nullptr},
		{".conf", ".conf", false, 0, 0, nullptr},
	};
	for (const auto &c : cases) {
		core_entry_name name;
		const char *problem = nullptr;
		int result = core_entry_name_parse(c.file, &name, &problem);
		// A refused name comes with a reason, and it is freed like a parsed one.
		if (!c.id) {
			EXPECT_EQ(result, ERR_BAD_ARGUMENT) << c.file;
			EXPECT_NE(problem, nullptr) << c.file;
			core_entry_name_free(&name);
			continue;
		}
		ASSERT_EQ(result, 0) << c.file;
		EXPECT_STREQ(name.id, c.id) << c.file;
		EXPECT_EQ(name.counted, c.counted) << c.file;
		EXPECT_EQ(name.left, c.left) << c.file;
		EXPECT_EQ(name.done, c.done) << c.file;
		// The caller owns the new name and frees it with port_free, which is also given the null
		// of a name that is not counted.
		char *renamed = core_entry_counted_name(c.file, &name);
		if (c.renamed)
			EXPECT_STREQ(renamed, c.renamed) << c.file;
		else
			EXPECT_EQ(renamed, nullptr) << c.file;
		port_free(renamed);
		core_entry_name_free(&name);
	}
}

// A whole entry file and the complaint it must cause.
struct parse_case {
	const char *what;
	// A std::string and not a C string, because one case has a NUL byte in the middle and its
	// length must be passed along.
	std::string text;
	const char *problem;	/* part of it; null: parses */
};

TEST_F(core, entries_parse_or_say_why_not)
{
	// A path may not climb above the root: /a/../../b goes down one and up two. Two dots count
	// when they are a whole component, so a..b and ... are plain names. Backslashes separate
	// components too, and the architecture is compared without regard to case. An unknown key is
	// skipped, while a known key that is not supported refuses the entry.
	const parse_case cases[] = {
		{"minimal", "linux /Image\n", nullptr},
		{"comments and blanks", "# a comment\n\n   \t\nlinux\t /Image  \r\n  # another\n", nullptr},
		{"no linux", "title T\noptions quiet\n", "no linux key"},
		{"linux without a file", "linux\n", "line 1: linux without a file"},
		{"efi", "linux /Image\nefi /x.efi\n", "line 2: key 'efi' is not supported"},
		{"overlay", "linux /Image\ndevicetree-overlay /o.dtbo\n", "key 'devicetree-overlay'"},
		{"uki", "uki /x.efi\n", "key 'uki'"},
		{"another architecture", "linux /Image\narchitecture x64\n", "for architecture 'x64'"},
		{"this architecture", "linux /Image\narchitecture AA64\n", nullptr},
		{"up and out", "linux /../Image\n", "outside the volume"},
		{"up in the middle", "linux /a/../../b\n", "outside the volume"},
		{"initrd up", "linux /Image\ninitrd ..\n", "outside the volume"},
		{"backslash", "linux \\..\\Image\n", "outside the volume"},
		{"dots in names", "linux /a..b/...\n", nullptr},
		{"control character", "linux /a\x1b[2J\n", "line 1: linux with a control character"},
		{"not UTF-8", "linux /Image\ntitle \xff\xfe\n", "not UTF-8"},
		{"overlong", "linux /Image\ntitle \xc0\xaf\n", "not UTF-8"},
		{"surrogate", "linux /Image\ntitle \xed\xa0\x80\n", "not UTF-8"},
		{"cut short", "linux /Image\ntitle \xe2\x82", "not UTF-8"},
		{"NUL", std::string("linux /Image\0x\n", 15), "NUL byte"},
		{"quote kept", "linux /Image\noptions a\"b c\"d\n", "option 'a\"b' cannot reach the kernel"},
		{"apostrophe", "linux /Image\noptions x='y'\n", "cannot reach the kernel"},
		{"tab in quotes", "linux /Image\noptions \"a\tb\"\n", "cannot reach the kernel"},
		{"unknown key", "linux /Image\nvendor-class kernel\n", nullptr},
		{"byte order mark", "\xef\xbb\xbflinux /Image\n", nullptr},
		{"byte order mark inside", "linux /Image\n\xef\xbb\xbftitle T\n", nullptr},
	};
	for (const auto &c : cases) {
		// Left uninitialised, since the parser has to fill it on both paths: problem is read after
		// a success as well as after a failure, and core_entry_free follows either way.
		core_entry e;
		int result = core_entry_parse(&e, c.text.data(), c.text.size());
		if (c.problem) {
			EXPECT_EQ(result, ERR_BAD_IMAGE) << c.what;
			// The check looks for a part of the message, so the wording around it is free to
			// change.
			EXPECT_NE(std::string(e.problem).find(c.problem), std::string::npos) << c.what << ": " << e.problem;
		} else {
			EXPECT_EQ(result, 0) << c.what << ": " << e.problem;
			EXPECT_STREQ(e.problem, "") << c.what;
		}
		core_entry_free(&e);
	}
}

TEST_F(core, an_entry_gives_its_keys_in_order)
{
	// A repeated title replaces the earlier one, while options and initrds add up in file order.
	// The options lines are trimmed and joined with one space, and the bare options at the end
	// adds nothing.
	std::string text = "title  Debian GNU/Linux 12  \nversion 6.1.0-13-arm64\nmachine-id 0123\nsort-key debian\n"
			   "options root=/dev/vda2\ninitrd /a\nlinux vmlinuz\ninitrd b\noptions  quiet \n"
			   "title Second title\ndevicetree /d.dtb\ninitrd /c\noptions\n";
	core_entry e;
	ASSERT_EQ(core_entry_parse(&e, text.data(), text.size()), 0) << e.problem;
	EXPECT_STREQ(e.title, "Second title");
	EXPECT_STREQ(e.version, "6.1.0-13-arm64");
	EXPECT_STREQ(e.machine_id, "0123");
	EXPECT_STREQ(e.sort_key, "debian");
	// File names come back as written: the leading slash is not added at this stage.
	EXPECT_STREQ(e.linux, "vmlinuz");
	EXPECT_STREQ(e.devicetree, "/d.dtb");
	EXPECT_STREQ(e.options, "root=/dev/vda2 quiet");
	ASSERT_EQ(e.initrd_count, 3u);
	EXPECT_STREQ(e.initrds[0], "/a");
	EXPECT_STREQ(e.initrds[1], "b");
	EXPECT_STREQ(e.initrds[2], "/c");
	core_entry_free(&e);

	/* A byte order mark that an editor put first hides no key. */
	text = "\xef\xbb\xbfinitrd /i\nlinux /Image\n";
	ASSERT_EQ(core_entry_parse(&e, text.data(), text.size()), 0) << e.problem;
	ASSERT_EQ(e.initrd_count, 1u);
	EXPECT_STREQ(e.initrds[0], "/i");
	core_entry_free(&e);
}

// An options string and the words it must split into.
struct words_case {
	const char *options;
	std::vector<std::string> words;
};

TEST_F(core, options_split_as_the_kernel_splits_them)
{
	// Quotes keep blanks inside a word and are dropped, wherever they open: opt="a b" and "opt=a
	// b" give the same word. An empty pair alone gives no word, while a="" still gives a=. What
	// follows -- is split like the rest.
	const words_case cases[] = {
		{"", {}},
		{"  a  b\tc\n", {"a", "b", "c"}},
		{"\"foo bar\" x", {"foo bar", "x"}},
		{"opt=\"a b\" y", {"opt=a b", "y"}},
		{"\"opt=a b\"", {"opt=a b"}},
		{"a=\"\"", {"a="}},
		{"\"\" z", {"z"}},
		{"init=/bin/sh -- x=1", {"init=/bin/sh", "--", "x=1"}},
		{"k=v=w", {"k=v=w"}},
	};
	for (const auto &c : cases) {
		char **words;
		unsigned count;
		const char *bad = nullptr;
		ASSERT_EQ(core_kernel_words(c.options, &words, &count, &bad), 0) << c.options;
		std::vector<std::string> got;
		for (unsigned i = 0; i < count; i++)
			got.emplace_back(words[i]);
		EXPECT_EQ(got, c.words) << c.options;
		// The array ends with a null like argv, also when there are no words at all.
		EXPECT_EQ(words[count], nullptr);
		// One call gives back the whole result; the words are not freed one by one.
		port_free(words);
	}
}

TEST_F(core, entries_order_as_the_boot_loader_rules_say)
{
	/* In the order they must come out. */
	const core_entry_key keys[] = {
		{false, "arch", "m1", "6.2", "z", 1, "z.conf"},
		{false, "arch", "m1", "6.1", "y", 1, "y.conf"},
		{false, "arch", "m2", "9", "x", 1, "x.conf"},
		{false, "debian", nullptr, "1", "w", 1, "w.conf"},
		{false, nullptr, "m0", "99", "os-6.10", 7, "os-6.10.conf"},
		{false, nullptr, nullptr, nullptr, "os-6.9", 6, "os-6.9+1.conf"},
		{false, "", nullptr, nullptr, "os-6.9", 6, "os-6.9.conf"},
		{false, nullptr, nullptr, nullptr, "a", 1, "a.conf"},
		{true, "aaa", nullptr, "100", "zz", 2, "zz+0.conf"},
		{true, nullptr, nullptr, nullptr, "b", 1, "b+0-1.conf"},
	};
	const int n = int(sizeof(keys) / sizeof(keys[0]));
	// All pairs are compared, both ways round and with themselves, so the function must be a
	// consistent order and not merely right for neighbours.
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++)
			EXPECT_EQ(sign(core_entry_order(&keys[i], &keys[j])), sign(i - j)) << keys[i].file << " "
											  << keys[j].file;
}

}

namespace {

/* The fast sort against the pairwise order, on keys drawn from small sets so
 * that ties of every field happen often; and the first of each id. */
TEST_F(core, the_sort_of_many_agrees_with_the_order_of_two)
{
	const char *sort_keys[] = {nullptr, "", "arch", "debian", "Debian", "fedora"};
	const char *machines[] = {nullptr, "", "m1", "m2"};
	const char *versions[] = {nullptr, "", "6.1", "6.1.0", "6.10", "6.9~rc1", "6.9", "a", "B"};
	const char *names[] = {"os-6.1", "os-6.10", "os-6.9", "os", "b", "a-1", "a-01", "z"};
	const unsigned n = 3000;
	std::vector<core_entry_key> keys(n);
	// Sized once and not resized later, because the keys point into these strings and a move could
	// leave them dangling.
	std::vector<std::string> files(n);
	// A fixed start value gives the same keys on each run, so a failure can be repeated.
	uint64_t state = 88172645463325252ull;
	auto next = [&](unsigned bound) {
		state ^= state << 13, state ^= state >> 7, state ^= state << 17;
		return unsigned(state % bound);
	};
	for (unsigned i = 0; i < n; i++) {
		const char *id = names[next(8)];
		// One file in three on average gets a counter from +0 to +3, as next(3) is then 0. The id
		// stays the same, which makes ties that the file name has to settle.
		files[i] = std::string(id) + (next(3) ? "" : "+" + std::to_string(next(4))) + ".conf";
		keys[i] = core_entry_key{next(7) == 0, sort_keys[next(6)], machines[next(4)], versions[next(9)], id,
					 strlen(id), files[i].c_str()};
	}
	std::vector<unsigned> order(n);
	// The keys stay where they are; order receives their indexes in sorted order.
	ASSERT_EQ(core_entries_sort(keys.data(), n, order.data()), 0);
	// Indexes below n with none seen twice make a permutation, so no entry is lost.
	std::vector<bool> seen(n);
	for (unsigned i = 0; i < n; i++) {
		ASSERT_LT(order[i], n);
		EXPECT_FALSE(seen[order[i]]) << "index " << order[i] << " twice";
		seen[order[i]] = true;
	}
	// Comparing neighbours is enough here, as the test above covers the order between distant
	// entries.
	for (unsigned i = 1; i < n; i++)
		EXPECT_LE(core_entry_order(&keys[order[i - 1]], &keys[order[i]]), 0) << "at " << i;
	/* Equal entries keep the order they came in. */
	for (unsigned i = 1; i < n; i++) {
		if (core_entry_order(&keys[order[i - 1]], &keys[order[i]]) == 0) {
			EXPECT_LT(order[i - 1], order[i]) << "at " << i;
		}
	}

	// The ids in sorted order: for each position, core_entries_first must give the first position
	// with the same id.
	std::vector<const char *> ids(n);
	for (unsigned i = 0; i < n; i++)
		ids[i] = keys[order[i]].id;
	std::vector<unsigned> first(n);
	ASSERT_EQ(core_entries_first(ids.data(), n, first.data()), 0);
	for (unsigned i = 0; i < n; i++) {
		unsigned expected = 0;
		// Needs no bound, since it stops at i at the latest.
		while (strcmp(ids[expected], ids[i]) != 0)
			expected++;
		EXPECT_EQ(first[i], expected) << ids[i];
	}
	/* Each allocation of the sort failing in turn fails it cleanly. */
	for (uint64_t fail = 1; fail < 40; fail++) {
		core_test::host().allocs = 0;
		core_test::host().alloc_fail_from = fail;
		int result = core_entries_sort(keys.data(), n, order.data());
		core_test::host().alloc_fail_from = 0;
		// Success means the run needed fewer than fail allocations, so the sweep is done. The 40
		// is merely an upper limit.
		if (result == 0)
			break;
		EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
	}
}

}

namespace {

/* systemd-analyze compare-versions, where it is installed, orders random
 * versions as the core does: exit status 0 equal, 11 newer, 12 older. It is
 * the order bootctl shows, and where it parts from the written rules (a
 * number against letters, a separator after a separator, the end right
 * after a tilde) the core follows it. */
TEST_F(core, versions_compare_as_systemd_analyze_compares_them)
{
	// Compares 1 with 2 as a trial. A program that lacks the subcommand does not answer 12, so the
	// test is skipped then too.
	if (test_support::shell("command -v systemd-analyze >/dev/null && systemd-analyze compare-versions 1 2 "
				">/dev/null 2>&1; test $? = 12") != 0)
		GTEST_SKIP() << "no systemd-analyze with compare-versions";
	// Pairs such as 0 and 00 give numbers that are equal but written differently. No part has a
	// single quote, as the versions go between single quotes on a shell command line.
	const char *parts[] = {"0", "00", "1", "01", "9", "10", "123", "a", "B", "z", "rc", ".", "-", "~", "^", "_", "+"};
	uint64_t state = 0x9e3779b97f4a7c15ull;
	auto next = [&](unsigned bound) {
		state ^= state << 13, state ^= state >> 7, state ^= state << 17;
		return unsigned(state % bound);
	};
	auto version = [&] {
		std::string v;
		// Zero to eight parts, so the empty version comes up as well.
		for (unsigned n = next(9); n > 0; n--)
			v += parts[next(sizeof(parts) / sizeof(parts[0]))];
		return v;
	};
	for (int i = 0; i < 400; i++) {
		// Random versions are seldom equal, so every fifth pair is the same version twice. Every
		// seventh instead gives b one more part than a, which tests the end of one version against
		// a further character.
		std::string a = version(), b = i % 5 ? version() : a;
		if (i % 7 == 0)
			b = a + parts[next(sizeof(parts) / sizeof(parts[0]))];
		// The two dashes keep a version that starts with - from being read as an option.
		int status = test_support::shell("systemd-analyze compare-versions -- '" + a + "' '" + b + "' >/dev/null");
		// Turns the exit status into the sign the core should give. Any other status becomes 99
		// and stops the test, so that trouble with the program is not counted against the core.
		int expected = status == 0 ? 0 : status == 11 ? 1 : status == 12 ? -1 : 99;
		ASSERT_NE(expected, 99) << "systemd-analyze gave " << status << " for '" << a << "' '" << b << "'";
		EXPECT_EQ(sign(core_version_compare(a.c_str(), b.c_str())), expected) << "'" << a << "' against '" << b << "'";
	}
}

}
