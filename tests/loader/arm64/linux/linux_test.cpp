// SPDX-License-Identifier: MIT
/* The "linux" command on the simulated machine: what it records, what it
 * refuses, and what each failure leaves behind. */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "host/core/core.h"
#include "tests/loader/arm64/linux/module_machine.h"
#include "tests/support/working_directory.h"

namespace {

using fixture::image_kind;
using test_support::debug_texts;
using test_support::has_allocation;
using test_support::run;
using test_support::write_kernel;

// The recorded address is used directly as a pointer in this process, so the pages must still be
// allocated when this runs. The bytes are copied out for a comparison by value.
std::vector<uint8_t> read_back(uint64_t address, uint64_t size)
{
	auto *p = reinterpret_cast<const uint8_t *>(address);
	return std::vector<uint8_t>(p, p + size);
}

// Builds the image in memory from its kind and size, for comparison with loaded pages or as the
// content of another file.
std::vector<uint8_t> file_bytes(image_kind kind, uint64_t size)
{
	std::string error;
	return fixture::kernel_image(kind, size, &error);
}

/* Nothing of any kernel is recorded and nothing is held. */
void expect_empty()
{
	kernel_test::expect_no_kernel_recorded();
	test_support::expect_nothing_left();
}

/* The command failed with code (0: the host's own, any but 0) and, unless
 * message is null, that message, "%s" standing for file. */
void expect_error(int r, int code, const char *message, const std::string &file)
{
	if (code) {
		EXPECT_EQ(r, code);
	} else {
		EXPECT_NE(r, 0);
	}
	// The returned code must also be the host's last error, even where the exact code is left
	// open.
	EXPECT_EQ(r, bootsim::last_error());
	if (message) {
		std::string msg = message;
		auto at = msg.find("%s");
		// One placeholder at most is replaced; a message without it is compared as it stands.
		if (at != std::string::npos)
			msg.replace(at, 2, file);
		EXPECT_EQ(bootsim::last_error_message(), msg);
	}
}

class linux_command_test : public kernel_test::module_machine {};

TEST_F(linux_command_test, records_image_and_command_line)
{
	write_kernel(dir, "vmlinuz", image_kind::stub, 4097);
	int r;
	{
		// The name is typed relative to the directory, so the command line holds the short
		// "vmlinuz" and its lengths can be given as constants. The scope ends before the checks.
		test_support::working_directory here(dir.path());
		ASSERT_TRUE(here.entered());
		r = run({"linux", "vmlinuz", "root=/dev/sda1"});
	}
	ASSERT_EQ(r, 0) << bootsim::last_error_message();

	/* L = 8 + 15: the buffer is L + 12, the text with its NUL L + 11. */
	EXPECT_STREQ(loader_state.cmdline_buffer, "BOOT_IMAGE=vmlinuz root=/dev/sda1");
	// With 8 for "vmlinuz" and 15 for the option, each counting one separator, L is 23, so the
	// buffer has 35 bytes. The text is 11 + 7 + 1 + 14 = 33 characters, and with its NUL it leaves
	// one byte spare.
	EXPECT_EQ(loader_state.cmdline_buffer_size, 35u);
	EXPECT_EQ(strlen(loader_state.cmdline_buffer), 33u);
	ASSERT_EQ(bootsim::measurements().size(), 1u);
	EXPECT_EQ(bootsim::measurements()[0].kind, 0);
	// The measured text leaves out the "BOOT_IMAGE=" prefix that the recorded line carries.
	EXPECT_EQ(bootsim::measurements()[0].text, "vmlinuz root=/dev/sda1");

	EXPECT_EQ(loader_state.kernel_loaded, 1);
	EXPECT_EQ(loader_state.kernel_size, 4097u);
	EXPECT_EQ(read_back(loader_state.kernel_pages, 4097), file_bytes(image_kind::stub, 4097));
	EXPECT_EQ(loader_state.initrd_start, 0u);
	EXPECT_TRUE(bootsim::hooks_installed());
	auto now = bootsim::live();
	EXPECT_EQ(now.holds, 1);
	EXPECT_EQ(now.files, 0u);
	// 4097 bytes are one more than a 4096-byte page, so a second page is needed. The one memory
	// block is the command-line buffer.
	EXPECT_EQ(now.pages, 2u);
	EXPECT_EQ(now.mem_blocks, 1u);
	EXPECT_EQ(bootsim::call_count("file_read"), 2u) << "the header and then the whole image";
}

TEST_F(linux_command_test, quotes_and_escapes_behind_boot_image)
{
	std::string kernel = write_kernel(dir, "my kernel", image_kind::stub, 512);
	ASSERT_EQ(run({"linux", kernel, "root=/dev/sda1", "a b", "x\"y"}), 0)
		<< bootsim::last_error_message();
	// An argument with a space is put in double quotes as a whole, while a quote inside a word
	// gets a backslash. The prefix stays outside the quotes around the file name.
	std::string want = "BOOT_IMAGE=\"" + kernel + "\" root=/dev/sda1 \"a b\" x\\\"y";
	EXPECT_EQ(std::string(loader_state.cmdline_buffer), want);
	// The two extra bytes are the NUL and the spare byte, so the size counts the text after
	// escaping: x"y takes four characters.
	EXPECT_EQ(loader_state.cmdline_buffer_size, want.size() + 2);
}

struct pages_case {
	uint64_t size;
	uint64_t pages;
};

void PrintTo(const pages_case &c, std::ostream *os)
{
	*os << c.size << " bytes, " << c.pages << (c.pages == 1 ? " page" : " pages");
}

class kernel_pages : public linux_command_test,
		     public ::testing::WithParamInterface<pages_case> {
protected:
	// The debug setting must be in place before SetUp, since the test compares the complete list
	// of the loader's lines.
	kernel_pages() { setup_config.debug = "linux"; }
};

TEST_P(kernel_pages, are_the_rounded_up_size_and_show_in_debug_lines)
{
	const auto &c = GetParam();
	std::string kernel = write_kernel(dir, "Image", image_kind::stub, c.size);
	ASSERT_EQ(run({"linux", kernel}), 0) << bootsim::last_error_message();

	EXPECT_TRUE(has_allocation(loader_state.kernel_pages, c.pages));
	EXPECT_EQ(bootsim::live().pages, c.pages);
	char at[64];
	// The expected line is formatted with the same %p as a pointer, so it does not depend on how
	// the C library prints one.
	snprintf(at, sizeof(at), "kernel @ %p\n", reinterpret_cast<void *>(loader_state.kernel_pages));
	EXPECT_EQ(debug_texts(LINUX_SOURCE),
		  (std::vector<std::string>{"UEFI stub kernel:\n", "PE/COFF header @ 00000040\n",
					    "kernel file size: " + std::to_string(c.size) + "\n",
					    "kernel numpages: " + std::to_string(c.pages) + "\n", at}));
}

// The sizes surround the page boundary: 4095 and 4096 both fit one page, 4097 takes two, and 8193,
// one byte over two pages, takes three.
INSTANTIATE_TEST_SUITE_P(sizes, kernel_pages,
	::testing::Values(pages_case{4095, 1}, pages_case{4096, 1}, pages_case{4097, 2},
			  pages_case{8193, 3}),
	[](const auto &info) { return std::to_string(info.param.size); });

/* Files the command refuses before it touches an earlier kernel. */
struct refusal {
	const char *name;
	image_kind kind;	/* the file written, unless missing */
	uint64_t size;
	bool missing;
	bool no_arguments;
	int code;		/* 0: the host's own */
	const char *message;	/* "%s" stands for FILE as typed; null: the host's */
};

void PrintTo(const refusal &c, std::ostream *os)
{
	*os << c.name;
}

const char plain_message[] =
	"plain image kernel not supported - rebuild with CONFIG_(U)EFI_STUB enabled";

class refused : public linux_command_test, public ::testing::WithParamInterface<refusal> {
protected:
	// The path as typed, which replaces "%s" in the expected message; it stays empty when the
	// command gets no arguments.
	std::string file;

