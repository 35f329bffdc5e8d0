// SPDX-License-Identifier: MIT
/* Boot entries through the bootsim program and the real module: the order
 * and the fallback, the kernel's command line, counters renamed on a boot,
 * the loader variables, an A/B sequence across runs with --nvram, and the
 * entries a careless or hostile volume holds. */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "tests/host/bootsim/program.h"

namespace {

using program_test::contains;
using program_test::invocation;
using program_test::result;

const char ENTRIES[] = "esp/loader/entries";

class entries : public ::testing::Test {
protected:
	test_support::scratch_dir dir;

	void SetUp() override
	{
		ASSERT_EQ(test_support::shell("mkdir -p " + dir / ENTRIES), 0);
		ASSERT_EQ(test_support::shell(std::string(MKIMAGE_PROGRAM) + " " + dir / "esp/Image" + " 65536"), 0);
		dir.write("esp/initrd1", "one!");
		dir.write("esp/initrd2", "two");
	}
	std::string at(const std::string &name) { return dir / ENTRIES + ("/" + name); }
	void entry(const std::string &name, const std::string &text) { dir.write(std::string(ENTRIES) + "/" + name, text); }
	result run(std::vector<std::string> args) { return program_test::run(dir, invocation{.args = std::move(args)}); }
	/* Boots the entries with a dump; more lines may follow. */
	result boot(std::vector<std::string> extra = {})
	{
		std::vector<std::string> args = {"--dump", dir / "out", "--nvram", dir / "nvram"};
		args.insert(args.end(), extra.begin(), extra.end());
		if (std::find(extra.begin(), extra.end(), "-c") == extra.end()) {
			args.push_back("-c");
			args.push_back(std::string("entries ") + ENTRIES);
		}
		return run(args);
	}
	std::string files() { return test_support::shell_output("cd " + dir / ENTRIES + " && LC_ALL=C ls -A"); }
	/* NAME's value as loader-variables.txt shows it; "" when not set. */
	std::string variable(const std::string &name)
	{
		std::string text = test_support::read_file(dir / "out/loader-variables.txt");
		size_t at = text.find(name + " ");
		while (at != std::string::npos && at && text[at - 1] != '\n')
			at = text.find(name + " ", at + 1);
		if (at == std::string::npos)
			return "";
		size_t end = text.find('\n', at);
		std::string line = text.substr(at, end - at);
		size_t value = line.find(' ', name.size() + 1);
		return line.substr(value + 1);
	}
	/* A string variable in the NVRAM file, as the booted system sets one. */
	void set_nvram(const std::string &name, const std::string &ascii)
	{
		std::string hex;
		char byte[8];
		for (char c : ascii + std::string(1, '\0')) {
			snprintf(byte, sizeof(byte), "%02x00", (unsigned char)c);
			hex += byte;
		}
		std::string old = access((dir / "nvram").c_str(), F_OK) == 0 ? test_support::read_file(dir / "nvram") : "";
		dir.write("nvram", old + name + " " + hex + "\n");
	}
};

TEST_F(entries, the_first_that_loads_boots_with_its_options_as_the_kernel_reads_them)
{
	entry("a.conf", "title Slot A\nversion 1\nlinux /Image\ninitrd /initrd1\ninitrd initrd2\n"
			"options root=/dev/vda \"foo bar\" x=\"a b\"\noptions   quiet\n");
	entry("c.conf", "title broken\nlinux /Missing\n");
	entry("b.conf", "title returns\nlinux Image\noptions b\n");
	result r = boot();
	EXPECT_EQ(r.code(), 0) << r.err;
	/* c sorts first and fails to load; b boots. */
	EXPECT_TRUE(contains(r.err, "entries: c.conf: error: file '" + dir / "esp/Missing' not found\n") ||
		    contains(r.err, "entries: c.conf: error: file 'esp/Missing' not found\n"))
		<< r.err;
	EXPECT_TRUE(contains(r.out, "entries: booting c.conf\nentries: booting b.conf\n")) << r.out;
	EXPECT_TRUE(contains(r.out, "kernel command line: BOOT_IMAGE=esp/Image b\n")) << r.out;
	EXPECT_EQ(variable("LoaderEntries"), "c.conf b.conf a.conf");
	EXPECT_EQ(variable("LoaderEntrySelected"), "b.conf");
	EXPECT_EQ(variable("LoaderBootCountPath"), "");
	EXPECT_EQ(variable("LoaderFeatures"), "0x000000000000001c");
	EXPECT_EQ(variable("LoaderInfo").rfind("linuxload ", 0), 0u);
	EXPECT_NE(variable("LoaderTimeExecUSec"), "");

	/* b's kernel gives control back: a is next, with its initrds in order. */
	r = boot({"--kernel-returns", "0", "-c", "entries " + std::string(ENTRIES)});
	EXPECT_EQ(r.code(), 1) << r.err;
	EXPECT_TRUE(contains(r.err, "entries: b.conf: error: the kernel came back\n")) << r.err;
	EXPECT_TRUE(contains(r.err, "entries: a.conf: error: the kernel came back\n")) << r.err;
	EXPECT_TRUE(contains(r.err, "-c 1: error: none of the 3 entries booted\n")) << r.err;
	EXPECT_TRUE(contains(r.out, "kernel command line: BOOT_IMAGE=esp/Image root=/dev/vda \"foo bar\" \"x=a b\" "
				    "quiet\n"))
		<< r.out;
	EXPECT_EQ(test_support::read_file(dir / "out/initrd.img"), std::string("one!two"));
	/* Each came back: none is selected. */
	EXPECT_EQ(variable("LoaderEntrySelected"), "");
}

TEST_F(entries, a_script_goes_on_when_no_entry_boots)
{
	entry("a.conf", "linux /Missing\n");
	entry("b+1.conf", "linux /Image\n");
	result r = run({"--dump", dir / "out", "--kernel-returns", "0", "-c", std::string("entries ") + ENTRIES, "-c",
			"linux esp/Image rescue", "-c", "boot"});
	EXPECT_EQ(r.code(), 1) << r.err;
	EXPECT_TRUE(contains(r.err, "-c 1: error: none of the 2 entries booted\n")) << r.err;
	EXPECT_TRUE(contains(r.out, "kernel command line: BOOT_IMAGE=esp/Image rescue\n")) << r.out;
	/* The script's own boot is no entry's, and its time is its own. */
	EXPECT_EQ(variable("LoaderEntrySelected"), "");
	EXPECT_EQ(variable("LoaderBootCountPath"), "");
	EXPECT_NE(variable("LoaderTimeExecUSec"), "");
	EXPECT_EQ(files(), "a.conf\nb+0-1.conf\n");

	r = run({"-c", "entries " + dir / "nowhere", "-c", "entries", "-c", "entries list a b"});
	EXPECT_EQ(r.code(), 1);
	EXPECT_TRUE(contains(r.err, "-c 1: error: no directory " + dir / "nowhere\n")) << r.err;
	EXPECT_TRUE(contains(r.err, "-c 2: error: no directory /loader/entries\n")) << r.err;
	EXPECT_TRUE(contains(r.err, "-c 3: error: usage: entries [list | boot ID|NUMBER] [DIR]\n")) << r.err;
}

/* Three boots of a new slot that never comes up use its tries; then the old
 * slot boots, the new one is bad, and once blessed it boots again. A
 * one-shot set by the booted system boots once. */
TEST_F(entries, an_ab_update_falls_back_and_a_blessed_slot_boots_again)
{
	entry("slot-a.conf", "title Slot A\nversion 1\nlinux /Image\noptions slot=a\n");
	entry("slot-b+3.conf", "title Slot B\nversion 2\nlinux /Image\noptions slot=b\n");
	const char *after[] = {"slot-a.conf\nslot-b+2-1.conf\n", "slot-a.conf\nslot-b+1-2.conf\n",
			       "slot-a.conf\nslot-b+0-3.conf\n"};
	for (int i = 0; i < 3; i++) {
		result r = boot();
		ASSERT_EQ(r.code(), 0) << r.err;
		EXPECT_TRUE(contains(r.out, "BOOT_IMAGE=esp/Image slot=b\n")) << i << r.out;
		EXPECT_EQ(files(), after[i]) << i;
		EXPECT_EQ(variable("LoaderBootCountPath"),
			  "\\loader\\entries\\slot-b+" + std::to_string(2 - i) + "-" + std::to_string(i + 1) + ".conf");
	}
	result r = boot();
	ASSERT_EQ(r.code(), 0) << r.err;
	EXPECT_TRUE(contains(r.out, "BOOT_IMAGE=esp/Image slot=a\n")) << r.out;
	EXPECT_EQ(files(), after[2]);
	EXPECT_EQ(variable("LoaderEntries"), "slot-a.conf slot-b.conf");
	r = run({"-c", std::string("entries list ") + ENTRIES});
	EXPECT_EQ(r.out, "1  slot-a.conf  Slot A  1  good\n2  slot-b.conf  Slot B  2  bad\n");

	/* The one-shot is removed from the NVRAM before its entry boots. */
	set_nvram("LoaderEntryOneShot", "slot-b.conf");
	r = boot();
	EXPECT_TRUE(contains(r.out, "BOOT_IMAGE=esp/Image slot=b\n")) << r.out;
	EXPECT_FALSE(contains(test_support::read_file(dir / "nvram"), "LoaderEntryOneShot")) << r.err;
	r = boot();
	EXPECT_TRUE(contains(r.out, "BOOT_IMAGE=esp/Image slot=a\n")) << r.out;

	/* Blessed as systemd-bless-boot does it, B is first again and uncounted. */
	ASSERT_EQ(rename(at("slot-b+0-3.conf").c_str(), at("slot-b.conf").c_str()), 0);
	r = boot();
	EXPECT_TRUE(contains(r.out, "BOOT_IMAGE=esp/Image slot=b\n")) << r.out;
	EXPECT_EQ(files(), "slot-a.conf\nslot-b.conf\n");

	/* A default, set as bootctl set-default does, comes before the order. */
	set_nvram("LoaderEntryDefault", "slot-a");
	for (int i = 0; i < 2; i++) {
		r = boot();
		EXPECT_TRUE(contains(r.out, "BOOT_IMAGE=esp/Image slot=a\n")) << r.out;
		EXPECT_TRUE(contains(test_support::read_file(dir / "nvram"), "LoaderEntryDefault")) << r.err;
	}
	/* The one-shot wins over the default. */
	set_nvram("LoaderEntryOneShot", "SLOT-B.conf");
	r = boot();
	EXPECT_TRUE(contains(r.out, "BOOT_IMAGE=esp/Image slot=b\n")) << r.out;
	EXPECT_TRUE(contains(variable("LoaderEntryDefault"), "slot-a")) << variable("LoaderEntryDefault");
	EXPECT_EQ(variable("LoaderEntryOneShot"), "");
}

TEST_F(entries, the_prompt_lists_them_and_boots_one_by_id_or_number)
{
	entry("x+2-1.conf", "title X\nversion 3\nlinux /Image\noptions x\n");
	entry("y.conf", "title Y\nversion 2\nlinux /Image\noptions y\n");
	entry("z+0-5.conf", "title Z\nlinux /Image\noptions z\n");
	entry("big+99999999999.conf", "title Big\nlinux /Image\noptions big\n");
	result r = run({"-c", std::string("entries list ") + ENTRIES});
	EXPECT_EQ(r.out, "1  y.conf  Y  2  good\n2  x.conf  X  3  2 tries left\n"
			 "3  big.conf  Big    99999999999 tries left\n4  z.conf  Z    bad\n")
		<< r.err;
	struct {
		const char *wanted;
		const char *option;	/* booted; null: refused */
	} cases[] = {{"4", "z"}, {"x.conf", "x"}, {"Y", "y"}, {"big", "big"}, {"0", nullptr}, {"5", nullptr},
		     {"1x", nullptr}, {"w.conf", nullptr}, {"99999999999999999999999", nullptr}};
	for (const auto &c : cases) {
		r = run({"-c", std::string("entries boot ") + c.wanted + " " + ENTRIES});
		if (c.option) {
			EXPECT_EQ(r.code(), 0) << c.wanted << r.err;
			EXPECT_TRUE(contains(r.out, std::string("BOOT_IMAGE=esp/Image ") + c.option + "\n")) << c.wanted;
		} else {
			EXPECT_EQ(r.code(), 1) << c.wanted;
			EXPECT_TRUE(contains(r.err, std::string("error: no entry ") + c.wanted + " in ")) << r.err;
		}
	}
	/* The boot of x used a try; the bad z was booted without a rename. */
	EXPECT_EQ(files(), "big+99999999998-1.conf\nx+1-2.conf\ny.conf\nz+0-5.conf\n");
}

/* A title or a one-shot cannot drive the terminal; a one-shot that names
 * no entry, or cannot be read, is removed all the same. */
TEST_F(entries, what_a_volume_says_is_shown_without_control_characters)
{
	entry("t.conf", "title \x1b]0;owned\x07" "Debian\nversion 1\x1b[2J\nlinux /Image\n");
	result r = run({"-c", std::string("entries list ") + ENTRIES});
	EXPECT_EQ(r.out, "1  t.conf  ?]0;owned?Debian  1?[2J  good\n");
	set_nvram("LoaderEntryOneShot", "\x1b[2Jnone");
	r = boot();
	EXPECT_TRUE(contains(r.err, "entries: the one-shot entry \\x1b[2Jnone is not among them\n")) << r.err;
	EXPECT_FALSE(contains(test_support::read_file(dir / "nvram"), "LoaderEntryOneShot"));
	dir.write("nvram", "LoaderEntryOneShot " + std::string(2000, 'a') + "\n");
	r = boot();
	EXPECT_EQ(r.code(), 0) << r.err;
	EXPECT_EQ(test_support::read_file(dir / "nvram"), "");
}

struct variable_case {
	const char *what;
	std::string nvram;	/* the --nvram file before the boot */
	const char *message;	/* on standard error; "" for none */
	const char *booted;	/* the entry that boots */
};

std::string repeated(const std::string &part, unsigned times)
{
	std::string out;
	while (times--)
		out += part;
	return out;
}

/* q.conf as UTF-16LE, without its NUL. */
#define Q_CONF "71002e0063006f006e006600"

/* What the booted system left in LoaderEntryOneShot or LoaderEntryDefault,
 * however malformed, is said when it chooses nothing; the one-shot is
 * removed in every case, the default kept. */
TEST_F(entries, a_one_shot_or_default_that_chooses_nothing_is_said)
{
	const variable_case cases[] = {
		{"one-shot", "LoaderEntryOneShot " Q_CONF "0000\n", "", "q.conf"},
		{"one-shot without its NUL", "LoaderEntryOneShot " Q_CONF "\n", "", "q.conf"},
		{"one-shot of an odd length", "LoaderEntryOneShot " Q_CONF "000000\n",
		 "entries: the one-shot entry cannot be read: not a UTF-16LE string\n", "z.conf"},
		{"one-shot of a lone surrogate", "LoaderEntryOneShot 00d8" Q_CONF "0000\n",
		 "entries: the one-shot entry cannot be read: not a UTF-16LE string\n", "z.conf"},
		{"one-shot too long", "LoaderEntryOneShot " + repeated("6100", 256) + "0000\n",
		 "entries: the one-shot entry cannot be read: longer than 255 bytes\n", "z.conf"},
		{"default", "LoaderEntryDefault " Q_CONF "0000\n", "", "q.conf"},
		{"default of no entry", "LoaderEntryDefault 6d000000\n",
		 "entries: the default entry m is not among them\n", "z.conf"},
		{"default of an odd length", "LoaderEntryDefault " Q_CONF "00\n",
		 "entries: the default entry cannot be read: not a UTF-16LE string\n", "z.conf"},
		{"one-shot of no entry, then the default", "LoaderEntryOneShot 6d000000\nLoaderEntryDefault " Q_CONF "0000\n",
		 "entries: the one-shot entry m is not among them\n", "q.conf"},
	};
	entry("q.conf", "linux /Image\noptions q\n");
	entry("z.conf", "linux /Image\noptions z\n");
	for (const auto &c : cases) {
		dir.write("nvram", c.nvram);
		result r = boot();
		EXPECT_EQ(r.code(), 0) << c.what << ": " << r.err;
		EXPECT_EQ(r.err, c.message) << c.what;
		EXPECT_EQ(variable("LoaderEntrySelected"), c.booted) << c.what;
		std::string nvram = test_support::read_file(dir / "nvram");
		EXPECT_FALSE(contains(nvram, "LoaderEntryOneShot")) << c.what;
		EXPECT_EQ(contains(nvram, "LoaderEntryDefault"), contains(c.nvram, "LoaderEntryDefault")) << c.what;
	}
}

struct hostile_case {
	const char *what;
	std::map<std::string, std::string> files;	/* entry files besides good.conf */
	const char *message;	/* on standard error */
	const char *left;	/* the directory's files after the boot, but _.conf */
};

void PrintTo(const hostile_case &c, std::ostream *os)
{
	*os << c.what;
}

class hostile : public entries, public ::testing::WithParamInterface<hostile_case> {};

/* Every bad file is skipped with its name, nothing is renamed that is not
 * booted, and _.conf, which sorts after every other name, still boots. */
TEST_P(hostile, is_skipped_by_name_and_the_good_entry_boots)
{
	const hostile_case &c = GetParam();
	entry("_.conf", "linux /Image\noptions good\n");
	for (const auto &[name, text] : c.files)
		entry(name, text);
	result r = boot();
	EXPECT_EQ(r.code(), 0) << r.err;
	EXPECT_TRUE(contains(r.out, "kernel command line: BOOT_IMAGE=esp/Image good\n")) << r.out << r.err;
	EXPECT_TRUE(contains(r.err, c.message)) << r.err;
	EXPECT_FALSE(contains(r.err, "hidden")) << r.err;
	std::vector<std::string> left = {"_.conf"};
	std::istringstream lines(c.left);
	for (std::string line; std::getline(lines, line);)
		left.push_back(line);
	std::sort(left.begin(), left.end());
	std::string expected;
	for (const auto &name : left)
		expected += name + "\n";
	EXPECT_EQ(files(), expected);
}

const std::string megabyte(1 << 20, 'o');

INSTANTIATE_TEST_SUITE_P(entries, hostile, ::testing::Values(
	hostile_case{"not_utf8", {{"latin1.conf", "title caf\xe9\nlinux /Image\n"}},
		     "entries: latin1.conf: skipped: not UTF-8\n", "latin1.conf\n"},
	hostile_case{"nul_byte", {{"nul.conf", std::string("linux /Image\0\n", 14)}},
		     "entries: nul.conf: skipped: holds a NUL byte\n", "nul.conf\n"},
	/* Read, as its kernel's absence shows. */
	hostile_case{"byte_order_mark_and_crlf", {{"bom.conf", "\xef\xbb\xbflinux /Missing\r\noptions x\r\n"}},
		     "entries: bom.conf: error: file 'esp/Missing' not found\n", "bom.conf\n"},
	hostile_case{"a_megabyte_line", {{"long.conf", "linux /Image\noptions " + megabyte + "\n"}},
		     "entries: long.conf: skipped: larger than 16384 bytes\n", "long.conf\n"},
	hostile_case{"no_linux", {{"none+3.conf", "title none\ninitrd /initrd1\n"}},
		     "entries: none+3.conf: skipped: no linux key\n", "none+3.conf\n"},
	hostile_case{"outside_the_volume", {{"up+3.conf", "linux /../Image\n"}},
		     "entries: up+3.conf: skipped: line 1: linux '/../Image' is outside the volume\n",
		     "up+3.conf\n"},
	hostile_case{"efi", {{"efi.conf", "efi /EFI/x.efi\nlinux /Image\n"}},
		     "entries: efi.conf: skipped: line 1: key 'efi' is not supported\n", "efi.conf\n"},
	hostile_case{"other_architecture", {{"x64.conf", "linux /Image\narchitecture x64\n"}},
		     "entries: x64.conf: skipped: for architecture 'x64'\n", "x64.conf\n"},
	hostile_case{"counter_too_long", {{"a+12345678901234567890.conf", "linux /Missing\n"}},
		     "entries: a+12345678901234567890.conf: skipped: boot counter out of range\n",
		     "a+12345678901234567890.conf\n"},
	/* Not counters: a missing kernel, and their names stay. */
	hostile_case{"near_counters", {{"a+.conf", "linux /Missing\n"}, {"a+3-.conf", "linux /Missing\n"}},
		     "entries: a+3-.conf: error: file 'esp/Missing' not found\n", "a+.conf\na+3-.conf\n"},
	/* The last '+' starts the counter, in a name of any case. */
	hostile_case{"more_near_counters", {{"a+-1.conf", "linux /Missing\n"}, {"a+3-0+2-1.CONF", "linux /Missing\n"}},
		     "entries: a+3-0.conf: error: file 'esp/Missing' not found\n", "a+-1.conf\na+3-0+2-1.CONF\n"},
	hostile_case{"duplicate_ids", {{"dup+3.conf", "linux /Missing\n"}, {"dup.conf", "linux /Missing\n"},
				       {"DUP+1-1.conf", "linux /Missing\n"}},
		     "skipped: its id dup.conf is DUP+1-1.conf's\n", "DUP+1-1.conf\ndup+3.conf\ndup.conf\n"},
	hostile_case{"other_names", {{"a b.conf", "linux /Missing\n"}, {"new\tline.conf", "linux /Missing\n"},
				     {".hidden.conf", "linux /Missing\n"}, {"._hidden.conf", "\x00\x05\x16\x07"}, {"notes.txt", "linux /Missing\n"}},
		     "entries: new\\x09line.conf: skipped: a name of other characters", 
		     "._hidden.conf\n.hidden.conf\na b.conf\nnew\tline.conf\nnotes.txt\n"},
	hostile_case{"quotes_the_module_would_change", {{"q.conf", "linux /Image\noptions init='x'\n"}},
		     "entries: q.conf: skipped: option 'init='x'' cannot reach the kernel as written\n",
		     "q.conf\n"}));

/* a_big_counter boots b (it sorts first), so that case is told apart here. */
TEST_F(entries, what_is_not_a_regular_file_is_not_an_entry)
{
	entry("good.conf", "linux /Image\noptions good\n");
	ASSERT_EQ(mkdir(at("dir.conf").c_str(), 0755), 0);
	ASSERT_EQ(mkfifo(at("fifo.conf").c_str(), 0644), 0);
	ASSERT_EQ(symlink("/proc/self/status", at("proc.conf").c_str()), 0);
	ASSERT_EQ(symlink("nowhere", at("dangling.conf").c_str()), 0);
	/* A link is no entry even when it leads to one. */
	ASSERT_EQ(symlink("good.conf", at("link.conf").c_str()), 0);
	/* A rename target that is in the way: the boot goes on uncounted. */
	entry("w+1.conf", "linux /Image\noptions w\n");
	ASSERT_EQ(mkdir(at("w+0-1.conf").c_str(), 0755), 0);
	result r = boot();
	EXPECT_EQ(r.code(), 0) << r.err;
	EXPECT_TRUE(contains(r.out, "BOOT_IMAGE=esp/Image w\n")) << r.out << r.err;
	EXPECT_TRUE(contains(r.err, "entries: w.conf: cannot count this boot: cannot rename ")) << r.err;
	EXPECT_FALSE(contains(r.err, "fifo")) << r.err;
	EXPECT_FALSE(contains(r.err, "dir.conf")) << r.err;
	EXPECT_FALSE(contains(r.err, "proc.conf")) << r.err;
	EXPECT_EQ(variable("LoaderEntries"), "w.conf good.conf");
	EXPECT_EQ(files(), "dangling.conf\ndir.conf\nfifo.conf\ngood.conf\nlink.conf\nproc.conf\nw+0-1.conf\nw+1.conf\n");
}

TEST_F(entries, ten_thousand_entries_are_listed_in_order)
{
	const unsigned count = 10000;
	for (unsigned i = 0; i < count; i++)
		entry("e-" + std::to_string(i) + ".conf", "title T" + std::to_string(i) + "\nlinux /Image\noptions n=" +
								 std::to_string(i) + "\n");
	result r = run({"--dump", dir / "out", "-c", std::string("entries ") + ENTRIES});
	EXPECT_EQ(r.code(), 0) << r.err;
	EXPECT_TRUE(contains(r.out, "BOOT_IMAGE=esp/Image n=9999\n")) << r.out.substr(0, 200);
	std::string ids = variable("LoaderEntries");
	EXPECT_EQ(std::count(ids.begin(), ids.end(), ' '), long(count - 1));
	EXPECT_EQ(ids.rfind("e-9999.conf e-9998.conf ", 0), 0u) << ids.substr(0, 100);
	EXPECT_TRUE(ids.ends_with(" e-2.conf e-1.conf e-0.conf")) << ids.substr(ids.size() - 100);
}

TEST_F(entries, an_entrys_device_tree_is_the_kernels)
{
	ASSERT_EQ(test_support::shell("printf '/dts-v1/; / { model = \"entry board\"; #address-cells = <2>; "
				      "#size-cells = <2>; };' | dtc -q -O dtb -o " + dir / "esp/board.dtb"),
		  0);
	dir.write("esp/bad.dtb", std::string(100, 'x'));
	entry("z-bad.conf", "linux /Image\ndevicetree /bad.dtb\noptions bad\n");
	entry("y-missing.conf", "linux /Image\ndevicetree /none.dtb\n");
	entry("x-board.conf", "linux /Image\ndevicetree board.dtb\noptions board\n");
	result r = boot();
	EXPECT_EQ(r.code(), 0) << r.err;
	EXPECT_TRUE(contains(r.err, "entries: z-bad.conf: error: esp/bad.dtb is not a device tree\n")) << r.err;
	EXPECT_TRUE(contains(r.err, "entries: y-missing.conf: error: file 'esp/none.dtb' not found\n")) << r.err;
	EXPECT_TRUE(contains(r.out, "BOOT_IMAGE=esp/Image board\n")) << r.out;
	EXPECT_EQ(test_support::shell_output("fdtget " + dir / "out/fdt.dtb / model"), "entry board\n");
	EXPECT_EQ(test_support::shell("fdtget " + dir / "out/fdt.dtb /chosen linux,uefi-mmap-start >/dev/null 2>&1 ||"
				      " fdtget -l " + dir / "out/fdt.dtb / | grep -qx chosen"),
		  0);

	/* Without one the firmware's tree is the kernel's again. */
	entry("a.conf", "linux /Image\noptions plain\n");
	r = run({"--dump", dir / "out", "-c", "entries boot a " + std::string(ENTRIES)});
	EXPECT_EQ(r.code(), 0) << r.err;
	EXPECT_EQ(test_support::shell_output("fdtget " + dir / "out/fdt.dtb / model"), "bootsim arm64 UEFI machine\n");
}

TEST_F(entries, a_volume_without_a_script_boots_its_entries)
{
	entry("a+2.conf", "linux /Image\noptions vol\n");
	result r = run({"--volume", dir / "esp", "--dump", dir / "out"});
	EXPECT_EQ(r.code(), 0) << r.err;
	EXPECT_TRUE(contains(r.out, "BOOT_IMAGE=" + dir / "esp/Image vol\n")) << r.out;
	EXPECT_EQ(files(), "a+1-1.conf\n");
	EXPECT_EQ(variable("LoaderBootCountPath"), "\\loader\\entries\\a+1-1.conf");

	r = run({"--volume", dir / "nothing"});
	EXPECT_EQ(r.code(), 1);
	EXPECT_EQ(r.err, "bootsim: no " + dir / "nothing/loader/entries to boot\n");
	r = run({"--volume", dir / "esp", "-c", "help"});
	EXPECT_EQ(r.code(), 2);
	EXPECT_TRUE(contains(r.err, "--volume boots the entries alone")) << r.err;

	entry("a+1-1.conf", "linux /Missing\n");
	r = run({"--volume", dir / "esp"});
	EXPECT_EQ(r.code(), 1);
	EXPECT_TRUE(contains(r.err, "entries: error: none of the 1 entries booted\n")) << r.err;
	EXPECT_EQ(files(), "a+1-1.conf\n");
}

}
