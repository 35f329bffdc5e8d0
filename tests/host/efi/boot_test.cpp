// SPDX-License-Identifier: MIT
/*
 * Real boots: BOOTAA64.EFI with the module linked in, started by AAVMF under
 * QEMU, loading the stock Debian arm64 kernel through tools/qemu-boot. What
 * the kernel received is read back from the serial console, where our /init
 * (tools/init) reports it. Each test is one boot of its own.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/efi/firmware_boot.h"

using namespace firmware_boot;

namespace {

const std::string init_file = INIT_FILE;

/* The limit of one boot attempt. */
constexpr int boot_limit_s = 120;

const std::string stub_refused =
	"plain image kernel not supported - rebuild with CONFIG_(U)EFI_STUB enabled";

uint64_t fnv1a64(const std::string &bytes)
{
	uint64_t hash = 0xcbf29ce484222325ull;
	for (unsigned char c : bytes)
		hash = (hash ^ c) * 0x100000001b3ull;
	return hash;
}

std::string hex(uint64_t v)
{
	char buf[24];
	std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
	return buf;
}

const std::string no_init =
	init_file.empty() ? "no test /init: aarch64-linux-gnu-g++ is not installed" : "";

/* Puts the test /init in dir, for the volume; the status of the copy. */
int copy_init(const scratch_dir &dir)
{
	return shell("cp " + single_quoted(init_file) + " " + single_quoted(dir / "init"));
}

/* Boots script with the volume's files (paths relative to dir), with
 * qemu-boot's options. */
boot_result boot(const scratch_dir &dir, const std::string &script,
		 const std::vector<std::string> &files, const std::string &options = "")
{
	std::string cfg = dir.write("linuxload.cfg", script);
	std::vector<std::pair<std::string, std::string>> volume;
	for (const auto &f : files)
		volume.emplace_back("/" + f, dir / f);
	return run_boot(dir, cfg, boot_limit_s, volume, options);
}

std::string console_text(const boot_result &r)
{
	std::string text = "qemu-boot stderr:\n" + r.stderr_text + "console:\n";
	for (const auto &l : r.lines)
		text += l + "\n";
	return text;
}

bool has_exact(const boot_result &r, const std::string &line)
{
	for (const auto &l : r.lines)
		if (l == line)
			return true;
	return false;
}

bool has_part(const boot_result &r, const std::string &part)
{
	return has_line(r.lines, part);
}

bool kernel_reached(const boot_result &r)
{
	return has_part(r, "EFI stub: ") || has_part(r, "Booting Linux") ||
	       has_part(r, "init: ");
}

/* The machine stopped by itself within the limit: a power-off by the
 * kernel (status 0) or the host's shutdown after a script that booted no
 * kernel (qemu-boot's status 4), no time-out, no panic. */
void expect_stopped(const boot_result &r, int status = 0)
{
	EXPECT_EQ(r.status, status) << console_text(r);
	EXPECT_EQ(r.stderr_text.find("did not stop"), std::string::npos) << r.stderr_text;
}

/* The lines init printed for one file, after its header line. */
std::vector<std::string> reported_file(const boot_result &r, const std::string &path,
				       const std::string &bytes)
{
	std::string header = "init: file " + path + " size " + std::to_string(bytes.size()) +
			     " fnv1a64 " + hex(fnv1a64(bytes));
	std::vector<std::string> shown;
	size_t i = 0;
	while (i < r.lines.size() && r.lines[i] != header)
		i++;
	if (i == r.lines.size()) {
		ADD_FAILURE() << "no line '" << header << "'\n" << console_text(r);
		return shown;
	}
	for (i++; i < r.lines.size() && r.lines[i] != "init: end " + path; i++)
		shown.push_back(r.lines[i]);
	return shown;
}

