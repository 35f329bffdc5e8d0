// SPDX-License-Identifier: MIT
/* Files and device trees as the bootsim program meets them, with the real
 * module: what cannot be read, many files under a low descriptor limit, and
 * kernels started one after another. */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/host/bootsim/program.h"

namespace {

using program_test::contains;
using program_test::invocation;
using program_test::result;

class program_files : public ::testing::Test {
protected:
	test_support::scratch_dir dir;

	void SetUp() override
	{
		std::string mkimage = std::string(MKIMAGE_PROGRAM) + " " + dir / "Image" + " 70000";
		ASSERT_EQ(test_support::shell(mkimage), 0);
		dir.write("x.conf", "hello");
	}
	result run(invocation how) { return program_test::run(dir, std::move(how)); }
	std::string shell(const std::string &command)
	{
		return test_support::shell_output("cd " + dir.path() + " && " + command);
	}
	/* The value of a /chosen property of a dumped tree as fdtget shows it;
	 * empty when the property is not there. */
	std::string chosen(const std::string &dtb, const std::string &property)
	{
		return shell("fdtget -t x " + dtb + " /chosen " + property + " 2>/dev/null");
	}
};

struct refused_case {
	const char *what;
	const char *lines;	/* ';' between command lines */
	const char *named;	/* as the message names it */
};

void PrintTo(const refused_case &c, std::ostream *os)
{
	*os << c.what;
}

class not_regular : public program_files, public ::testing::WithParamInterface<refused_case> {};

/* Opening any of these for reading could block or act on a device: refused
 * at once, by name, and nothing stays open. */
TEST_P(not_regular, fails_at_once_with_the_name)
{
	ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
	ASSERT_EQ(symlink("fifo", (dir / "to-fifo").c_str()), 0);
	int sock = socket(AF_UNIX, SOCK_STREAM, 0);
	struct sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	std::string sock_path = dir / "socket";
	ASSERT_LT(sock_path.size(), sizeof(address.sun_path));
	memcpy(address.sun_path, sock_path.c_str(), sock_path.size());
	ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);

