// SPDX-License-Identifier: MIT
/* Host core services: errors, debug output, memory, files, commands, hooks,
 * module holds, string verification. */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "tests/host/bootsim/fixture.h"
#include "tests/host/core/commands.h"

namespace {

using namespace test_commands;
using bootsim::live;

// Runs each test on the machine that machine_test starts, and adds a scratch directory for the
// files a test opens.
class host : public machine_test {
protected:
	std::string temp_file(const std::string &content)
	{
		// The counter goes up before use, so the names run file1, file2 and so on, and a second
		// file in one test does not overwrite the first.
		return scratch.write("file" + std::to_string(++files), content);
	}
	test_support::scratch_dir scratch;
	int files = 0;
};

/* The core formats debug lines (tests/host/core); bootsim shows them on standard
 * error and keeps them in its log, and its --debug is the "debug" variable
 * that "set" changes. */
TEST_F(host, debug_lines_reach_standard_error_and_the_log_and_set_changes_them)
{
	config.debug = "fdt,linux";
	// SetUp has already started a machine with the default configuration. A changed config takes
	// effect only through another start.
	start();
	::testing::internal::CaptureStderr();
	debug_print("loader/arm64/linux", 42, "linux", "kernel numpages: %lld\n", 18LL);
	// This leaves only "fdt" enabled, so the next "linux" line must appear neither on standard
	// error nor in the log.
	EXPECT_EQ(bootsim::run_line("set debug=fdt"), 0);
	debug_print("loader/arm64/linux", 43, "linux", "hidden\n");
	std::string err = ::testing::internal::GetCapturedStderr();
	// The line shown is file, line number and the formatted text. The condition "linux" only
	// decides whether it is printed.
	const std::string line = "loader/arm64/linux:42: kernel numpages: 18\n";
	EXPECT_EQ(err, line);
	EXPECT_EQ(bootsim::debug_log(), std::vector<std::string>{line});
	/* A new machine starts from its own configuration again. */
	config.debug = "";
	start();
	debug_print("loader/arm64/linux", 44, "linux", "off\n");
	EXPECT_TRUE(bootsim::debug_log().empty());
}

TEST_F(host, split_words_gives_the_cores_words_or_its_problem)
{
	// The old element shows that split_words replaces what the vector held: it is gone after the
	// success and after the failure alike.
	std::vector<std::string> words{"stale"};
	std::string error;
	EXPECT_TRUE(bootsim::split_words("linux 'a b' # c", &words, &error));
	EXPECT_EQ(words, (std::vector<std::string>{"linux", "a b"}));
	// The explicit length of 9 keeps the NUL and the "b" behind it. Built from the literal alone,
	// the string would end at "linux a" and split without a problem.
	EXPECT_FALSE(bootsim::split_words(std::string("linux a\0b", 9), &words, &error));
	EXPECT_TRUE(words.empty());
	EXPECT_EQ(error, "NUL byte in the line");
}

TEST_F(host, memory_blocks_are_accounted_until_freed)
{
	void *a = mem_alloc(10);
	auto *z = static_cast<uint8_t *>(mem_zalloc(33));
	auto *c = static_cast<uint8_t *>(mem_calloc(4, 5));
	ASSERT_TRUE(a && z && c);
	for (int i = 0; i < 33; i++)
		ASSERT_EQ(z[i], 0);
	for (int i = 0; i < 20; i++)
		ASSERT_EQ(c[i], 0);
	// Blocks are counted, not bytes: three allocations of 10, 33 and 4 * 5 = 20 bytes give 3.
	EXPECT_EQ(live().mem_blocks, 3u);
	EXPECT_TRUE(has_line(bootsim::leftovers(), "leftover: memory block of 33 bytes"));
	mem_free(a);
	mem_free(z);
	mem_free(c);
	// Freeing null is allowed. Had it counted as a host error, leftovers() below would not be
	// empty.
	mem_free(nullptr);
	EXPECT_EQ(live().mem_blocks, 0u);
	EXPECT_TRUE(bootsim::leftovers().empty());
}

/* Neither reaches free(): the sanitizers would stop the test if one did. */
TEST_F(host, double_free_and_foreign_pointer_are_host_errors)
{
	void *a = mem_alloc(8);
	mem_free(a);
	mem_free(a);
	int on_stack = 0;
	mem_free(&on_stack);
	// One error for the second free of a and one for the stack address. The first free matched its
	// block and adds none.
	EXPECT_EQ(live().host_errors, 2u);
	EXPECT_TRUE(has_line(bootsim::leftovers(), "leftover: host error: mem_free("));
}

TEST_F(host, calloc_overflow_is_out_of_memory)
{
	// The product does not fit: with a 64-bit size_t, (2^63 - 1) * 3 wraps to 2^63 - 3. The
	// overflow has to come back as a null pointer with the error set, and no block may be counted.
	EXPECT_EQ(mem_calloc(SIZE_MAX / 2, 3), nullptr);
	EXPECT_EQ(current_error, ERR_OUT_OF_MEMORY);
	EXPECT_EQ(live().mem_blocks, 0u);
}

TEST_F(host, str_ndup_copies_at_most_n_bytes)
{
	char *a = str_ndup("etc/x.conf", 3);
	// A limit beyond the end of the string does no harm, as the copy stops at the terminator. Both
	// copies are ordinary memory blocks that the caller gives back with mem_free.
	char *b = str_ndup("ab", 10);
	EXPECT_STREQ(a, "etc");
	EXPECT_STREQ(b, "ab");
	EXPECT_EQ(live().mem_blocks, 2u);
	mem_free(a);
	mem_free(b);
}

TEST_F(host, file_reports_its_size_and_reads_in_full)
{
	std::string content(10000, 'k');
	// Distinct first and last bytes make the comparison below fail if the read is shifted or cut
	// at either end.
	content[0] = 'M';
	content[9999] = 'Z';
	std::string path = temp_file(content);
	host_file *f = file_open(path.c_str(), FILE_KIND_KERNEL);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(file_size(f), 10000u);
	std::string got(10000, '\0');
	EXPECT_EQ(file_read(f, got.data(), 64), 64);
	// The read before moved the position to 64. Without going back, the next read could return
	// only 9936 of the 10000 bytes.
	EXPECT_EQ(file_seek(f, 0), 0);
	EXPECT_EQ(file_read(f, got.data(), 10000), 10000);
	EXPECT_EQ(got, content);
	/* At the end a read is short, with no error. */
	EXPECT_EQ(file_read(f, got.data(), 10), 0);
	EXPECT_EQ(current_error, 0);
	// The file ends at offset 10000, so 10001 is the first offset past it that is refused.
	EXPECT_EQ(file_seek(f, 10001), -1);
	EXPECT_EQ(current_error, ERR_OUT_OF_RANGE);
	EXPECT_EQ(live().files, 1u);
	file_close(f);
	EXPECT_EQ(live().files, 0u);
	// The record of an open outlasts the close, and it keeps the kind that was passed to
	// file_open.
	ASSERT_EQ(bootsim::file_opens().size(), 1u);
	EXPECT_EQ(bootsim::file_opens()[0].kind, uint32_t(FILE_KIND_KERNEL));
}

TEST_F(host, file_read_straight_into_pages)
{
	std::string path = temp_file(std::string(5000, 'i'));
	host_file *f = file_open(path.c_str(), FILE_KIND_INITRD);
	uint64_t at = pages_alloc_any(2);
	// An address from the page allocator serves directly as a pointer in the test process, so the
	// file can be read into it without a copy.
	EXPECT_EQ(file_read(f, reinterpret_cast<void *>(at), 5000), 5000);
	EXPECT_EQ(reinterpret_cast<char *>(at)[4999], 'i');
	/* Into pages that were given back: refused, not a crash. */
	pages_free(at, 2);
	// Back to the start, so that the read below fails because of its destination and not because
	// the file is at its end.
	EXPECT_EQ(file_seek(f, 0), 0);
	EXPECT_EQ(file_read(f, reinterpret_cast<void *>(at), 5000), -1);
	EXPECT_EQ(current_error, ERR_FILE_READ);
	EXPECT_EQ(live().host_errors, 1u);
	file_close(f);
}

TEST_F(host, missing_file_and_directory_are_refused_with_the_name)
{
	EXPECT_EQ(file_open("/nonexistent/kernel", FILE_KIND_KERNEL), nullptr);
	EXPECT_EQ(current_error, ERR_FILE_NOT_FOUND);
	EXPECT_NE(bootsim::last_error_message().find("/nonexistent/kernel"), std::string::npos);
	// A directory does exist, so it gets a different error from a missing path. Neither attempt
	// leaves an open file behind.
	EXPECT_EQ(file_open("/tmp", FILE_KIND_INITRD), nullptr);
	EXPECT_EQ(current_error, ERR_BAD_FILE_TYPE);
	EXPECT_EQ(live().files, 0u);
}

TEST_F(host, an_open_file_is_a_leftover_and_a_stale_handle_a_host_error)
{
	std::string path = temp_file("x");
	host_file *f = file_open(path.c_str(), FILE_KIND_INITRD);
	EXPECT_EQ(bootsim::leftovers(), std::vector<std::string>{"leftover: open file " + path});
	file_close(f);
	// The handle went stale with the first close, so this one is counted as a host error.
	file_close(f);
	EXPECT_EQ(live().host_errors, 1u);
}

/* What the core reports as misuse is a host error: printed, counted and a
 * leftover. */
TEST_F(host, misuse_of_the_core_is_a_host_error)
{
	host_command *echo = command_add("echo", echo_command, nullptr, "Echo.", 0);
	ASSERT_NE(echo, nullptr);
	EXPECT_EQ(bootsim::commands().size(), 1u);
	EXPECT_EQ(bootsim::commands()[0].description, "Echo.");
	command_remove(echo);
	EXPECT_TRUE(bootsim::commands().empty());
	::testing::internal::CaptureStderr();
	// The handle was already removed above, so this second removal is the misuse.
	command_remove(echo);
	std::string err = ::testing::internal::GetCapturedStderr();
	// rfind with position 0 tests for a prefix. The address after "0x" differs from run to run, so
	// only the text up to it is compared.
	EXPECT_EQ(err.rfind("bootsim: host error: command_remove(0x", 0), 0u) << err;
	EXPECT_EQ(live().host_errors, 1u);
	EXPECT_TRUE(has_line(bootsim::leftovers(), "leftover: host error: command_remove("));
}

TEST_F(host, a_failing_command_prints_its_error_and_the_error_is_reset_before_the_next)
{
	command_add("bad", failing_command, nullptr, "Fails.", 0);
	command_add("pending", error_left_pending, nullptr, "Returns the pending error.", 0);
	::testing::internal::CaptureStderr();
	EXPECT_EQ(bootsim::run_line("bad"), ERR_BAD_IMAGE);
	// With false as the last argument the error code still comes back but nothing is printed. Of
	// the five failing runs, only the first and the last print, which gives the two lines expected
	// below.
	EXPECT_EQ(bootsim::run_line("bad", false), ERR_BAD_IMAGE);
	EXPECT_EQ(bootsim::run_command({"bad"}, false), ERR_BAD_IMAGE);
	// The open quote is a syntax error of the line itself. It is not printed here, yet
	// last_error_message() still has its text.
	EXPECT_EQ(bootsim::run_line("bad 'open", false), ERR_BAD_SYNTAX);
	EXPECT_EQ(bootsim::last_error_message(), "unterminated single quote");
	EXPECT_EQ(bootsim::run_command({"bad", "a b"}), ERR_BAD_IMAGE);
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error: invalid magic number\nerror: invalid magic number\n");
	/* current_error starts at 0 for every command. */
	EXPECT_EQ(bootsim::run_line("pending"), 0);
	// A line without any words runs no command and counts as success.
	EXPECT_EQ(bootsim::run_line("  # only a comment"), 0);
}

void no_unload() {}
host_module *loaded;
// Keeps the handle the load hook receives, since module_hold and module_release need it.
void remember_load(host_module *m) { loaded = m; }

TEST_F(host, holds_are_accounted_and_a_hold_left_after_close_is_a_leftover)
{
	EXPECT_EQ(live().holds, 0);
	bootsim::module_attach(remember_load, no_unload);
	module_hold(loaded);
	module_hold(loaded);
	module_release(loaded);
	EXPECT_EQ(live().holds, 1);
	// Closing the module does not drop the hold that is still out: 2 taken - 1 released = 1 is
	// reported.
	bootsim::module_close();
	EXPECT_EQ(bootsim::leftovers(), std::vector<std::string>{"leftover: 1 module hold"});
	module_release(loaded);
	// The release before brought the count to 0. This one has no hold to match, so it is a host
	// error and the count stays at 0 instead of going negative.
	module_release(loaded);
	EXPECT_EQ(live().holds, 0);
	EXPECT_EQ(live().host_errors, 1u);
	/* A new machine starts without holds. */
	module_hold(loaded);
	start();
	EXPECT_EQ(live().holds, 0);
}

TEST_F(host, verified_strings_are_measured_in_order_with_their_kind)
{
	// The dump directory has to be in the configuration before the start. write_measurements puts
	// measurements.txt there.
	config.dump_dir = scratch / "measure";
	start();
	EXPECT_EQ(string_verify("/Image root=/dev/vda2", VERIFY_KERNEL_CMDLINE), 0);
	EXPECT_EQ(string_verify("two\nlines", 7), 0);
	ASSERT_EQ(bootsim::measurements().size(), 2u);
	EXPECT_EQ(bootsim::measurements()[1].kind, 7);
	std::string error;
	ASSERT_TRUE(bootsim::write_measurements(&error)) << error;
	std::ifstream in(config.dump_dir + "/measurements.txt");
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// Each line is the kind as a number, a space and the string, in the order of the calls. The
	// newline inside the second string is written as a backslash and an "n", so a measurement
	// stays on one line.
	EXPECT_EQ(text, "0 /Image root=/dev/vda2\n7 two\\nlines\n");
}

}