	// Writes the case's file and runs the command on it. For a missing file the path is set but
	// nothing is written, so the open itself has to fail.
	int run_refused()
	{
		const auto &c = GetParam();
		if (c.no_arguments)
			return run({"linux"});
		file = dir / "refused";
		if (!c.missing)
			write_kernel(dir, "refused", c.kind, c.size);
		return run({"linux", file, "quiet"});
	}

	// Unchanged call counts show that the refusal came before any page or buffer was requested and
	// before the command line was verified. count_before must have run just ahead of the refused
	// command.
	void expect_refusal(int r)
	{
		expect_error(r, GetParam().code, GetParam().message, file);
		EXPECT_EQ(bootsim::live().files, 0u) << "the file is closed";
		EXPECT_EQ(bootsim::call_count("pages_alloc_any"), pages_before);
		EXPECT_EQ(bootsim::call_count("mem_alloc"), mem_before);
		EXPECT_EQ(bootsim::call_count("string_verify"), verify_before);
	}

	void count_before()
	{
		pages_before = bootsim::call_count("pages_alloc_any");
		mem_before = bootsim::call_count("mem_alloc");
		verify_before = bootsim::call_count("string_verify");
	}

	// The host's counters run on from earlier commands, so an earlier kernel's calls have to be
	// subtracted by comparing with these.
	uint64_t pages_before = 0, mem_before = 0, verify_before = 0;
};

TEST_P(refused, with_nothing_loaded_leaves_nothing)
{
	count_before();
	expect_refusal(run_refused());
	expect_empty();
}

TEST_P(refused, keeps_an_earlier_kernel_and_its_initrd_bootable)
{
	// The machine is already running when a test body starts, so a changed configuration takes a
	// restart. With kernel_returns set, "boot" comes back and the started kernel can be examined.
	bootsim::machine_config config;
	config.kernel_returns = true;
	restart(config);
	std::string first = write_kernel(dir, "first", image_kind::stub, 8193);
	std::string initrd = dir.write("initrd.img", {'r', 'a', 'm', 'f', 's'});
	ASSERT_EQ(run({"linux", first, "root=/dev/vda2"}), 0) << bootsim::last_error_message();
	ASSERT_EQ(run({"initrd", initrd}), 0) << bootsim::last_error_message();
	// Copying the record copies the pointer to the command line, not its text. The text is saved
	// separately, so that a buffer overwritten in place would be noticed too.
	loader_state_record before = loader_state;
	std::string cmdline = loader_state.cmdline_buffer;
	auto pages = bootsim::live().pages;

	count_before();
	expect_refusal(run_refused());

	// The refused command clears this flag but leaves the pages, command line and initrd recorded.
	// The flag governs whether "initrd" is accepted, as checked below, while "boot" still works
	// without it.
	EXPECT_EQ(loader_state.kernel_loaded, 0);
	EXPECT_EQ(loader_state.kernel_pages, before.kernel_pages);
	EXPECT_EQ(loader_state.kernel_size, 8193u);
	EXPECT_EQ(loader_state.cmdline_buffer, before.cmdline_buffer);
	EXPECT_EQ(std::string(loader_state.cmdline_buffer), cmdline);
	EXPECT_EQ(loader_state.initrd_start, before.initrd_start);
	EXPECT_EQ(loader_state.initrd_end, before.initrd_end);
	EXPECT_TRUE(bootsim::hooks_installed());
	EXPECT_EQ(bootsim::live().holds, 1);
	EXPECT_EQ(bootsim::live().pages, pages);

	EXPECT_EQ(run({"initrd", initrd}), ERR_BAD_ARGUMENT);
	EXPECT_EQ(bootsim::last_error_message(), "you need to load the kernel first");

	/* Booting still starts the earlier kernel with its initrd. */
	EXPECT_EQ(run({"boot"}), 0) << bootsim::last_error_message();
	// Fatal on failure, because the checks that follow read the record of a started kernel.
	ASSERT_TRUE(bootsim::kernel_started());
	const auto &k = bootsim::last_kernel();
	EXPECT_EQ(k.cmdline, "BOOT_IMAGE=" + first + " root=/dev/vda2");
	EXPECT_EQ(k.image_address, before.kernel_pages);
	EXPECT_EQ(k.image_size, 8193u);
	EXPECT_TRUE(k.has_initrd);
	EXPECT_EQ(k.initrd_start, before.initrd_start);
	EXPECT_EQ(test_support::initrd_bytes(k), "ramfs");
}

// Both truncated files are shorter than the 64-byte header, the second by a single byte. The plain
// and wrong-magic files are long enough, so they get as far as the header check.
INSTANTIATE_TEST_SUITE_P(table, refused, ::testing::Values(
	refusal{"no_arguments", image_kind::stub, 0, false, true, ERR_BAD_ARGUMENT, "filename expected"},
	refusal{"missing_file", image_kind::stub, 0, true, false, 0, nullptr},
	refusal{"empty_file", image_kind::truncated, 0, false, false, ERR_BAD_IMAGE,
		"premature end of file %s"},
	refusal{"header_cut_at_63", image_kind::truncated, 63, false, false, ERR_BAD_IMAGE,
		"premature end of file %s"},
	refusal{"plain_image", image_kind::plain, 4096, false, false, ERR_NOT_SUPPORTED, plain_message},
	refusal{"wrong_magic", image_kind::bad_magic, 4096, false, false, ERR_BAD_IMAGE,
		"invalid magic number"}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(linux_command_test, second_kernel_replaces_the_first_and_its_initrd)
{
	std::string first = write_kernel(dir, "first", image_kind::stub, 8193);
	std::string second = write_kernel(dir, "second", image_kind::stub, 4096);
	std::string initrd = dir.write("initrd.img", std::vector<uint8_t>(5000, 7));
	ASSERT_EQ(run({"linux", first}), 0) << bootsim::last_error_message();
	ASSERT_EQ(run({"initrd", initrd}), 0) << bootsim::last_error_message();
	// 8193 bytes of kernel take three pages and 5000 bytes of initrd take two.
	EXPECT_EQ(bootsim::live().pages, 3u + 2u);

	ASSERT_EQ(run({"linux", second, "quiet"}), 0) << bootsim::last_error_message();

	/* The host refuses a free of another size, so this also proves the
	 * earlier kernel went back with its own page count. */
	EXPECT_EQ(bootsim::live().host_errors, 0u);
	// What remains is the single page of the 4096-byte second kernel: the first kernel's three
	// pages and the initrd's two have gone back.
	EXPECT_EQ(bootsim::live().pages, 1u);
	EXPECT_TRUE(has_allocation(loader_state.kernel_pages, 1));
	EXPECT_EQ(loader_state.initrd_start, 0u);
	EXPECT_EQ(loader_state.kernel_loaded, 1);
	EXPECT_EQ(bootsim::live().holds, 1);
	// One block is left, so the first command line's buffer was freed when the second was
	// recorded.
	EXPECT_EQ(bootsim::live().mem_blocks, 1u);
	EXPECT_EQ(std::string(loader_state.cmdline_buffer), "BOOT_IMAGE=" + second + " quiet");
}

/* A verification that raises an error and answers 0 all the same. */
int raises_and_answers_0(const char *, size_t, int)
{
	// The error is raised but the answer says success, so a caller that looks at the answer alone
	// would go on and load the kernel.
	error_raise(ERR_ACCESS_DENIED, "the string was refused");
	return 0;
}

/* Failures once the earlier kernel has been dropped: nothing stays loaded. */
struct late_failure {
	const char *name;
	const char *op;		/* null: no fault, the host measures with measure */
	const char *how;	/* "" for the plain failure */
	// Counted from the start of the failing command, not of the machine. For file_read, 1 is the
	// header and 2 the image.
	uint64_t nth;		/* call of op within the failing command */
	int code;		/* 0: the host's */
	const char *message;	/* "%s": FILE as typed; null: the host's */
	// The default lets the rows that inject a fault leave this out; null means no measuring
	// function is set.
	core_measure_fn measure = nullptr;
};

void PrintTo(const late_failure &c, std::ostream *os)
{
	*os << c.name;
}

class fails_late : public linux_command_test, public ::testing::WithParamInterface<late_failure> {
protected:
	fails_late() { setup_config.debug = "linux"; }
	void TearDown() override
	{
		// TearDown also runs after a fatal assertion has ended the test early, so the measuring
		// function cannot carry over into the next test.
		core_measure_set(nullptr);
		linux_command_test::TearDown();
	}
};

TEST_P(fails_late, leaves_nothing_loaded)
{
	const auto &c = GetParam();
	std::string first = write_kernel(dir, "first", image_kind::stub, 4097);
	std::string second = write_kernel(dir, "second", image_kind::stub, 4096);
	std::string initrd = dir.write("initrd.img", {1, 2, 3});
	ASSERT_EQ(run({"linux", first}), 0) << bootsim::last_error_message();
	ASSERT_EQ(run({"initrd", initrd}), 0) << bootsim::last_error_message();

	if (c.op) {
		// Faults are numbered by the host's running count. The two setup commands have already
		// made calls, so those are added: after five reads, nth 2 would arm the seventh.
		ASSERT_TRUE(test_support::add_fault(
			test_support::fault(c.op, bootsim::call_count(c.op) + c.nth, c.how)));
	}
	// Set after the first kernel is loaded, whose own command line would otherwise be refused as
	// well.
	core_measure_set(c.measure);
	int r = run({"linux", second, "quiet"});

	// The error has to be checked before the next command, which fails too and replaces it.
	expect_error(r, c.code, c.message, second);
	expect_empty();
	EXPECT_EQ(run({"initrd", initrd}), ERR_BAD_ARGUMENT);
	/* Both lines come before the allocation's result is looked at. */
	EXPECT_TRUE(kernel_test::debug_shows("kernel file size: 4096\n"));
	// The first kernel has 4097 bytes and two pages, so a line with 4096 or with one page can come
	// from the second kernel alone.
	EXPECT_TRUE(kernel_test::debug_shows("kernel numpages: 1\n"));
}

// The rows follow the load from the page allocation through rewind and read to the command line.
// In the last row the verification answers 0, yet the command must return the error that was
// raised.
INSTANTIATE_TEST_SUITE_P(table, fails_late, ::testing::Values(
	late_failure{"no_kernel_pages", "pages_alloc_any", "", 1, ERR_OUT_OF_MEMORY, "out of memory"},
	late_failure{"image_rewind_refused", "file_seek", "", 1, ERR_OUT_OF_RANGE,
		     "attempt to seek outside of the file"},
	late_failure{"image_read_short", "file_read", "", 2, ERR_BAD_IMAGE, "premature end of file %s"},
	late_failure{"image_read_error", "file_read", "error", 2, 0, nullptr},
	late_failure{"no_command_line_buffer", "mem_alloc", "", 1, ERR_OUT_OF_MEMORY, "out of memory"},
	late_failure{"verification_refused", "string_verify", "", 1, 0, nullptr},
	late_failure{"verification_raised_an_error_and_answered_0", nullptr, "", 0, ERR_ACCESS_DENIED,
		     "the string was refused", raises_and_answers_0}),
	[](const auto &info) { return std::string(info.param.name); });

/* The rewind's result is not looked at: the image is read from where the
 * header left off and comes up short, and the host's error stays. */
TEST_F(linux_command_test, a_failed_rewind_reads_past_the_header_and_comes_up_short)
{
	std::string kernel = write_kernel(dir, "Image", image_kind::stub, 4096);
	// No command has run on this machine yet, so the fault's number needs no offset. Reading then
	// starts at byte 64, where 4032 of the 4096 requested bytes are left.
	ASSERT_TRUE(test_support::add_fault("file_seek:1"));
	int r = run({"linux", kernel});
	expect_error(r, ERR_OUT_OF_RANGE, "attempt to seek outside of the file", kernel);
	EXPECT_EQ(bootsim::call_count("file_read"), 2u) << "the header, then the image";
	expect_empty();
}

TEST_F(linux_command_test, a_read_error_keeps_its_own_message)
{
	std::string kernel = write_kernel(dir, "Image", image_kind::stub, 4096);
	// The first read is the header's. A read that fails outright must not be reported as a file
	// that is too short.
	ASSERT_TRUE(test_support::add_fault("file_read:1:error"));
	int r = run({"linux", kernel});
	EXPECT_NE(r, 0);
	EXPECT_EQ(bootsim::last_error_message().find("premature end of file"), std::string::npos)
		<< bootsim::last_error_message();
	expect_empty();
}

/* A process whose environment is the given bytes, so that /proc/PID/environ
 * reads them back while its reported size is 0, as for every /proc file. */
class environ_file {
public:
	// Splits the bytes into environment strings and starts a child with them. The bytes a, NUL,
	// NUL, b become "a", "" and "b"; the kernel stores a NUL after each, so the file reads the
	// same bytes plus one final NUL. If no child could be started, path() stays empty.
	explicit environ_file(const std::vector<uint8_t> &bytes)
	{
		/* One string per run of bytes between NULs; exec adds the last NUL. */
		std::string text(bytes.begin(), bytes.end());
		for (size_t at = 0, nul;; at = nul + 1) {
			nul = text.find('\0', at);
			// Empty runs are kept as empty strings, since dropping one would lose a NUL and shift
			// everything behind it. Without a further NUL the rest of the text is taken.
			strings_.push_back(text.substr(at, nul == std::string::npos ? nul : nul - at));
			if (nul == std::string::npos)
				break;
		}
		// The pointers are collected once strings_ is complete: adding a string can move the
		// earlier ones and leave pointers to them dangling.
		std::vector<char *> envp;
		for (auto &str : strings_)
			envp.push_back(str.data());
		// execve finds the end of the list by this null pointer.
		envp.push_back(nullptr);
		char *argv[] = {const_cast<char *>("sleep"), const_cast<char *>("600"), nullptr};

		int ready[2];
		// Close-on-exec lets a successful exec close the child's write end by itself, which is the
		// signal the parent waits for.
		if (pipe2(ready, O_CLOEXEC) != 0)
			return;
		pid_ = fork();
		if (pid_ == 0) {
			close(ready[0]);
			execve("/bin/sleep", argv, envp.data());
			// If exec fails, _exit ends the child without running the exit handlers or flushing
			// the buffers it inherited from the test process. The pipe closes in this case too, so
			// the test checks the file's content before relying on it.
			_exit(127);
		}
		// The parent has to give up its own write end first; while that is open, the read below
		// would never see the end of the pipe and would block.
		close(ready[1]);
		char c;
		/* The pipe closes on exec: from then on the environment is in place. */
		while (pid_ > 0 && read(ready[0], &c, 1) < 0 && errno == EINTR)
			;
		close(ready[0]);
		if (pid_ > 0)
			path_ = "/proc/" + std::to_string(pid_) + "/environ";
	}
	~environ_file()
	{
		// The guard matters because kill with -1 signals every process it may reach. Waiting after
		// the kill reaps the child, so no zombie is left.
		if (pid_ > 0) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
	}
	const std::string &path() const { return path_; }

private:
	std::vector<std::string> strings_;
	// Stays -1 when the pipe or the fork fails.
	pid_t pid_ = -1;
	std::string path_;
};

TEST_F(linux_command_test, a_proc_file_that_reads_a_kernel_but_reports_size_0)
{
	auto image = file_bytes(image_kind::stub, 4096);
	environ_file proc(image);
	ASSERT_FALSE(proc.path().empty()) << "no child process";
	struct stat st;
	ASSERT_EQ(stat(proc.path().c_str(), &st), 0);
	// These checks establish the two facts the case depends on: the reported size is 0, and
	// reading still delivers a whole kernel.
	ASSERT_EQ(st.st_size, 0);
	std::string read = test_support::read_file(proc.path());
	// Only the leading part is compared, because the file ends with one NUL more than the image.
	ASSERT_EQ(read.substr(0, image.size()), std::string(image.begin(), image.end()))
		<< "the file reads the kernel";

	// The command goes by the reported size: 0 is below the 64 header bytes, so the file is
	// refused as too short although its reads would succeed.
	int r = run({"linux", proc.path()});
	EXPECT_EQ(r, ERR_BAD_IMAGE);
	EXPECT_EQ(bootsim::last_error_message(), "premature end of file " + proc.path());
	EXPECT_EQ(bootsim::call_count("pages_alloc_any"), 0u);
	expect_empty();
}

TEST_F(linux_command_test, one_hold_whatever_sequence_led_to_the_hooks)
{
	std::string good = write_kernel(dir, "good", image_kind::stub, 4096);
	std::string bad = write_kernel(dir, "bad", image_kind::bad_magic, 4096);
	struct step {
		std::vector<std::string> words;
		// Whether the hooks are expected to be installed after this step.
		bool hooks;
	};
	// Refusals before the first good kernel install nothing. Once a good one is loaded, neither
	// further refusals nor repeated loads change the hooks, and the hold count stays at one.
	std::vector<step> steps = {
		{{"linux", bad}, false},  {{"linux"}, false},	  {{"linux", good}, true},
		{{"linux", good}, true},  {{"linux", bad}, true}, {{"linux", bad}, true},
		{{"linux"}, true},	  {{"linux", dir / "none"}, true},
		{{"linux", good}, true},
	};
	for (const auto &s : steps) {
		// The result is ignored, since several steps are meant to fail; what counts is the state
		// each one leaves.
		run(s.words);
		std::string what = s.words.size() > 1 ? s.words[1] : "(no file)";
		EXPECT_EQ(bootsim::hooks_installed(), s.hooks) << what;
		EXPECT_EQ(bootsim::live().holds, s.hooks ? 1 : 0) << what;
	}
	// A single clear must bring the count to 0, although three loads succeeded before it.
	boot_hooks_clear();
	EXPECT_EQ(bootsim::live().holds, 0);
}

}
