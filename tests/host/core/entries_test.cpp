// SPDX-License-Identifier: MIT
/* The entries command on the core's own test host: exactly the words that
 * reach linux and initrd, the variables and the rename around a boot, and
 * every allocation, read, listing, rename and variable failing in turn. */
#include <vector>

#include "host/core/entry.h"
#include "tests/host/core/test_host.h"

namespace {

using core_test::host;

// Shared by the test bodies and the commands and hooks below, which are plain functions and cannot
// reach the fixture.
struct loaded {
	std::vector<std::vector<std::string>> calls;	/* each linux and initrd, its words */
	// What boot_hook returns; a nonzero code makes the boot fail with it.
	int boot_result = 0;
};

// Built on first use and kept between tests, which is why SetUp assigns a fresh value.
loaded &seen()
{
	static loaded state;
	return state;
}

// Notes the command's name followed by its words. A linux whose file ends in "Missing" then fails,
// without a look at the volume. argc is tested first, because with no words there is no argv[0] to
// build a string from.
int record(host_command *cmd, int argc, char **argv)
{
	std::vector<std::string> words{cmd->name};
	for (int i = 0; i < argc; i++)
		words.emplace_back(argv[i]);
	seen().calls.push_back(words);
	if (std::string(cmd->name) == "linux" && argc && std::string(argv[0]).ends_with("Missing"))
		return error_raise(ERR_FILE_NOT_FOUND, "file '%s' not found", argv[0]);
	return 0;
}

int boot_hook(void)
{
	return seen().boot_result;
}

int unload_hook(void)
{
	return 0;
}

// The hooks are installed after a successful record alone, so an entry whose linux fails leaves no
// kernel to boot.
int linux_command(host_command *cmd, int argc, char **argv)
{
	int result = record(cmd, argc, argv);
	return result ? result : boot_hooks_set(boot_hook, unload_hook, 0);
}

class entries : public core_test::core {
protected:
	void SetUp() override
	{
		core_test::core::SetUp();
		seen() = loaded{};
		core_entries_enable("linuxload test");
		ASSERT_NE(command_add("linux", linux_command, nullptr, "Load Linux.", 0), nullptr);
		ASSERT_NE(command_add("initrd", record, nullptr, "Load initrd.", 0), nullptr);
		host().files["/Image"] = "kernel";
	}
	void entry(const std::string &name, const std::string &text) { host().files["/loader/entries/" + name] = text; }
	// Reads 16-bit characters by taking the first byte of each pair and shows a zero as '|', so a
	// missing terminator is noticed: "b.conf" with its end reads "b.conf|".
	std::string variable(const std::string &name)
	{
		auto at = host().variables.find(name);
		if (at == host().variables.end())
			return "<unset>";
		std::string text;
		for (size_t i = 0; i + 1 < at->second.first.size(); i += 2)
			text += at->second.first[i] ? at->second.first[i] : '|';
		return text;
	}
	// The reverse of variable(): each character is followed by a zero byte, terminator included,
	// so "a" takes four bytes. It is stored as non-volatile, unlike what the core writes.
	void set_variable(const std::string &name, const std::string &ascii)
	{
		std::string data;
		for (char c : ascii + std::string(1, '\0'))
			data += std::string{c, '\0'};
		host().variables[name] = {data, PORT_VAR_NON_VOLATILE};
	}
};

TEST_F(entries, an_entry_reaches_linux_and_initrd_as_its_words)
{
	entry("b+3.conf", "title B\nlinux Image\ninitrd /i1\ninitrd i2\noptions  root=/dev/vda  \"a b\"\n"
			  "options x=\"c d\" --\ndevicetree /board.dtb\n");
	// Forty header bytes go over the front of 64 zero bytes; the rest stays zero. The boot must
	// hand over exactly this file.
	std::string tree(64, '\0');
	const uint8_t header[] = {0xd0, 0x0d, 0xfe, 0xed, 0, 0, 0, 64, 0, 0, 0, 56, 0, 0, 0, 60,
				  0, 0, 0, 40, 0, 0, 0, 17, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4};
	memcpy(tree.data(), header, sizeof(header));
	host().files["/board.dtb"] = tree;
	host().kernel_takes_over = true;
	// Names an entry that does not exist: the command warns, deletes the variable and still boots
	// b.
	set_variable("LoaderEntryOneShot", "nothing.conf");
	ASSERT_EQ(line("entries"), 0) << host().err;
	using words = std::vector<std::string>;
	// Paths gain a leading slash, the two options lines become one list, quotes group words and
	// disappear, and both initrds go to a single command.
	EXPECT_EQ(seen().calls, (std::vector<words>{{"linux", "/Image", "root=/dev/vda", "a b", "x=c d", "--"},
						      {"initrd", "/i1", "/i2"}}));
	EXPECT_EQ(host().tree, tree);
	// One try moves from left to done, +3 to +2-1. The id in the variables has no counter, while
	// LoaderBootCountPath names the file as renamed.
	EXPECT_EQ(host().renames, (std::vector<std::string>{"/loader/entries b+3.conf b+2-1.conf"}));
	EXPECT_EQ(variable("LoaderEntries"), "b.conf|");
	EXPECT_EQ(variable("LoaderEntrySelected"), "b.conf|");
	EXPECT_EQ(variable("LoaderBootCountPath"), "\\loader\\entries\\b+2-1.conf|");
	EXPECT_EQ(variable("LoaderInfo"), "linuxload test|");
	EXPECT_EQ(variable("LoaderEntryOneShot"), "<unset>");
	EXPECT_EQ(host().err, "entries: the one-shot entry nothing.conf is not among them\n");
	// The one-shot variable was planted as non-volatile, so this would also catch it if it were
	// still there.
	for (const auto &[name, value] : host().variables)
		EXPECT_EQ(value.second, unsigned(PORT_VAR_VOLATILE)) << name;
	EXPECT_EQ(host().open_files, 0u);
}

/* A boot whose kernel comes back, or whose tree is broken, gives the
 * firmware's tree back and tries the next. */
TEST_F(entries, a_failed_entry_gives_the_tree_back_and_the_next_boots)
{
	host().files["/bad.dtb"] = std::string(64, 'x');
	entry("z.conf", "linux /Image\ndevicetree /bad.dtb\n");
	entry("y.conf", "linux /Missing\n");
	entry("x.conf", "linux /Image\noptions x\n");
	// A leftover that must be gone at the end.
	host().tree = "stale";
	seen().boot_result = ERR_BAD_IMAGE;
	// They are tried in the order z, y, x. Only x gets as far as a boot, so boots is 1, and its
	// code is the result.
	EXPECT_EQ(line("entries"), ERR_BAD_IMAGE);
	EXPECT_EQ(host().err, "entries: z.conf: error: /bad.dtb is not a device tree\n"
			      "entries: y.conf: error: file '/Missing' not found\n"
			      "entries: x.conf: error: command failed with code 21\n"
			      "error: none of the 3 entries booted\n");
	EXPECT_EQ(host().tree, "");
	EXPECT_EQ(host().boots, 1u);
}

/* However the host fails (memory, a read, the listing, the rename, a
 * variable), the command ends with a code or a boot, its memory given back,
 * no file open, and at most the one rename of the entry it booted. */
TEST_F(entries, every_failure_in_turn_leaves_nothing_behind)
{
	// A plain entry, a counted one, two that cannot load, and a pair of files that share the id
	// dup.conf.
	entry("a.conf", "title A\nversion 1\nlinux /Image\ninitrd /i\noptions a\n");
	entry("b+2-0.conf", "title B\nversion 2\nlinux /Image\noptions b\n");
	entry("c.conf", "linux /Missing\n");
	entry("d.conf", "efi /x.efi\n");
	entry("dup+1.conf", "linux /Missing\n");
	entry("DUP.conf", "linux /Missing\n");
	host().kernel_takes_over = true;
	// A successful round renames a file, so every round starts again from this copy.
	const std::map<std::string, std::string> volume = host().files;
	const char *ops[] = {"file_open", "file_read", "port_dir_list", "port_file_rename", "port_var_get",
			     "port_var_set"};
	unsigned sweeps = 0;
	for (int pass = 0; pass < 2; pass++) {
		// Pass 0 fails allocation n until a run needs fewer than n. Pass 1 fails calls 1 to 8 of
		// each operation, 48 rounds: n = 10 gives ops[9 / 8], file_read, and call 9 % 8 + 1 = 2.
		for (uint64_t n = 1;; n++) {
			host().files = volume;
			host().renames.clear();
			host().calls.clear();
			host().fail.clear();
			host().err.clear();
			seen().calls.clear();
			size_t live = host().live.size();
			host().allocs = 0;
			if (pass == 0)
				host().alloc_fail_from = n;
			else if (n <= 6 * 8)
				host().fail[ops[(n - 1) / 8]] = (n - 1) % 8 + 1;
			else
				break;
			int result = line("entries");
			bool failed_alloc = pass == 0 && host().allocs >= n;
			host().alloc_fail_from = 0;
			sweeps++;
			EXPECT_EQ(host().open_files, 0u) << pass << " " << n;
			EXPECT_LE(host().renames.size(), 1u) << pass << " " << n;
			if (result == 0) {
				EXPECT_FALSE(seen().calls.empty()) << n;
			}
			// Drops the pending error before the count, so memory it may hold is not taken for a
			// leak.
			core_error_clear();
			EXPECT_EQ(host().live.size(), live) << pass << " " << n << " " << host().err;
			// This run met no failure, so it must boot the counted entry, and the pass is over.
			if (pass == 0 && !failed_alloc) {
				EXPECT_EQ(result, 0) << host().err;
				EXPECT_EQ(host().renames, (std::vector<std::string>{"/loader/entries b+2-0.conf b+1-1.conf"}));
				break;
			}
		}
	}
	// Pass 1 accounts for 48 rounds, so at least 13 must come from the allocations; a sweep that
	// ends early fails here.
	EXPECT_GT(sweeps, 60u);
}

TEST_F(entries, auto_boots_a_volume_without_a_script_and_keeps_quiet_without_entries)
{
	// No directory gives a code without any message, while the empty directory below does print an
	// error.
	EXPECT_EQ(core_entries_auto(""), ERR_FILE_NOT_FOUND);
	EXPECT_STREQ(core_error_message(), "");
	EXPECT_EQ(host().err, "");
	host().dirs.insert("/loader/entries");
	EXPECT_EQ(core_entries_auto(""), ERR_NO_KERNEL);
	EXPECT_EQ(host().err, "entries: error: no boot entries in /loader/entries\n");
	entry("a.conf", "linux /Image\n");
	host().kernel_takes_over = true;
	EXPECT_EQ(core_entries_auto(""), 0);
	EXPECT_EQ(host().boots, 1u);
	EXPECT_EQ(line("help"), 0);
	EXPECT_NE(host().out.find("entries  Boot the boot entries"), std::string::npos);
}

}
