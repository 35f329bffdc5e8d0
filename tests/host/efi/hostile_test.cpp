// SPDX-License-Identifier: MIT
/*
 * A hostile /linuxload.cfg on real firmware, in one boot: NUL bytes, CR LF,
 * a 1 MiB line, binary garbage, deep quoting, blank lines, names the
 * firmware cannot take (not UTF-8, too long, "..", a backslash, a control
 * character, a directory), empty and
 * 64-byte kernels, a 64-byte kernel that the firmware's image loader
 * refuses, a 0-byte initrd, format directives in names, a kernel whose stub
 * gives control back, and 100,000 more lines. Each bad line prints its
 * error and the next line runs; at the end the host shuts the machine down.
 * Nothing hangs, the firmware takes no exception, and the host reports no
 * misuse.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/host/efi/firmware_boot.h"

using namespace firmware_boot;

namespace {

/* One script line and what the console must say of it: "" when it runs,
 * "*" for any error, else the message after "error: ". */
struct script_line {
	std::string text;
	std::string error;
};

const std::string long_name(200, 'L');
const std::string too_long = "a FAT file name is at most 255 characters";

std::string repeat(const std::string &text, int n)
{
	std::string out;
	while (n--)
		out += text;
	return out;
}

/* Two bytes of UTF-8 that are one UTF-16 unit; four that are a pair. */
const std::string e_acute = "\xc3\xa9", grin = "\xf0\x9f\x98\x80";

std::vector<script_line> hostile_lines()
{
	std::string garbage;
	for (int i = 0; i < 4096; i++) {
		char c = char((i * 131 + 7) % 256);
		garbage += c == '\n' || c == '\0' ? 'g' : c;
	}
	std::string deep = "/", deep_name = "/";
	for (int i = 0; i < 5000; i++) {
		deep += "'a'\"b\"";
		deep_name += "ab";
	}
	return {
		{std::string("linux /Image\0 console=ttyAMA0", 29), "NUL byte in the line"},
		{"linux /no-such\r", "file '/no-such' not found"},
		{"   ", ""},
		{"\t \r", ""},
		{"linux \"" + std::string(1 << 20, 'A'), "unterminated double quote"},
		{"\x01" + garbage, "*"},
		{"linux " + deep, "cannot open '" + deep_name + "': a FAT file name is at most 255 characters"},
		{"linux /\xff\xfeImage", "file '/??Image' not found"},
		{"linux /x\xf0\x9f\x98\x80y", "file '/x?y' not found"},
		{"linux /" + std::string(300, 'n'),
		 "cannot open '/" + std::string(300, 'n') + "': a FAT file name is at most 255 characters"},
		{"ls /" + std::string(300, 'n'),
		 "cannot open '/" + std::string(300, 'n') + "': a FAT file name is at most 255 characters"},
		{"ls \"/a*b\"", "cannot open '/a*b': '*' cannot be in a FAT file name"},
		/* FAT would take the backslashes for separators and find the file. */
		{"linux '/EFI\\BOOT\\BOOTAA64.EFI'",
		 "cannot open '/EFI\\BOOT\\BOOTAA64.EFI': '\\' cannot be in a FAT file name"},
		{"linux '/a\x01*b'", "cannot open '/a?*b': '*' cannot be in a FAT file name"},
		/* The firmware's console would move back over "/g". */
		{"linux '/g\b\bh'", "cannot open '/g??h': control character 0x08 cannot be in a FAT file name"},
		/* FAT's limit is in UTF-16 units; the console shows each character
		 * beyond ASCII here as '?'. */
		{"linux /" + repeat(e_acute, 256), "cannot open '/" + std::string(256, '?') + "': " + too_long},
		{"ls /" + repeat(e_acute, 255), "file '/" + std::string(255, '?') + "' not found"},
		{"linux /" + repeat(grin, 128), "cannot open '/" + std::string(128, '?') + "': " + too_long},
		{"rawread /" + repeat(grin, 127) + "a", "file '/" + std::string(127, '?') + "a' not found"},
		{"rawread '/a\\b'", "cannot open '/a\\b': '\\' cannot be in a FAT file name"},
		{"linux /../Image", "cannot open '/../Image': EFI_INVALID_PARAMETER"},
		{"linux /EFI", "'/EFI' is a directory"},
		{"linux /", "'/' is a directory"},
		{"linux /empty", "premature end of file /empty"},
		{"linux /zero64", "invalid magic number"},
		{"linux /%s%n%p%x", "file '/%s%n%p%x' not found"},
		{"set '%s=1'", "invalid variable name in '%s=1'"},
		{"initrd /empty", "you need to load the kernel first"},
		/* A header the module accepts, a file the firmware will not load. */
		{"linux /stub64 console=ttyAMA0", ""},
		{"boot", "cannot load image"},
		{"linux //Image console=ttyAMA0", ""},
		{"initrd /empty", ""},
		{"initrd /EFI", "'/EFI' is a directory"},
		{"initrd 'newc:/x\\y:/a\\b'", "cannot open '/a\\b': '\\' cannot be in a FAT file name"},
		{"initrd newc:/x:/EFI/../empty /zero64 /" + long_name, ""},
		{"rawread /empty /zero64", ""},
		{"help", ""},
		/* A stub that cannot load its dtb= gives control back. */
		{"linux /Image console=ttyAMA0 dtb=/no-such.dtb", ""},
		{"boot", "the kernel gave control back with an error"},
	};
}