/* Reads "BEFORE0xA BETWEEN0xB" anywhere in line. */
void hex_pair(const std::string &line, const std::string &before, const std::string &between,
	      uint64_t *a, uint64_t *b)
{
	size_t at = line.find(before + "0x");
	if (at == std::string::npos)
		return;
	const char *p = line.c_str() + at + before.size();
	char *end;
	uint64_t first = std::strtoull(p, &end, 16);
	if (std::string(end).rfind(between + "0x", 0) != 0)
		return;
	*a = first;
	*b = std::strtoull(end + between.size(), nullptr, 16);
}

/* The value after prefix on the one line that starts with it. */
bool line_value(const boot_result &r, const std::string &prefix, std::string *rest)
{
	for (const auto &l : r.lines)
		if (l.rfind(prefix, 0) == 0) {
			*rest = l.substr(prefix.size());
			return true;
		}
	return false;
}

/* A kernel without the UEFI stub, which the module must refuse. */
void plain_kernel(const scratch_dir &dir)
{
	ASSERT_EQ(shell(single_quoted(mkimage) + " -t plain " + single_quoted(dir / "plain.img") + " 1048576"), 0);
}

class real_boot : public ::testing::Test {
protected:
	void SetUp() override { REQUIRE_FIRMWARE(no_init); }
	scratch_dir dir;
};

/*
 * The whole path: a command line with a quoted argument, /init and a
 * configuration file wrapped into generated newc, and a gzip-compressed
 * archive made by GNU cpio as the plain part.
 */
TEST_F(real_boot, stock_kernel_receives_command_line_initrd_and_chosen_range)
{
	const std::string conf = "hostname=appliance\nrole=\"test rig\"\n";
	const std::string hello = "from the plain part\n";
	std::string blob;
	for (int i = 0; i < 20000; i++)
		blob += (char)(i * 7 + i / 251);
	dir.write("x.conf", conf);
	dir.write("extra/opt/extra/hello.txt", hello);
	dir.write("extra/opt/extra/blob.bin", blob);
	ASSERT_EQ(shell("cd " + single_quoted(dir / "extra") +
			" && find . -mindepth 1 | cpio -o -H newc --quiet | gzip -n >../extra.cpio.gz"),
		  0);
	ASSERT_EQ(copy_init(dir), 0);

	boot_result r = boot(dir,
			     "set debug=linux\n"
			     "linux /Image console=ttyAMA0 \"quoted arg=a b\"\n"
			     "initrd newc:/init:/init newc:/etc/x.conf:/x.conf /extra.cpio.gz\n"
			     "boot\n",
			     {"init", "x.conf", "extra.cpio.gz"});

	expect_stopped(r);
	EXPECT_LT(r.seconds, 2.0 * boot_limit_s);
	EXPECT_TRUE(has_part(r, "EFI stub: Booting Linux Kernel")) << console_text(r);

	EXPECT_TRUE(has_exact(r, "init: cmdline: BOOT_IMAGE=/Image console=ttyAMA0 \"quoted arg=a b\""))
		<< console_text(r);

	EXPECT_EQ(reported_file(r, "/etc/x.conf", conf),
		  (std::vector<std::string>{"hostname=appliance", "role=\"test rig\""}));
	EXPECT_EQ(reported_file(r, "/opt/extra/hello.txt", hello),
		  std::vector<std::string>{"from the plain part"});
	reported_file(r, "/opt/extra/blob.bin", blob);
	reported_file(r, "/init", read_file(init_file));

	/* The range the module published is the one the kernel found. */
	uint64_t pub_start = 0, pub_end = 0, addr = 0, size = 0;
	for (const auto &l : r.lines) {
		hex_pair(l, "Initrd @ ", "-", &pub_start, &pub_end);
		hex_pair(l, "[addr=", ", size=", &addr, &size);
	}
	ASSERT_NE(pub_start, 0u) << "no 'Initrd @' debug line\n" << console_text(r);
	ASSERT_NE(addr, 0u) << "no '[addr=, size=]' debug line\n" << console_text(r);
	EXPECT_EQ(pub_start, addr);
	EXPECT_EQ(pub_end, addr + size);
	EXPECT_GT(size, read_file(init_file).size() + conf.size() +
				read_file(dir / "extra.cpio.gz").size());

	std::string start, end;
	ASSERT_TRUE(line_value(r, "init: initrd-start ", &start)) << console_text(r);
	ASSERT_TRUE(line_value(r, "init: initrd-end ", &end)) << console_text(r);
	EXPECT_EQ(start, hex(pub_start));
	EXPECT_EQ(end, hex(pub_end));

	EXPECT_TRUE(has_exact(r, "init: acpi no")) << console_text(r);
	EXPECT_TRUE(has_exact(r, "init: power off")) << console_text(r);
	EXPECT_TRUE(has_part(r, "reboot: Power down")) << console_text(r);
	EXPECT_FALSE(has_part(r, "linuxload: shutting down")) << console_text(r);
}