	invocation how;
	how.timeout_seconds = 20;
	std::stringstream lines(GetParam().lines);
	for (std::string line; std::getline(lines, line, ';');)
		how.args.insert(how.args.end(), {"-c", line});
	result r = run(how);
	close(sock);
	ASSERT_FALSE(r.timed_out) << "bootsim still waited on " << GetParam().named;
	EXPECT_EQ(r.code(), 1) << r.err;
	EXPECT_TRUE(contains(r.err, std::string("error: '") + GetParam().named + "' is not a regular file\n"))
		<< r.err;
	EXPECT_FALSE(contains(r.err, "leftover")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(cases, not_regular, ::testing::Values(
	refused_case{"linux_fifo", "linux fifo", "fifo"},
	refused_case{"linux_symlink_to_fifo", "linux to-fifo root=/dev/vda", "to-fifo"},
	refused_case{"linux_char_device", "linux /dev/zero", "/dev/zero"},
	refused_case{"initrd_fifo", "linux Image;initrd fifo", "fifo"},
	refused_case{"initrd_newc_fifo", "linux Image;initrd newc:etc/f:fifo", "fifo"},
	refused_case{"initrd_fifo_after_a_file", "linux Image;initrd x.conf newc:a:x.conf to-fifo", "to-fifo"},
	refused_case{"initrd_socket", "linux Image;initrd socket", "socket"},
	refused_case{"initrd_tty", "linux Image;initrd /dev/tty", "/dev/tty"}),
	[](const auto &info) { return std::string(info.param.what); });

/* The firmware's tree is read before anything runs: a FIFO there is a usage
 * error at once, not a wait. */
TEST_F(program_files, a_fifo_as_the_firmware_tree_is_refused_at_once)
{
	ASSERT_EQ(mkfifo((dir / "fifo.dtb").c_str(), 0600), 0);
	result r = run({.args = {"--fdt", "fifo.dtb", "-c", "help"}, .timeout_seconds = 20});
	ASSERT_FALSE(r.timed_out);
	EXPECT_EQ(r.code(), 2) << r.err;
	EXPECT_TRUE(contains(r.err, "bootsim: device tree fifo.dtb is not a regular file\n")) << r.err;
	r = run({.args = {"--fdt", "/dev/zero", "-c", "help"}, .timeout_seconds = 20});
	EXPECT_EQ(r.code(), 2) << r.err;
	EXPECT_TRUE(contains(r.err, "bootsim: device tree /dev/zero is not a regular file\n")) << r.err;
}

/* A kernel that returns gives the machine back; the next kernel is handed
 * the firmware's tree updated for it alone, never the range of an initrd
 * that the replaced kernel took with it. */
TEST_F(program_files, a_second_kernel_gets_no_initrd_of_the_first)
{
	result r = run({.args = {"--kernel-returns", "0", "--dump", "out", "-c", "linux Image", "-c",
				"initrd newc:etc/x.conf:x.conf", "-c", "boot", "-c", "linux Image second",
				"-c", "boot"}});
	ASSERT_EQ(r.code(), 0) << r.err;
	size_t first = r.out.find("initrd: 0x");
	ASSERT_NE(first, std::string::npos) << r.out;
	size_t second = r.out.find("kernel command line: BOOT_IMAGE=Image second\ninitrd: none\n");
	EXPECT_NE(second, std::string::npos) << r.out;
	EXPECT_LT(first, second);
	/* The dump is the second kernel's tree: /chosen without initrd properties. */
	EXPECT_EQ(shell("fdtget -l out/fdt.dtb / | grep -c '^chosen$'"), "1\n");
	EXPECT_EQ(chosen("out/fdt.dtb", "linux,initrd-start"), "");
	EXPECT_EQ(chosen("out/fdt.dtb", "linux,initrd-end"), "");
	EXPECT_EQ(shell("dtc -q -I dtb -O dts out/fdt.dtb | grep -c initrd"), "0\n");
}

/* A firmware tree's own initrd properties reach the kernel as they are when
 * no initrd is loaded, also after a boot that published another range. */
TEST_F(program_files, the_firmware_s_initrd_properties_pass_through_after_an_earlier_boot)
{
	std::ofstream(dir / "board.dts") << "/dts-v1/;\n/ {\n\t#address-cells = <2>;\n\t#size-cells = <2>;\n"
					    "\tchosen {\n\t\tbootargs = \"console=ttyAMA0\";\n"
					    "\t\tlinux,initrd-start = <0x0 0x48000000>;\n"
					    "\t\tlinux,initrd-end = <0x0 0x48001000>;\n\t};\n};\n";
	ASSERT_EQ(shell("dtc -q -I dts -O dtb -o board.dtb board.dts && echo ok"), "ok\n");
	result r = run({.args = {"--fdt", "board.dtb", "--kernel-returns", "0", "--dump", "out", "-c",
				"linux Image", "-c", "initrd x.conf", "-c", "boot", "-c", "linux Image", "-c",
				"boot"}});
	/* The firmware's range is not bootsim's RAM: the kernel entry says so. */
	EXPECT_TRUE(contains(r.err, "host error: kernel entry: initrd 0x48000000..0x48001000 lies outside RAM"))
		<< r.err;
	EXPECT_EQ(chosen("out/fdt.dtb", "linux,initrd-start"), "0 48000000\n");
	EXPECT_EQ(chosen("out/fdt.dtb", "linux,initrd-end"), "0 48001000\n");
	EXPECT_EQ(shell("fdtget out/fdt.dtb /chosen bootargs"), "console=ttyAMA0\n");
}

/* A machine described by ACPI hands over no tree: the kernel gets the root
 * with its cells and the /chosen the module adds, nothing of the built-in
 * tree, on every attempt afresh. */
TEST_F(program_files, without_a_firmware_tree_the_kernel_gets_an_empty_root_with_chosen)
{
	result r = run({.args = {"--fdt", "none", "--kernel-returns", "0", "--dump", "out", "-c",
				"linux Image", "-c", "initrd newc:etc/x.conf:x.conf", "-c", "boot", "-c", "boot"}});
	ASSERT_EQ(r.code(), 0) << r.err;
	EXPECT_EQ(shell("dtc -q -I dtb -O dts out/fdt.dtb | grep -v initrd"),
		  "/dts-v1/;\n\n/ {\n\t#address-cells = <0x02>;\n\t#size-cells = <0x02>;\n\n"
		  "\tchosen {\n\t};\n};\n");
	size_t at = r.out.find("initrd: 0x");
	ASSERT_NE(at, std::string::npos) << r.out;
	unsigned long long start = strtoull(r.out.c_str() + at + strlen("initrd: "), nullptr, 16);
	char cells[40];
	snprintf(cells, sizeof(cells), "%llx %llx\n", start >> 32, start & 0xffffffffu);
	EXPECT_EQ(chosen("out/fdt.dtb", "linux,initrd-start"), cells);
	/* A file named so is still a tree of its own. */
	r = run({.args = {"--fdt", "./none", "-c", "help"}, .timeout_seconds = 20});
	EXPECT_EQ(r.code(), 2);
	EXPECT_TRUE(contains(r.err, "./none")) << r.err;
}

/* Each boot attempt starts again from the firmware's tree: the tree a
 * kernel gets does not grow with the attempts before it. */
TEST_F(program_files, returned_boots_do_not_grow_the_tree)
{
	std::string script = "linux Image\ninitrd newc:etc/x.conf:x.conf\nboot\n";
	result once = run({.args = {"--kernel-returns", "0", "--dump", "once", "-"}, .input = script});
	ASSERT_EQ(once.code(), 0) << once.err;
	for (int i = 1; i < 2000; i++)
		script += "boot\n";
	result many = run({.args = {"--kernel-returns", "0", "--dump", "many", "-"}, .input = script,
			      .timeout_seconds = 120});
	ASSERT_EQ(many.code(), 0) << many.err;
	std::string tree = test_support::read_file(dir / "once/fdt.dtb");
	ASSERT_FALSE(tree.empty());
	EXPECT_EQ(test_support::read_file(dir / "many/fdt.dtb").size(), tree.size());
	/* Every one of the 2000 kernels got the one initrd, the last one too. */
	size_t starts = 0, last = 0;
	for (size_t at = 0; (at = many.out.find("initrd: 0x", at)) != std::string::npos; at++)
		starts++, last = at;
	EXPECT_EQ(starts, 2000u);
	unsigned long long start = strtoull(many.out.c_str() + last + strlen("initrd: "), nullptr, 16);
	char cells[40];
	snprintf(cells, sizeof(cells), "%llx %llx\n", start >> 32, start & 0xffffffffu);
	EXPECT_EQ(chosen("many/fdt.dtb", "linux,initrd-start"), cells);
}

/* Far more newc files than descriptors: each open file is a record, its
 * descriptor reopened when read. The image is the one written with
 * descriptors to spare, and GNU cpio and bsdtar read every file back. */
TEST_F(program_files, many_files_under_a_low_descriptor_limit_make_the_same_image)
{
	const int files = 3000;
	std::string line = "initrd";
	for (int i = 0; i < files; i++) {
		std::string name = "d" + std::to_string(i % 300) + "/f" + std::to_string(i);
		std::string content(size_t(i % 37) * 11, char('a' + i % 26));
		content += std::to_string(i);
		dir.write("src/" + name, content);
		line += " newc:" + name + ":src/" + name;
	}
	std::string script = "linux Image\n" + line + "\nboot\n";
	struct rlimit limit;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
	result roomy = run({.args = {"--dump", "roomy", "-"}, .input = script, .timeout_seconds = 120,
			       .nofile = limit.rlim_max});
	ASSERT_EQ(roomy.code(), 0) << roomy.err;
	result tight = run({.args = {"--dump", "tight", "-"}, .input = script, .timeout_seconds = 120,
			       .nofile = 256});
	ASSERT_EQ(tight.code(), 0) << tight.err;

	std::string image = test_support::read_file(dir / "tight/initrd.img");
	ASSERT_FALSE(image.empty());
	EXPECT_TRUE(image == test_support::read_file(dir / "roomy/initrd.img"));
	EXPECT_EQ(shell("mkdir -p unpacked && cd unpacked && cpio -id --quiet < ../tight/initrd.img && cd .. "
			"&& diff -r src unpacked && echo same"), "same\n");
	EXPECT_EQ(shell("bsdtar -tf tight/initrd.img | grep -c /f"), std::to_string(files) + "\n");
}

}
