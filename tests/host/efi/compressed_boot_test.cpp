// SPDX-License-Identifier: MIT
/*
 * The stock Debian arm64 kernel, compressed as distributions and builds
 * ship it, booted through BOOTAA64.EFI on AAVMF: each format reaches our
 * /init with the exact command line and the initrd, as the Image does.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/host/efi/firmware_boot.h"
#include "tools/compress.h"

using namespace firmware_boot;

namespace {

const std::string init_file = INIT_FILE;
constexpr int boot_limit_s = 180;

// One way of packing the kernel. The test calls make, boots the result and looks for found in the
// debug output.
struct packed_kernel {
	const char *what;
	// Matched between "/vmlinuz: " and ", ", so "gzip" is not satisfied by a line that says "zboot
	// gzip".
	const char *found;	/* as the debug line names the format */
	/* Writes the stock kernel at image compressed to path; the status. */
	int (*make)(const std::string &image, const std::string &path);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// packed_kernel.
void PrintTo(const packed_kernel &k, std::ostream *os)
{
	*os << k.what;
}

// Compresses in memory and returns 0 or 1, so that a make built on it reads like one that returns
// a shell status.
int library(fixture::packing how, int level, const std::string &image, const std::string &path)
{
	std::string bytes = fixture::compress(how, read_file(image), level);
	FILE *f = fopen(path.c_str(), "wb");
	if (!f)
		return 1;
	bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	// fclose comes first in the condition so that the file is closed even after a short write; a
	// failed final flush counts as failure too.
	return fclose(f) == 0 && written ? 0 : 1;
}

const packed_kernel KERNELS[] = {
	{"gzip_9", "gzip",
	 [](const std::string &i, const std::string &p) {
		 return shell("gzip -9 -n -c " + single_quoted(i) + " >" + single_quoted(p));
	 }},
	{"zstd_19", "zstd",
	 [](const std::string &i, const std::string &p) { return library(fixture::packing::zstd, 19, i, p); }},
	{"xz", "xz", [](const std::string &i, const std::string &p) { return library(fixture::packing::xz, 6, i, p); }},
	{"zboot_gzip", "zboot gzip",
	 [](const std::string &i, const std::string &p) {
		 // The output path comes before the input here, the reverse of make's own parameters.
		 return shell(single_quoted(mkimage) + " --zboot gzip " + single_quoted(p) + " " + single_quoted(i));
	 }},
	{"zboot_zstd", "zboot zstd",
	 [](const std::string &i, const std::string &p) {
		 return shell(single_quoted(mkimage) + " --zboot zstd " + single_quoted(p) + " " + single_quoted(i));
	 }},
};

class compressed_boot : public ::testing::TestWithParam<packed_kernel> {
protected:
	void SetUp() override
	{
		REQUIRE_FIRMWARE(init_file.empty() ? "no test /init: aarch64-linux-gnu-g++ is not installed" : "");
	}
	scratch_dir dir;
};

TEST_P(compressed_boot, reaches_init_with_the_command_line_and_the_initrd)
{
	const packed_kernel &k = GetParam();
	std::string image;
	// Standard output carries the path of the stock image; its trailing newline must go before the
	// path can be opened.
	ASSERT_EQ(shell(single_quoted(qemu_boot) + " --prepare 2>/dev/null", &image), 0);
	while (!image.empty() && image.back() == '\n')
		image.pop_back();
	ASSERT_EQ(k.make(image, dir / "vmlinuz"), 0);
	// Guards against a make that reports success but leaves the kernel unpacked.
	ASSERT_LT(read_file(dir / "vmlinuz").size(), read_file(image).size());
	const std::string conf = "hostname=appliance\n";
	dir.write("x.conf", conf);
	ASSERT_EQ(shell("cp " + single_quoted(init_file) + " " + single_quoted(dir / "init")), 0);

	// Each newc item gives the path inside the initrd first, then the file to load: /x.conf
	// arrives as /etc/x.conf.
	std::string cfg = dir.write("linuxload.cfg",
				    "set debug=linux\n"
				    "linux /vmlinuz console=ttyAMA0 \"quoted arg=a b\"\n"
				    "initrd newc:/init:/init newc:/etc/x.conf:/x.conf\n"
				    "boot\n");
	boot_result r = run_boot(dir, cfg, boot_limit_s,
				 {{"/vmlinuz", dir / "vmlinuz"}, {"/init", dir / "init"}, {"/x.conf", dir / "x.conf"}},
				 "--kernel ''");
	std::string console = r.stderr_text;
	for (const auto &l : r.lines)
		console += l + "\n";
	EXPECT_EQ(r.status, 0) << console;
	EXPECT_TRUE(has_line(r.lines, std::string("/vmlinuz: ") + k.found + ", ")) << console;
	// The size expected is that of the unpacked image, not of vmlinuz.
	EXPECT_TRUE(has_line(r.lines, "kernel file size: " + std::to_string(read_file(image).size())))
		<< console;
	EXPECT_TRUE(has_line(r.lines, "EFI stub: Booting Linux Kernel")) << console;
	// Compared as a whole line, so an argument added, lost or requoted fails the test.
	bool exact = false;
	for (const auto &l : r.lines)
		exact = exact || l == "init: cmdline: BOOT_IMAGE=/vmlinuz console=ttyAMA0 \"quoted arg=a b\"";
	EXPECT_TRUE(exact) << console;
	// The 19 bytes of conf must arrive under the initrd path.
	EXPECT_TRUE(has_line(r.lines, "init: file /etc/x.conf size " + std::to_string(conf.size()))) << console;
	EXPECT_TRUE(has_line(r.lines, "init: power off")) << console;
}

// The what strings become test name suffixes, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(stock, compressed_boot, ::testing::ValuesIn(KERNELS),
			 [](const auto &info) { return std::string(info.param.what); });

}