/*
 * Firmware that describes the machine with ACPI installs no device tree:
 * the host hands the module an empty one, the module adds /chosen with the
 * initrd, and the stock kernel takes its hardware from ACPI. It then
 * unflattens no tree, so the initrd is shown by its files alone.
 */
TEST_F(real_boot, acpi_firmware_boots_the_stock_kernel_with_its_initrd)
{
	const std::string conf = "on=acpi\n";
	dir.write("x.conf", conf);
	ASSERT_EQ(copy_init(dir), 0);

	boot_result r = boot(dir,
			     "set debug=linux\n"
			     "linux /Image console=ttyAMA0 \"on acpi\"\n"
			     "initrd newc:/init:/init newc:/etc/x.conf:/x.conf\n"
			     "boot\n",
			     {"init", "x.conf"}, "--acpi");

	expect_stopped(r);
	EXPECT_FALSE(has_part(r, "error:")) << console_text(r);
	EXPECT_TRUE(has_part(r, "EFI stub: Using DTB from configuration table")) << console_text(r);
	EXPECT_TRUE(has_exact(r, "init: cmdline: BOOT_IMAGE=/Image console=ttyAMA0 \"on acpi\""))
		<< console_text(r);
	EXPECT_EQ(reported_file(r, "/etc/x.conf", conf), std::vector<std::string>{"on=acpi"});
	reported_file(r, "/init", read_file(init_file));
	EXPECT_TRUE(has_exact(r, "init: acpi yes")) << console_text(r);
	EXPECT_TRUE(has_exact(r, "init: power off")) << console_text(r);
	EXPECT_FALSE(has_part(r, "linuxload: shutting down")) << console_text(r);
}

/* A script whose first kernel is refused falls back to the next one. */
TEST_F(real_boot, script_falls_back_to_a_second_kernel)
{
	plain_kernel(dir);
	ASSERT_EQ(copy_init(dir), 0);

	boot_result r = boot(dir,
			     "linux /plain.img console=ttyAMA0 first\n"
			     "initrd newc:/init:/init\n"
			     "boot\n"
			     "linux /Image console=ttyAMA0 second\n"
			     "initrd newc:/init:/init\n"
			     "boot\n",
			     {"plain.img", "init"});

	expect_stopped(r);
	EXPECT_TRUE(has_part(r, "error: " + stub_refused)) << console_text(r);
	EXPECT_TRUE(has_exact(r, "init: cmdline: BOOT_IMAGE=/Image console=ttyAMA0 second"))
		<< console_text(r);
	EXPECT_TRUE(has_exact(r, "init: power off")) << console_text(r);
}

/*
 * A stub that gives control back (it cannot load the dtb= file it is told
 * to) leaves its device-tree copy installed. Booting again replaces it, a
 * new kernel gives it back, and the kernel that finally boots finds the
 * range of its own initrd, not that of the first.
 */