TEST(hostile_script, every_bad_line_fails_alone_and_the_machine_shuts_down)
{
	REQUIRE_FIRMWARE("");

	scratch_dir dir;
	dir.write("empty", "");
	dir.write("zero64", std::string(64, '\0'));
	dir.write("long", "a file whose name needs a bigger EFI_FILE_INFO\n");
	ASSERT_EQ(shell(single_quoted(mkimage) + " " + single_quoted(dir / "stub") + " 4096"), 0);
	dir.write("stub64", read_file(dir / "stub").substr(0, 64));

	std::vector<script_line> lines = hostile_lines();
	std::string script;
	for (size_t i = 0; i < lines.size(); i++)
		script += lines[i].text + (i % 2 ? "\r\n" : "\n");
	/* Many more lines that run, then one that fails, to be found by its number. */
	for (int i = 0; i < 100000; i++) {
		const char *kinds[] = {"", "  ", "# comment", "set n="};
		script += kinds[i % 4] + std::string(i % 4 == 3 ? std::to_string(i) : "") + "\n";
	}
	script += "last";
	size_t last_number = lines.size() + 100001;

	std::string cfg = dir.write("linuxload.cfg", script);
	std::vector<std::pair<std::string, std::string>> volume;
	for (const char *f : {"empty", "zero64", "stub64"})
		volume.emplace_back(std::string("/") + f, dir / f);
	volume.emplace_back("/" + long_name, dir / "long");
	boot_result r = run_boot(dir, cfg, 120, volume);
	std::string shown = "qemu-boot stderr:\n" + r.stderr_text + "console (long lines cut):\n";
	for (const auto &l : r.lines)
		shown += l.substr(0, 300) + "\n";

	/* qemu-boot's status for a script that ended without a kernel. */
	EXPECT_EQ(r.status, 4) << shown;
	auto starting = [&](const std::string &prefix) {
		for (const auto &l : r.lines)
			if (l.rfind(prefix, 0) == 0)
				return l;
		return std::string("(none)");
	};
	unsigned failed = 0;
	for (size_t i = 0; i < lines.size(); i++) {
		std::string at = "linuxload.cfg:" + std::to_string(i + 1) + ": error: ";
		const std::string &error = lines[i].error;
		std::string found = starting(at);
		if (error.empty()) {
			EXPECT_EQ(found, "(none)") << "line " << i + 1;
			continue;
		}
		failed++;
		if (error == "*")
			EXPECT_NE(found, "(none)") << "line " << i + 1 << "\n" << shown;
		else
			EXPECT_EQ(found, at + error) << "line " << i + 1;
	}
	EXPECT_EQ(starting("linuxload.cfg:" + std::to_string(last_number) + ": error: "),
		  "linuxload.cfg:" + std::to_string(last_number) + ": error: can't find command 'last'");
	failed++;
	EXPECT_EQ(starting("linuxload: /linuxload.cfg ended"),
		  "linuxload: /linuxload.cfg ended without a kernel taking over (a kernel is loaded, " +
			  std::to_string(failed) + " failed lines)")
		<< shown;
	EXPECT_EQ(starting("linuxload: shutting down"), "linuxload: shutting down") << shown;
	EXPECT_FALSE(has_line(r.lines, "host error")) << shown;
	EXPECT_FALSE(has_line(r.lines, "Synchronous Exception")) << shown;
	/* Only the kernel that gives control back ran, and the host said with
	 * which status, after its line. */
	unsigned stubs = 0, returned = 0;
	std::string status_at = "linuxload.cfg:" + std::to_string(lines.size()) + ": the kernel returned EFI_";
	for (const auto &l : r.lines) {
		stubs += l.rfind("EFI stub: Booting Linux Kernel", 0) == 0;
		returned += l.rfind(status_at, 0) == 0;
	}
	EXPECT_EQ(stubs, 1u) << shown;
	EXPECT_EQ(returned, 1u) << shown;
	EXPECT_FALSE(has_line(r.lines, "linuxload: the kernel gave control back")) << shown;
	EXPECT_TRUE(has_line(r.lines, "EFI stub: ERROR: Failed to load device tree!")) << shown;
	EXPECT_EQ(r.stderr_text.find("did not stop"), std::string::npos) << r.stderr_text;
}

}