TEST_F(real_boot, kernel_that_returns_leaves_the_next_boot_a_fresh_tree)
{
	const std::string conf = std::string(50000, 'c') + "\n";
	dir.write("x.conf", conf);
	ASSERT_EQ(copy_init(dir), 0);

	boot_result r = boot(dir,
			     "set debug=linux\n"
			     "linux /Image console=ttyAMA0 dtb=/no-such.dtb first\n"
			     "initrd newc:/init:/init\n"
			     "boot\n"
			     "boot\n"
			     "linux /Image console=ttyAMA0 second\n"
			     "initrd newc:/init:/init newc:/etc/x.conf:/x.conf\n"
			     "boot\n",
			     {"init", "x.conf"});

	expect_stopped(r);
	int returned = 0;
	for (const auto &l : r.lines)
		returned += l.find("EFI stub: ERROR: Failed to load device tree!") != std::string::npos;
	EXPECT_EQ(returned, 2) << console_text(r);
	EXPECT_FALSE(has_part(r, "host error")) << console_text(r);
	EXPECT_FALSE(has_part(r, "cannot restore the firmware's device tree")) << console_text(r);
	EXPECT_TRUE(has_exact(r, "init: cmdline: BOOT_IMAGE=/Image console=ttyAMA0 second"))
		<< console_text(r);

	std::vector<std::pair<uint64_t, uint64_t>> ranges;
	for (const auto &l : r.lines) {
		uint64_t start = 0, end = 0;
		hex_pair(l, "Initrd @ ", "-", &start, &end);
		if (start)
			ranges.emplace_back(start, end);
	}
	ASSERT_EQ(ranges.size(), 3u) << console_text(r);
	EXPECT_NE(ranges[2], ranges[0]);
	std::string start, end;
	ASSERT_TRUE(line_value(r, "init: initrd-start ", &start)) << console_text(r);
	ASSERT_TRUE(line_value(r, "init: initrd-end ", &end)) << console_text(r);
	EXPECT_EQ(start, hex(ranges[2].first));
	EXPECT_EQ(end, hex(ranges[2].second));
	reported_file(r, "/etc/x.conf", conf);
	EXPECT_TRUE(has_exact(r, "init: power off")) << console_text(r);
}

/* The size of the stock kernel that qemu-boot puts on the volume. */
uint64_t stock_kernel_size()
{
	std::string path;
	if (shell(single_quoted(qemu_boot) + " --prepare 2>/dev/null", &path) != 0)
		return 0;
	while (!path.empty() && path.back() == '\n')
		path.pop_back();
	std::error_code error;
	uint64_t size = std::filesystem::file_size(path, error);
	return error ? 0 : size;
}

/* A fixture kernel that passes the module's checks, its PE header naming
 * x86-64: no image this firmware can run. */
void x86_kernel(const scratch_dir &dir)
{
	ASSERT_EQ(shell(single_quoted(mkimage) + " " + single_quoted(dir / "x86.img") + " 65536"), 0);
	std::string image = read_file(dir / "x86.img");
	ASSERT_GT(image.size(), 0x40u);
	uint32_t pe = (uint8_t)image[0x3c] | (uint8_t)image[0x3d] << 8;
	ASSERT_EQ(image.substr(pe, 6), std::string("PE\0\0\x64\xaa", 6));
	image[pe + 4] = '\x64';
	image[pe + 5] = '\x86';
	dir.write("x86.img", image);
}

/*
 * Without debugging, each line that failed for a firmware status is followed
 * by that status: an image that is no arm64 application (with what is wrong
 * with it: an x86 machine, a file cut short), a name FAT cannot
 * hold, pages the firmware does not have, a kernel whose stub gave control
 * back with an error (after the warning that it cannot load its dtb=).
 */
TEST_F(real_boot, firmware_statuses_follow_the_lines_they_failed)
{
	x86_kernel(dir);
	ASSERT_EQ(shell(single_quoted(mkimage) + " " + single_quoted(dir / "whole.img") + " 65536"), 0);
	dir.write("cut.img", read_file(dir / "whole.img").substr(0, 4096));
	std::string forty;
	for (int i = 0; i < 40; i++)
		forty += " /Image";

	boot_result r = boot(dir,
			     "linux /x86.img console=ttyAMA0\n"
			     "boot\n"
			     "linux /cut.img console=ttyAMA0\n"
			     "boot\n"
			     "linux /Image console=ttyAMA0\n"
			     "initrd newc:/x\n"
			     "initrd" + forty + "\n"
			     "linux /Image console=ttyAMA0 dtb=/no-such.dtb\n"
			     "boot\n",
			     {"x86.img", "cut.img"});

	expect_stopped(r, 4);
	std::vector<std::string> said;
	for (const auto &l : r.lines)
		if (l.rfind("linuxload.cfg:", 0) == 0 || l.rfind("linuxload: /", 0) == 0 ||
		    l.rfind("linuxload: shutting", 0) == 0)
			said.push_back(l);
	std::string text = console_text(r);
	ASSERT_EQ(said.size(), 11u) << text;
	EXPECT_EQ(said[0], "linuxload.cfg:2: error: cannot load image") << text;
	EXPECT_EQ(said[1], "linuxload.cfg:2: the firmware answered EFI_UNSUPPORTED (the image is not an arm64 "
			   "UEFI application: its PE header names machine 0x8664, not arm64 (0xaa64))");
	EXPECT_EQ(said[2], "linuxload.cfg:4: error: cannot load image") << text;
	EXPECT_EQ(said[3], "linuxload.cfg:4: the firmware answered EFI_UNSUPPORTED (the image is not an arm64 "
			   "UEFI application: the file is 4096 bytes, shorter than the 65536 its PE headers say)");
	EXPECT_EQ(said[4], "linuxload.cfg:6: error: cannot open 'newc:/x': ':' cannot be in a FAT file name");
	EXPECT_EQ(said[5], "linuxload.cfg:7: error: out of memory");
	/* The image of forty kernels, in pages, below the module's limit. */
	uint64_t kernel = stock_kernel_size();
	ASSERT_GT(kernel, 0u);
	EXPECT_EQ(said[6].rfind("linuxload.cfg:7: the firmware answered EFI_OUT_OF_RESOURCES to a request for " +
					std::to_string((40 * kernel + 4095) / 4096) + " pages (", 0),
		  0u) << said[6];
	EXPECT_NE(said[6].find(" bytes) at or below 0x"), std::string::npos) << said[6];
	EXPECT_TRUE(has_part(r, "EFI stub: ERROR: Failed to load device tree!")) << text;
	EXPECT_EQ(said[7], "linuxload.cfg:9: error: the kernel gave control back with an error");
	EXPECT_EQ(said[8].rfind("linuxload.cfg:9: the kernel returned EFI_", 0), 0u) << said[8];
	EXPECT_NE(said[8], "linuxload.cfg:9: the kernel returned EFI_SUCCESS");
	EXPECT_EQ(said[9], "linuxload: /linuxload.cfg ended without a kernel taking over "
			   "(a kernel is loaded, 5 failed lines)");
	EXPECT_EQ(said[10], "linuxload: shutting down");
	/* The kernel told to load its own device tree was warned of, once. */
	unsigned warned = 0;
	for (const auto &l : r.lines)
		warned += l == "linuxload: warning: 'dtb=/no-such.dtb': the kernel is loaded from memory and "
			       "cannot read files of the boot volume (the initrd command loads an initrd)";
	EXPECT_EQ(warned, 1u) << text;
}

/*
 * A script saved with a UTF-8 byte-order mark runs from its first line. An
 * initrd of thousands of files that takes seconds shows its progress on one
 * console line, ended before the next line, and nothing of it once "set
 * progress=0", nor for a short load; every line around it is still found
 * and the kernel boots.
 */