namespace {

/*
 * The kernel's own file options as the stock kernel's stub reads them: it
 * loads a file for "dtb=" (and "initrd=") wherever the text stands, inside
 * another word, after a tab, inside quotes, so long as anything follows it.
 * Each such line is warned of, naming the parameter, and its stub gives
 * control back; the last line holds none that the stub reads, is warned of
 * by nothing, and its kernel takes over.
 */
TEST(hostile_script, the_file_options_warned_of_are_those_the_kernel_stub_reads)
{
	REQUIRE_FIRMWARE("");

	struct {
		const char *words;	/* after "linux /Image console=ttyAMA0 " */
		const char *warned;	/* the parameter the warning names */
	} read[] = {
		{"xdtb=/no-such.dtb", "xdtb=/no-such.dtb"},
		{"\"quiet\tdtb=/no-such.dtb\"", "dtb=/no-such.dtb"},
		{"'\"dtb=/no-such.dtb\"'", "\\\"dtb=/no-such.dtb\\\""},
		{"\"quiet dtb=/no-such.dtb\"", "dtb=/no-such.dtb\""},
		{"dtb= quiet", "dtb="},
	};
	const std::string unread = "DTB=/no-such.dtb dtb=";
	scratch_dir dir;
	std::string script;
	for (const auto &c : read)
		script += std::string("linux /Image console=ttyAMA0 ") + c.words + "\nboot\n";
	script += "linux /Image console=ttyAMA0 " + unread + "\nboot\n";
	boot_result r = run_boot(dir, dir.write("linuxload.cfg", script), 120, {});
	std::string shown = "qemu-boot stderr:\n" + r.stderr_text + "console:\n";
	for (const auto &l : r.lines)
		shown += l.substr(0, 300) + "\n";

	/* qemu-boot's status for a kernel that panicked: it has no root. */
	EXPECT_EQ(r.status, 3) << shown;
	std::vector<std::string> warnings, returns;
	for (const auto &l : r.lines) {
		if (l.rfind("linuxload: warning: ", 0) == 0)
			warnings.push_back(l);
		if (l.find(": the kernel returned ") != std::string::npos)
			returns.push_back(l);
	}
	std::vector<std::string> warned, returned;
	for (size_t i = 0; i < std::size(read); i++) {
		warned.push_back(std::string("linuxload: warning: '") + read[i].warned +
				 "': the kernel is loaded from memory and cannot read files of the boot volume "
				 "(the initrd command loads an initrd)");
		returned.push_back("linuxload.cfg:" + std::to_string(2 * i + 2) +
				   ": the kernel returned EFI_LOAD_ERROR");
	}
	EXPECT_EQ(warnings, warned) << shown;
	EXPECT_EQ(returns, returned) << shown;
	EXPECT_TRUE(has_line(r.lines, "[    0.000000] Kernel command line: BOOT_IMAGE=/Image console=ttyAMA0 " + unread))
		<< shown;
}

}