TEST_F(real_boot, a_long_load_shows_its_progress_and_a_byte_order_mark_is_skipped)
{
	const int files = 4000;
	uint64_t total = 160 << 20;
	std::string newc;
	for (int i = 0; i < files; i++) {
		char path[32];
		snprintf(path, sizeof(path), "/files/d%d/f%04d", i / 1000, i);
		size_t size = 1024 + size_t(i) % 3000;
		dir.write(std::string("volume") + path, std::string(size, char('a' + i % 26)));
		newc += std::string(" newc:/data") + path + ":" + path;
		total += size;
	}
	dir.write("volume/big.img", std::string(160 << 20, 'b'));
	ASSERT_EQ(shell("cp " + single_quoted(init_file) + " " + single_quoted(dir / "volume/init")), 0);
	std::string cfg = dir.write("linuxload.cfg", "\xef\xbb\xbfset timing=1\n"
						     "linux /Image console=ttyAMA0 bom\n"
						     "initrd /big.img" + newc + "\n"
						     "set progress=0\n"
						     "initrd /big.img" + newc + "\n"
						     "set progress=1\n"
						     "initrd newc:/init:/init\n"
						     "boot\n");
	std::string cmd = boot_command(dir, cfg, boot_limit_s, {});
	cmd.insert(cmd.find(" </dev/null"), " " + single_quoted(dir / "volume"));
	boot_result r;
	r.status = shell(cmd);
	r.stderr_text = read_file(dir / "stderr.log");
	r.lines = console_lines(read_file(dir / "console.log"));

	expect_stopped(r);
	EXPECT_TRUE(has_exact(r, "init: cmdline: BOOT_IMAGE=/Image console=ttyAMA0 bom")) << console_text(r);
	EXPECT_FALSE(has_part(r, "error:")) << console_text(r);

	/* Each command's time on a line of its own, the progress line once. */
	const std::string mib = std::to_string(total >> 20) + "." + std::to_string((total & 0xfffff) * 10 >> 20);
	/* Redraws of "initrd: N files opened, D.D MiB so far" while the files
	 * are opened, then of "initrd: D.D of T.T MiB" with the whole total,
	 * each padded over the one before. */
	auto figures = [&](const std::string &line) {
		size_t at = 0, reading = 0;
		auto digits = [&](size_t from) {	/* past a run of digits at from, or npos */
			size_t end = line.find_first_not_of("0123456789", from);
			end = end == std::string::npos ? line.size() : end;
			return end == from ? std::string::npos : end;
		};
		auto tenths = [&](size_t from) {	/* past "D.D" at from, or npos */
			size_t dot = digits(from);
			if (dot == std::string::npos || dot >= line.size() || line[dot] != '.')
				return std::string::npos;
			size_t end = digits(dot + 1);
			return end == dot + 2 ? end : std::string::npos;
		};
		auto literal = [&](size_t from, const char *text) {
			size_t n = strlen(text);
			return from != std::string::npos && line.compare(from, n, text) == 0 ? from + n : std::string::npos;
		};
		while (at < line.size()) {
			size_t figure = literal(at, "initrd: "), next;
			if (figure == std::string::npos)
				return false;
			if ((next = literal(digits(figure), " files opened, ")) != std::string::npos) {
				EXPECT_EQ(reading, 0u) << "files counted after the first read: " << line;
				next = literal(tenths(next), " MiB so far");
			} else {
				size_t total = literal(tenths(figure), " of ");
				next = literal(tenths(total), " MiB");
				if (next != std::string::npos) {
					reading++;
					EXPECT_EQ(line.substr(total, next - 4 - total), mib)
						<< "a total shown before it was known: " << line;
				}
			}
			if (next == std::string::npos)
				return false;
			at = line.find_first_not_of(' ', next);
			at = at == std::string::npos ? line.size() : at;
		}
		return reading > 0;
	};
	std::vector<std::string> times;
	std::vector<double> initrd_seconds;
	size_t progress_lines = 0, progress_at = 0;
	for (size_t i = 0; i < r.lines.size(); i++) {
		const std::string &l = r.lines[i];
		if (l.rfind("time: ", 0) == 0) {
			times.push_back(l.substr(6, l.find(' ', 6) - 6));
			if (times.back() == "initrd")
				initrd_seconds.push_back(std::atof(l.c_str() + 13));
		}
		if (l.rfind("initrd: ", 0) == 0) {
			EXPECT_TRUE(figures(l)) << l;
			progress_lines++;
			progress_at = i;
		}
	}
	/* "set timing=1", the first line, is the one not timed. */
	ASSERT_EQ(times, (std::vector<std::string>{"linux", "initrd", "set", "initrd", "set", "initrd"}))
		<< console_text(r);
	ASSERT_GT(initrd_seconds[0], 1.0) << "too quick a load to show its progress";
	ASSERT_GT(initrd_seconds[1], 1.0) << "too quick a load to show that progress=0 is heard";
	EXPECT_EQ(progress_lines, 1u) << console_text(r);
	ASSERT_LT(progress_at + 1, r.lines.size());
	EXPECT_EQ(r.lines[progress_at + 1].rfind("time: initrd ", 0), 0u) << console_text(r);
	const std::string last = "initrd: " + mib + " of " + mib + " MiB";
	std::string shown = r.lines[progress_at];
	shown.erase(shown.find_last_not_of(' ') + 1);
	ASSERT_GE(shown.size(), last.size());
	EXPECT_EQ(shown.substr(shown.size() - last.size()), last);
	EXPECT_TRUE(has_exact(r, "init: power off")) << console_text(r);
}

/*
 * Refusals on real firmware: each prints its error, the script runs to its
 * end, the host shuts the machine down, and the kernel is never entered.
 */
struct refusal {
	const char *name;
	const char *script;
	const char *error;	/* what follows "error: " on the console */
};

void PrintTo(const refusal &c, std::ostream *os)
{
	*os << c.name;
}

const refusal refusals[] = {
	{"kernel_without_stub",
	 "linux /plain.img console=ttyAMA0\ninitrd newc:/init:/init\nboot\n",
	 "plain image kernel not supported - rebuild with CONFIG_(U)EFI_STUB enabled"},
	{"missing_kernel_file",
	 "linux /no-such-Image console=ttyAMA0\ninitrd newc:/init:/init\nboot\n",
	 "file '/no-such-Image' not found"},
	{"missing_initrd_file",
	 "linux /Image console=ttyAMA0\ninitrd newc:/init:/init /no-such-initrd.img\n",
	 "file '/no-such-initrd.img' not found"},
	{"unterminated_quote",
	 "linux /Image console=ttyAMA0 \"quoted arg=a b\ninitrd newc:/init:/init\nboot\n",
	 "unterminated double quote"},
	{"script_without_boot", "linux /Image console=ttyAMA0\ninitrd newc:/init:/init\n", nullptr},
};

class refused_boot : public ::testing::TestWithParam<refusal> {
protected:
	void SetUp() override { REQUIRE_FIRMWARE(no_init); }
	scratch_dir dir;
};

TEST_P(refused_boot, stops_before_the_kernel)
{
	const refusal &c = GetParam();
	plain_kernel(dir);
	ASSERT_EQ(copy_init(dir), 0);

	boot_result r = boot(dir, c.script, {"plain.img", "init"});

	expect_stopped(r, 4);
	EXPECT_NE(r.stderr_text.find("qemu-boot: the script ended without a kernel taking over"),
		  std::string::npos) << r.stderr_text;
	if (c.error) {
		EXPECT_TRUE(has_part(r, std::string("error: ") + c.error)) << console_text(r);
	}
	EXPECT_FALSE(kernel_reached(r)) << console_text(r);
	/* The host, not a time limit or a reset, ended it once the script was done. */
	EXPECT_TRUE(has_part(r, "linuxload: /linuxload.cfg ended without a kernel taking over"))
		<< console_text(r);
	EXPECT_TRUE(has_exact(r, "linuxload: shutting down")) << console_text(r);
}

INSTANTIATE_TEST_SUITE_P(script, refused_boot, ::testing::ValuesIn(refusals),
			 [](const auto &info) { return std::string(info.param.name); });

}
