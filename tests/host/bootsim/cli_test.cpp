// SPDX-License-Identifier: MIT
/* The bootsim program, run as a user runs it. */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/host/bootsim/program.h"

namespace {

using namespace std::string_literals;
using program_test::contains;
using program_test::result;

// Runs the built bootsim program as a child process and checks its exit status, its two output
// streams and the files it leaves behind. The fixture owns a scratch directory, which gtest makes
// anew with the fixture object of each test; run() starts the program with an argument vector and
// optional standard input, while shell() covers what needs redirections, pipes or other tools.
// Parameterized suites derive from it for refused command lines and for leftovers, and a further
// one adds a kernel image and an initrd file to boot. The statuses told apart are 1 for a failed
// command, 2 for a run that does not start, 3 for a leftover and 4 for output that cannot be
// written.
class program : public ::testing::Test {
protected:
	test_support::scratch_dir dir;

	result run(std::vector<std::string> args, const std::string &input = "")
	{
		// The input text reaches the child as its standard input, which matters to the tests that
		// pass "-" as SCRIPT.
		return program_test::run(dir, {.args = std::move(args), .input = input});
	}

	std::string shell(const std::string &command)
	{
		// The command starts inside the scratch directory, so tests can name files relatively, as
		// in "ls out".
		return test_support::shell_output("cd " + dir.path() + " && " + command);
	}
};

TEST_F(program, help_lists_the_module_commands_with_their_descriptions)
{
	// No --module is given, so the commands listed are those of the module bootsim takes by
	// default; most other tests name the probe module instead.
	result r = run({"-c", "help"});
	EXPECT_EQ(r.code(), 0) << r.err;
	EXPECT_TRUE(contains(r.out, "linux  Load Linux.\n")) << r.out;
	EXPECT_TRUE(contains(r.out, "initrd  Load initrd.\n")) << r.out;
}

// The parameter is a whole argument vector, without the program's own name.
class usage : public program, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(usage, errors_exit_2_with_a_usage_line)
{
	result r = run(GetParam());
	EXPECT_EQ(r.code(), 2) << r.err;
	EXPECT_TRUE(contains(r.err, "usage: bootsim")) << r.err;
	// The usage line belongs on standard error; standard output has to stay empty even where the
	// vector also holds "-c help", which shows that the command did not run.
	EXPECT_TRUE(r.out.empty()) << r.out;
}

// The --fail rows pin the count after the colon: a plain decimal number from 1 up, with no sign,
// space or trailing letter, and within 64 bits, which 99999999999999999999 exceeds. The rows
// ending in "--fail" or "-c" lack a value, and the last one shows that "--" does not lift the
// limit of one SCRIPT.
INSTANTIATE_TEST_SUITE_P(cases, usage, ::testing::Values(
	std::vector<std::string>{"--fail", "no_such_op:1", "-c", "help"},
	std::vector<std::string>{"--fail", "mem_alloc:0", "-c", "help"},
	std::vector<std::string>{"--fail", "mem_alloc:1:error", "-c", "help"},
	std::vector<std::string>{"--fail", "mem_alloc:+1", "-c", "help"},
	std::vector<std::string>{"--fail", "mem_alloc: 1", "-c", "help"},
	std::vector<std::string>{"--fail", "mem_alloc:-1", "-c", "help"},
	std::vector<std::string>{"--fail", "mem_alloc:", "-c", "help"},
	std::vector<std::string>{"--fail", "mem_alloc:1x", "-c", "help"},
	std::vector<std::string>{"--fail", "mem_alloc:99999999999999999999", "-c", "help"},
	std::vector<std::string>{"--ram", "12Q"},
	std::vector<std::string>{"--ram", "4097"},
	std::vector<std::string>{"--kernel-returns", "0xzz"},
	std::vector<std::string>{"--bogus"},
	std::vector<std::string>{"-c"},
	std::vector<std::string>{"one.script", "two.script"},
	std::vector<std::string>{"--ram", "0"},
	std::vector<std::string>{"--ram=4097"},
	std::vector<std::string>{"--help=yes"},
	std::vector<std::string>{"--d", "x"},
	std::vector<std::string>{"-x"},
	std::vector<std::string>{"-c", "help", "--fail"},
	std::vector<std::string>{"boot.cfg", "-c", "help"},
	std::vector<std::string>{""},
	std::vector<std::string>{"--", "one.script", "two.script"}));

struct refusal_case {
	std::vector<std::string> args;
	// Holds the text without the "bootsim: " prefix and the newline, which the test adds.
	const char *message;
};

// gtest calls this to show a failing parameter. The quotes keep an empty argument or a leading tab
// visible.
void PrintTo(const refusal_case &c, std::ostream *os)
{
	for (const auto &arg : c.args)
		*os << "'" << arg << "' ";
}

class refused_option : public program, public ::testing::WithParamInterface<refusal_case> {};

/* The refusal names the option as it was written. */
TEST_P(refused_option, is_named_in_the_first_line)
{
	result r = run(GetParam().args);
	EXPECT_EQ(r.code(), 2) << r.err;
	// Compares the first line with its newline included. If standard error holds no newline, find
	// gives npos, npos + 1 wraps to 0 and the empty string fails the comparison.
	EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), std::string("bootsim: ") + GetParam().message + "\n")
		<< r.err;
}

// The numeric rows sit on edges: 18446744073709551616 is 2^64, one past the largest 64-bit value,
// and 17179869184G is 2^34 times 2^30, again 2^64, so there the digits fit and the suffix
// overflows. The tab, minus and doubled 0x rows are forms that strtoull by itself would accept.
// "--mod" shows that an abbreviation is reported as typed, not completed.
INSTANTIATE_TEST_SUITE_P(cases, refused_option, ::testing::Values(
	refusal_case{{"--bogus=3"}, "unknown option --bogus"},
	refusal_case{{"-x"}, "unknown option -x"},
	refusal_case{{"--d", "linux"}, "ambiguous option --d (--debug, --dump)"},
	refusal_case{{"--version=2"}, "option --version takes no value"},
	refusal_case{{"--module"}, "option --module needs a value"},
	refusal_case{{"--mod"}, "option --mod needs a value"},
	refusal_case{{"-c"}, "option -c needs a value"},
	refusal_case{{"--ram", "0"}, "--ram wants a non-zero multiple of 4096 bytes such as 512M or 4G, got '0'"},
	refusal_case{{"--ram", "4097"}, "--ram wants a non-zero multiple of 4096 bytes such as 512M or 4G, got '4097'"},
	refusal_case{{"--ram", "1T"}, "--ram knows the suffixes K, M and G, not 'T', got '1T'"},
	refusal_case{{"--ram=4KB"}, "--ram knows the suffixes K, M and G, not 'KB', got '4KB'"},
	refusal_case{{"--ram=1.5G"}, "--ram knows the suffixes K, M and G, not '.5G', got '1.5G'"},
	refusal_case{{"--ram", "G"}, "--ram wants a number of bytes with an optional K, M or G suffix, got 'G'"},
	refusal_case{{"--ram", "-4096"}, "--ram wants a number of bytes with an optional K, M or G suffix, got '-4096'"},
	refusal_case{{"--ram="}, "--ram wants a number of bytes with an optional K, M or G suffix, got ''"},
	refusal_case{{"--ram", "18446744073709551616"}, "--ram is beyond 64 bits, got '18446744073709551616'"},
	refusal_case{{"--ram", "17179869184G"}, "--ram is beyond 64 bits, got '17179869184G'"},
	refusal_case{{"--ram", "\t4096"}, "--ram wants a number of bytes with an optional K, M or G suffix, got '\t4096'"},
	refusal_case{{"--kernel-returns", "0x0x10"}, "--kernel-returns wants a number (decimal or 0x hex), got '0x0x10'"},
	refusal_case{{"--kernel-returns", "\t7"}, "--kernel-returns wants a number (decimal or 0x hex), got '\t7'"},
	refusal_case{{"--kernel-returns", "0x\t7"}, "--kernel-returns wants a number (decimal or 0x hex), got '0x\t7'"},
	refusal_case{{"a.cfg", "-c", "help"}, "only one SCRIPT may be given, as the last argument"},
	refusal_case{{"--dump=", "-c", "help"}, "--dump wants a directory name, got ''"},
	refusal_case{{"--fdt", "", "-c", "help"}, "--fdt wants a file name, got ''"},
	refusal_case{{"--module=", "-c", "help"}, "--module wants a file name, got ''"}));

/* What the run needs cannot be had: nothing runs, and the command line,
 * which was right, is not shown again. */
TEST_F(program, a_run_that_cannot_start_exits_2_with_its_cause_and_no_usage)
{
	// One file serves twice, since it is neither a loadable module nor a device tree.
	dir.write("bad.dtb", "not a device tree");
	// Each cause is a substring, so a row can stop where the system's or a library's own wording
	// begins. The --ram row passes the option parser: 16777216G is 2^24 times 2^30, or 2^54 =
	// 18014398509481984 bytes, a multiple of 4096 that fits in 64 bits, and it fails only when the
	// memory is mapped.
	struct {
		std::vector<std::string> args;
		std::string cause;
	} cases[] = {
		{{"--module", "/nonexistent/probe.mod", "-c", "help"}, "bootsim: cannot load module: /nonexistent/probe.mod"},
		{{"--module", dir / "bad.dtb", "-c", "help"}, "bootsim: cannot load module: "},
		{{"--fdt", dir / "missing.dtb", "-c", "help"}, "missing.dtb"},
		{{"--fdt", dir / "bad.dtb", "-c", "help"}, "bad.dtb"},
		{{"--ram", "16777216G", "-c", "help"}, "bootsim: cannot map 18014398509481984 bytes of RAM: "},
		{{"-c", "help", dir / "missing.cfg"}, "bootsim: cannot read script " + dir / "missing.cfg: "},
	};
	for (const auto &c : cases) {
		result r = run(c.args);
		EXPECT_EQ(r.code(), 2) << c.cause << ": " << r.err;
		EXPECT_TRUE(contains(r.err, c.cause)) << r.err;
		// rfind with position 0 can match at index 0 alone, so this tests for a prefix; the same
		// idiom recurs below.
		EXPECT_EQ(r.err.rfind("bootsim: ", 0), 0u) << r.err;
		EXPECT_FALSE(contains(r.err, "usage:")) << r.err;
		EXPECT_EQ(r.out, "") << r.out;
	}
}

/* getopt_long's forms: a value after "=" or joined to -c, a unique
 * abbreviation, and "--" before a SCRIPT whose name starts with "-". */
TEST_F(program, options_take_their_values_in_every_form_getopt_long_knows)
{
	dir.write("-dash.cfg", "say from-script\n");
	// The probe's "say" shows its text as a debug line, so these rows turn on --debug probe to see
	// which command ran. In the fourth row the first "--" is the value of -c and runs as a command
	// of that name; the second one ends the options.
	struct {
		std::vector<std::string> args;
		const char *err;
	} cases[] = {
		{{"--module=" PROBE_MODULE, "--debug=probe", "-c", "say a"}, "probe:0: a\n"},
		{{"--mod", PROBE_MODULE, "--deb", "probe", "-csay b"}, "probe:0: b\n"},
		{{"--module", PROBE_MODULE, "--debug", "probe", "--", "-dash.cfg"}, "probe:0: from-script\n"},
		{{"--module", PROBE_MODULE, "--debug", "probe", "-c", "--", "--", "-dash.cfg"},
		 "-c 1: error: can't find command '--'\nprobe:0: from-script\n"},
		{{"--module", PROBE_MODULE, "--debug", "probe", "--ram=64M", "--kernel-returns=0x5", "-c", "say c"},
		 "probe:0: c\n"},
	};
	for (const auto &c : cases) {
		result r = run(c.args);
		// The expected status comes from the expected text: a row whose output mentions "error"
		// must exit 1, the others 0.
		EXPECT_EQ(r.code(), std::string(c.err).find("error") == std::string::npos ? 0 : 1) << r.err;
		EXPECT_EQ(r.err, c.err);
	}
}

/* A full disk or a closed descriptor loses what was printed: exit 4, said
 * on standard error, whatever else the run came to (a leftover's 3 stays).
 * The cause is known where bootsim writes itself; the core's lines are
 * flushed one by one, and only the stream's error flag is left of theirs. */
TEST_F(program, a_failed_write_to_standard_output_is_an_error)
{
	const std::string bootsim = std::string(BOOTSIM_PROGRAM) + " --module " + PROBE_MODULE;
	// An empty cause demands that the message end right after "standard output". The "fail 3" row
	// would exit 1 by its command alone, and 4 replaces that; the leak row keeps its 3, yet the
	// message must still appear.
	struct {
		const char *args;
		const char *redirect;
		int status;
		const char *cause;
	} cases[] = {
		{"--help", ">/dev/full", 4, ": No space left on device"},
		{"--version", ">/dev/full", 4, ": No space left on device"},
		{"-c help", ">/dev/full", 4, ""},
		{"-c help", ">&-", 4, ""},
		{"-c 'set timing=1' -c 'fail 3'", ">/dev/full", 4, ""},
		{"-c 'leak-memory 8' -c help", ">/dev/full", 3, ""},
	};
	for (const auto &c : cases) {
		// The redirection applies to bootsim alone, so echo and cat still reach the captured
		// output: the first line is the status, and what follows is bootsim's standard error.
		std::string out = shell(bootsim + " " + c.args + " " + c.redirect + " 2>err; echo $?; cat err");
		EXPECT_EQ(out.substr(0, out.find('\n')), std::to_string(c.status)) << c.args << ": " << out;
		EXPECT_TRUE(contains(out, std::string("bootsim: cannot write standard output") + c.cause + "\n"))
			<< c.args << ": " << out;
	}
	// The counterpart with a working output: status 0 and nothing after it, so the message does
	// not appear without cause.
	EXPECT_EQ(shell(bootsim + " -c help >/dev/null 2>err; echo $?; cat err"), "0\n");
}

TEST_F(program, help_and_version_print_on_standard_output_and_exit_0)
{
	// The module named here does not exist, so exit 0 also shows that --help is answered before a
	// module is loaded.
	result r = run({"--help", "--module", "/nonexistent/probe.mod"});
	EXPECT_EQ(r.code(), 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out.rfind("usage: bootsim ", 0), 0u) << r.out;
	std::istringstream lines(r.out);
	std::vector<std::string> options;
	// An option line is indented by exactly two spaces, and its name runs to the next pair of
	// spaces: "  --ram SIZE  text" gives "--ram SIZE". Deeper indented lines are continuations and
	// are skipped. Without a second pair the count is huge, and substr takes the rest of the line.
	for (std::string line; std::getline(lines, line);)
		if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ')
			options.push_back(line.substr(2, line.find("  ", 2) - 2));
	EXPECT_EQ(options, (std::vector<std::string>{"--module FILE", "--fdt FILE", "--ram SIZE", "--debug COND",
		"--dump DIR", "--kernel-returns STATUS", "--fail OP:N[:HOW]", "--nvram FILE", "--volume DIR",
		"-c 'COMMAND LINE'", "SCRIPT",
		"--help", "--version"})) << r.out;
	r = run({"--version"});
	EXPECT_EQ(r.code(), 0) << r.err;
	EXPECT_EQ(r.out, std::string("bootsim ") + BOOTSIM_VERSION + "\n");
	EXPECT_EQ(r.err, "");
}

/* A -c line is named by its place among the -c options, a script line by
 * the script's name as given and its line number. */
TEST_F(program, errors_name_the_line_they_come_from)
{
	dir.write("boot.cfg", "say one\r\n\nsay \"open\nfail 4\n");
	result r = run({"--module", PROBE_MODULE, "-c", "say c", "-c", "say 'open", "boot.cfg"});
	EXPECT_EQ(r.code(), 1);
	// "-c 2" is the second -c option, not a position in the argument vector. The failure there
	// stops neither the script nor the lines after its own bad one.
	EXPECT_EQ(r.err, "-c 2: error: unterminated single quote\n"
			 "boot.cfg:3: error: unterminated double quote\n"
			 "boot.cfg:4: error: probe failed with 4\n");
}

TEST_F(program, a_line_holding_a_nul_is_an_error_and_nothing_of_it_runs)
{
	// The s suffix makes a std::string of the full length; as a plain literal the text would end
	// at the embedded NUL, and the test would lose the bytes it is about.
	const std::string text = "say a\nsay Image\0evil root=x\nsay c\n"s;
	dir.write("nul.cfg", text);
	result r = run({"--module", PROBE_MODULE, "--debug", "probe", "nul.cfg"});
	EXPECT_EQ(r.code(), 1);
	EXPECT_EQ(r.err, "probe:0: a\nnul.cfg:2: error: NUL byte in the line\nprobe:0: c\n");
	r = run({"--module", PROBE_MODULE, "--debug", "probe", "-"}, text);
	EXPECT_EQ(r.code(), 1);
	EXPECT_EQ(r.err, "probe:0: a\nstdin:2: error: NUL byte in the line\nprobe:0: c\n");
}

TEST_F(program, set_debug_in_a_script_shows_debug_lines_from_that_line_on)
{
	// The setting acts from its own line on, so "hidden" must not be printed afterwards.
	dir.write("debug.cfg", "say hidden\nset debug=probe\nsay shown\n");
	result r = run({"--module", PROBE_MODULE, "debug.cfg"});
	EXPECT_EQ(r.code(), 0) << r.err;
	EXPECT_EQ(r.err, "probe:0: shown\n");
}

TEST_F(program, set_timing_reports_each_command_from_the_monotonic_clock)
{
	result r = run({"--module", PROBE_MODULE, "-c", "set timing=1", "-c", "say x", "-c", "fail 2"});
	EXPECT_EQ(r.code(), 1) << r.err;
	std::istringstream lines(r.out);
	std::vector<std::string> timed;
	for (std::string line; std::getline(lines, line);) {
		unsigned long long seconds = 0, micros = 0;
		char name[16] = "", unit = 0;
		// Matches a line such as "time: say 0.000123 s". %6llu stops after six digits, so a
		// seventh would land in unit and fail the check for 's'; %15s leaves room in name for the
		// terminating NUL.
		EXPECT_EQ(sscanf(line.c_str(), "time: %15s %llu.%6llu %c", name, &seconds, &micros, &unit), 4) << line;
		EXPECT_EQ(unit, 's') << line;
		EXPECT_EQ(seconds, 0u) << line;
		timed.push_back(name);
	}
	// "set" is absent: the command that turns timing on is not itself reported, while the failing
	// command is.
	EXPECT_EQ(timed, (std::vector<std::string>{"say", "fail"})) << r.out;
}

/* Nothing runs, not even the -c lines: a leak would make it exit 3. */
TEST_F(program, a_script_that_cannot_be_read_exits_2_naming_it)
{
	// The three scripts fail at different points: a directory can be opened but not read,
	// /proc/self/mem opens and then fails on a read at offset 0, where nothing is mapped, and the
	// last cannot be opened at all.
	for (const std::string &script : {dir.path(), std::string("/proc/self/mem"), dir / "missing.cfg"}) {
		result r = run({"--module", PROBE_MODULE, "-c", "leak-memory 1", script});
		EXPECT_EQ(r.code(), 2) << script << ": " << r.err;
		EXPECT_TRUE(contains(r.err, "bootsim: cannot read script " + script + ": ")) << r.err;
		EXPECT_FALSE(contains(r.err, "usage: bootsim")) << r.err;
		EXPECT_TRUE(r.out.empty()) << r.out;
	}
	// Standard input is a directory here, which needs a shell redirection because run() can pass
	// text only.
	std::string from_directory = shell(std::string(BOOTSIM_PROGRAM) + " --module " + PROBE_MODULE +
					   " -c 'leak-memory 1' - < . 2>&1; echo status $?");
	EXPECT_TRUE(contains(from_directory, "bootsim: cannot read standard input: Is a directory\n"))
		<< from_directory;
	EXPECT_TRUE(contains(from_directory, "\nstatus 2\n")) << from_directory;
}

/* A regular file where the directory should be, a directory where the file
 * should be; a full disk is a boot's (below). */
TEST_F(program, a_dump_that_cannot_be_written_exits_4_naming_it)
{
	// With a file in the place of DIR, the path below it cannot be opened, and the system says
	// "Not a directory". "help" boots nothing, so measurements.txt, written even then, is enough
	// to provoke the error.
	dir.write("file", "x");
	result r = run({"--dump", dir / "file", "-c", "help"});
	EXPECT_EQ(r.code(), 4) << r.err;
	EXPECT_TRUE(contains(r.err, "bootsim: cannot write " + dir / "file/measurements.txt: Not a directory\n"))
		<< r.err;
	ASSERT_EQ(mkdir((dir / "taken").c_str(), 0755), 0);
	// Here DIR is usable and the name of the dump file is taken by a directory.
	ASSERT_EQ(mkdir((dir / "taken/measurements.txt").c_str(), 0755), 0);
	r = run({"--dump", dir / "taken", "-c", "help"});
	EXPECT_EQ(r.code(), 4) << r.err;
	EXPECT_TRUE(contains(r.err, "taken/measurements.txt: Is a directory\n")) << r.err;
}

struct leak_case {
	// Becomes part of the gtest name, so it may hold letters, digits and underscores only.
	const char *what;
	const char *command;
	const char *leftover;	/* leak-file: the held file's path follows */
};

void PrintTo(const leak_case &c, std::ostream *os)
{
	*os << c.what;
}

class leak : public program, public ::testing::WithParamInterface<leak_case> {};

/* Every kind of leftover makes the final check fail, with the thing named. */
TEST_P(leak, exits_3_naming_the_leftover)
{
	// Copied because the leak-file case is completed at run time: its path lies in a scratch
	// directory that does not exist yet when the parameters are built.
	std::string command = GetParam().command;
	std::string leftover = GetParam().leftover;
	if (command == "leak-file") {
		std::string held = dir.write("held", "x");
		command += " " + held;
		leftover += held;
	}
	result r = run({"--module", PROBE_MODULE, "-c", command});
	EXPECT_EQ(r.code(), 3) << r.err;
	EXPECT_TRUE(contains(r.err, leftover)) << r.err;
}

// The memory and pages rows stop at "0x" because the address after it changes from run to run.
INSTANTIATE_TEST_SUITE_P(cases, leak, ::testing::Values(
	leak_case{"memory", "leak-memory 24", "leftover: memory block of 24 bytes at 0x"},
	leak_case{"pages", "leak-pages 2", "leftover: 2 pages at 0x"},
	leak_case{"hold", "leak-hold", "leftover: 1 module hold"},
	leak_case{"file", "leak-file", "leftover: open file "}),
	[](const auto &info) { return std::string(info.param.what); });

TEST_F(program, a_failing_command_is_reported_and_the_next_one_runs)
{
	// The status stays 1 although the last command succeeds: a later success does not cancel an
	// earlier failure.
	result r = run({"--module", PROBE_MODULE, "--debug", "probe", "-c", "fail 7", "-c", "say after"});
	EXPECT_EQ(r.code(), 1);
	EXPECT_EQ(r.err, "-c 1: error: probe failed with 7\nprobe:0: after\n");
}

TEST_F(program, c_lines_run_first_then_the_script_or_standard_input)
{
	// The script mixes a trailing comment, an empty line and a quoted argument; the two spoken
	// texts expected from it show that neither the comment nor the blank line yields a command.
	std::string script = dir.write("boot.script", "say script-1 # comment\n\nsay 'script 2'\n");
	result r = run({"--module", PROBE_MODULE, "--debug", "all", "-c", "say c-1", "-c", "say c-2", script});
	EXPECT_EQ(r.code(), 0) << r.err;
	EXPECT_EQ(r.err, "probe:0: c-1\nprobe:0: c-2\nprobe:0: script-1\nprobe:0: script 2\n");
	r = run({"--module", PROBE_MODULE, "--debug", "probe", "-"}, "say from-stdin\nfail 3\n");
	EXPECT_EQ(r.code(), 1);
	EXPECT_EQ(r.err, "probe:0: from-stdin\nstdin:2: error: probe failed with 3\n");
	/* CR LF as LF, and a last line without its newline still runs. */
	r = run({"--module", PROBE_MODULE, "--debug", "probe", "-"}, "say 'one'\r\nsay two\\\r\nsay three");
	EXPECT_EQ(r.code(), 1);
	EXPECT_EQ(r.err, "probe:0: one\nstdin:2: error: backslash at the end of the line\nprobe:0: three\n");
}

/* A UTF-8 byte-order mark before the first line of a script or of standard
 * input is no part of it, even when it arrives a byte at a time; anywhere
 * else it is. */
TEST_F(program, a_byte_order_mark_before_the_first_line_is_skipped)
{
	// Both lines start with the mark. On the second it stays in the command name, which is why the
	// expected error quotes the three bytes before "say".
	std::string script = dir.write("bom.cfg", "\xef\xbb\xbfsay first\n\xef\xbb\xbfsay second\n");
	std::vector<std::string> args = {"--module", PROBE_MODULE, "--debug", "probe"};
	auto with = [&](const std::string &last) {
		std::vector<std::string> a = args;
		a.push_back(last);
		return a;
	};
	const std::string second_refused = "can't find command '\xef\xbb\xbfsay'\n";
	result r = run(with(script));
	EXPECT_EQ(r.code(), 1);
	EXPECT_EQ(r.err, "probe:0: first\n" + script + ":2: error: " + second_refused);
	r = run(with("-"), "\xef\xbb\xbfsay first\n\xef\xbb\xbfsay second\n");
	EXPECT_EQ(r.code(), 1);
	EXPECT_EQ(r.err, "probe:0: first\nstdin:2: error: " + second_refused);
	std::string bootsim = BOOTSIM_PROGRAM " --module " PROBE_MODULE " --debug probe - 2>&1";
	// The octal escapes are the bytes EF, BB and BF. The pauses make them arrive in separate
	// reads, so the program has to keep collecting bytes before it decides whether a mark is
	// there.
	EXPECT_EQ(shell("(printf '\\357'; sleep 0.2; printf '\\273'; sleep 0.2; printf '\\277say x\\n') | " +
			bootsim),
		  "probe:0: x\n");
	/* Only a whole mark is one. */
	EXPECT_EQ(shell("printf '\\357\\273' | " + bootsim + "; echo $?"),
		  "stdin:1: error: can't find command '\xef\xbb'\n1\n");
}

TEST_F(program, a_clean_run_without_boot_still_writes_the_measurements)
{
	result r = run({"--dump", dir / "out", "-c", "help"});
	EXPECT_EQ(r.code(), 0) << r.err;
	// The file exists but is empty, since "help" measures nothing.
	EXPECT_EQ(test_support::read_file(dir / "out/measurements.txt"), "");
	// Plain ls leaves out names that start with a dot, so the marker .bootsim-dump does not show
	// here.
	EXPECT_EQ(shell("ls out"), "loader-variables.txt\nmeasurements.txt\n");
}

/* The real module boots a fixture kernel with an initrd. */
class boot : public program {
protected:
	// Image is a generated kernel of 70000 bytes, a size the boot tests look for again in the
	// dumps.
	void SetUp() override
	{
		program::SetUp();
		ASSERT_EQ(test_support::shell(std::string(MKIMAGE_PROGRAM) + " " + dir / "Image" + " 70000"), 0);
		dir.write("x.conf", "hello");
	}
	// Options in extra come before the -c lines, which run in the order given: the kernel and the
	// initrd must be loaded before "boot". The args text is pasted into the "linux" line, so its
	// quotes and backslashes are interpreted there.
	result boot_with(std::vector<std::string> extra, const std::string &args)
	{
		std::vector<std::string> a = {"--dump", dir / "out"};
		a.insert(a.end(), extra.begin(), extra.end());
		a.insert(a.end(), {"-c", "linux Image " + args, "-c", "initrd newc:/etc/x.conf:x.conf", "-c", "boot"});
		return run(a);
	}
};

// Builds the expected UTF-16LE form of text that is ASCII apart from é. The letter a becomes 61
// 00, and the two bytes C3 A9 become E9 00. Any other pair starting with C3 would also come out as
// é, so callers must keep to that one letter. No terminating NUL is added.
std::string utf16le(const std::string &ascii_then_e_acute)
{
	std::string out;
	for (size_t i = 0; i < ascii_then_e_acute.size(); i++) {
		// The cast matters where char is signed: the byte would be negative there and never equal
		// 0xc3.
		if ((unsigned char)ascii_then_e_acute[i] == 0xc3) {
			// The explicit length keeps the zero byte, at which a plain C string would end.
			out += std::string("\xe9\0", 2);
			i++;
		} else {
			out += ascii_then_e_acute[i];
			out += '\0';
		}
	}
	return out;
}

/* Every dump tells the same story as the summary of what the kernel got. */
TEST_F(boot, dumps_what_the_kernel_received)
{
	// The quotes, the backslash and the é are there because the dumps encode them differently:
	// UTF-16 in the load options, escapes in the measurements and in the JSON.
	result r = boot_with({}, "root=/dev/vda2 'say \"hi\"' 'back\\slash' \xc3\xa9");
	ASSERT_EQ(r.code(), 0) << r.err;
	const std::string tag = "kernel command line: ";
	size_t at = r.out.find(tag);
	ASSERT_NE(at, std::string::npos) << r.out;
	// The text between the tag and the end of its line; the dumps below are compared with it.
	std::string cmdline = r.out.substr(at + tag.size(), r.out.find('\n', at) - at - tag.size());
	EXPECT_EQ(cmdline.rfind("BOOT_IMAGE=Image root=/dev/vda2 ", 0), 0u) << cmdline;
	EXPECT_TRUE(contains(cmdline, "\"") && contains(cmdline, "\\")) << cmdline;

	std::string options = test_support::read_file(dir / "out/load-options.bin");
	EXPECT_EQ(options, utf16le(cmdline));

	std::string path = test_support::read_file(dir / "out/device-path.bin");
	// A 24-byte memory-mapped node of a UEFI device path and the 4-byte end node. Bytes 2 and 3 of
	// a node are its length, low byte first: 18 00 is 24 and 04 00 is 4.
	ASSERT_EQ(path.size(), 28u);
	EXPECT_EQ(path.substr(0, 8), std::string("\x01\x03\x18\x00\x02\x00\x00\x00", 8));
	EXPECT_EQ(path.substr(24), std::string("\x7f\xff\x04\x00", 4));
	uint64_t start, end;
	// The start address is at offset 8 and the end at 16; memcpy avoids an unaligned read from the
	// string's buffer. The difference is exactly the image size, so the end is the address just
	// past the last byte.
	memcpy(&start, path.data() + 8, 8);
	memcpy(&end, path.data() + 16, 8);
	EXPECT_EQ(end - start, 70000u);

	std::string initrd = test_support::read_file(dir / "out/initrd.img");
	// The directory etc is listed before its file although the initrd word names the file alone.
	EXPECT_EQ(shell("cpio -it < out/initrd.img 2>/dev/null"), "etc\netc/x.conf\n");
	EXPECT_EQ(shell("bsdtar -xOf out/initrd.img etc/x.conf"), "hello");
	/* fdtget shows the 8-byte value as two 32-bit cells. */
	std::istringstream cells(shell("fdtget -t x out/fdt.dtb /chosen linux,initrd-start"));
	uint64_t high = 0, low = 0;
	cells >> std::hex >> high >> low;
	// Device tree cells put the high half first: cells 1 and 40000000 give 0x140000000.
	uint64_t initrd_start = high << 32 | low;
	EXPECT_TRUE(contains(r.out, "initrd: 0x")) << r.out;
	EXPECT_TRUE(contains(r.out, ", " + std::to_string(initrd.size()) + " bytes\n")) << r.out;

	// The measured text starts after "BOOT_IMAGE=", thus at the kernel's name, and each backslash
	// in it is doubled in the file.
	std::string measured = cmdline.substr(strlen("BOOT_IMAGE="));
	std::string escaped;
	for (char c : measured)
		escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
	EXPECT_EQ(test_support::read_file(dir / "out/measurements.txt"), "0 " + escaped + "\n");

	std::string json = test_support::read_file(dir / "out/boot.json");
	// 70000 bytes need 18 pages of 4096, as 17 pages hold only 69632. The address is the one read
	// from the device path, which ties the two dumps together.
	char kernel[80];
	snprintf(kernel, sizeof(kernel), "\"address\": \"0x%llx\", \"size\": 70000, \"pages\": 18",
		 (unsigned long long)start);
	EXPECT_TRUE(contains(json, kernel)) << json;
	EXPECT_TRUE(contains(json, "\"size\": " + std::to_string(options.size()) + ", \"pages\": 1}")) << json;
	// A real JSON parser must give back the same command line, escapes undone, and the initrd
	// address found in the device tree. Without python3 this part is left out.
	if (test_support::shell("command -v python3 >/dev/null") == 0) {
		std::string parsed = shell("python3 -c 'import json; d=json.load(open(\"out/boot.json\")); "
					   "print(d[\"cmdline\"]); print(int(d[\"initrd\"][\"start\"], 16)); "
					   "print(d[\"initrd\"][\"size\"])'");
		EXPECT_EQ(parsed, cmdline + "\n" + std::to_string(initrd_start) + "\n" +
					  std::to_string(initrd.size()) + "\n");
	}
}

TEST_F(boot, a_kernel_that_returns_gives_back_to_the_script_and_the_final_check_runs)
{
	// The status has its top bit set, so it would not fit a signed 64-bit number; it must appear
	// in the JSON unchanged. A returning kernel is no failure of the run, hence exit 0.
	result r = boot_with({"--kernel-returns", "0x8000000000000001"}, "quiet");
	EXPECT_EQ(r.code(), 0) << r.err;
	std::string json = test_support::read_file(dir / "out/boot.json");
	EXPECT_TRUE(contains(json, "\"exit_status\": \"0x8000000000000001\"")) << json;
	EXPECT_TRUE(contains(json, "\"kernel_returns\": true")) << json;
}

/* A full disk: out is a 64 KiB tmpfs, where the small files fit and the
 * initrd of a 64 KiB file cannot. */
TEST_F(boot, a_boot_whose_dumps_cannot_be_written_does_not_exit_0)
{
	// The directory has to exist beforehand as the mount point.
	ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
	// The file's content alone equals the whole 64 KiB of the tmpfs, so the archive around it
	// cannot fit.
	dir.write("x.conf", std::string(65536, 'x'));
	if (test_support::shell("unshare --map-root-user --mount true") != 0)
		GTEST_SKIP() << "no mount namespace for a full tmpfs (unshare --map-root-user --mount refused)";
	// With sh -c the first word after the script becomes $0, here the program, and the rest become
	// "$@"; exec then makes its exit status that of the whole command. The mount disappears with
	// its namespace, so out looks empty from outside and the checks below use the two streams
	// alone.
	result r = test_support::run_program(
		"/usr/bin/unshare",
		{"--map-root-user", "--mount", "sh", "-c",
		 "mount -t tmpfs -o size=64k none out && exec \"$0\" \"$@\"", BOOTSIM_PROGRAM, "--dump",
		 dir / "out", "-c", "linux Image quiet", "-c", "initrd newc:/etc/x.conf:x.conf", "-c", "boot"},
		{.directory = dir.path(), .timeout_seconds = 60});
	EXPECT_EQ(r.code(), 4) << r.err;
	EXPECT_TRUE(contains(r.err, "bootsim: cannot write " + dir / "out/initrd.img: No space left on device\n"))
		<< r.err;
	// The boot itself took place: the summary is printed although a dump failed.
	EXPECT_TRUE(contains(r.out, "kernel command line: BOOT_IMAGE=Image quiet\n")) << r.out;
}

/* A run removes the files the last dump into DIR wrote, as that run left
 * them, and nothing else: not the user's files beside them, not a dump file
 * the user has changed since, not what a forged marker names. */
TEST_F(boot, a_dump_replaces_the_earlier_one_and_keeps_the_users_files)
{
	const std::string all = ".bootsim-dump\nboot.json\ndevice-path.bin\nfdt.dtb\ninitrd.img\n"
				"load-options.bin\nloader-variables.txt\nmeasurements.txt\n";
	ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
	dir.write("out/notes.txt", "mine");
	ASSERT_EQ(boot_with({}, "quiet").code(), 0);
	EXPECT_EQ(shell("ls -A out"), all + "notes.txt\n");

	// Each row alters the directory between a boot and a run without one. The two marker rows
	// append a line with the true inode, size and modification time of the file (sed drops the
	// dot, so 12.000000005 becomes 12000000005); the line therefore matches, and the name alone
	// must keep the file from being removed.
	struct {
		const char *what;
		const char *between;	/* shell commands in the scratch directory */
		const char *left;	/* by a run without a boot, besides .bootsim-dump, measurements.txt
					 * and loader-variables.txt */
	} cases[] = {
		{"nothing changed", "true", "notes.txt\n"},
		{"boot.json edited", "echo edit >> out/boot.json", "boot.json\nnotes.txt\n"},
		{"fdt.dtb replaced", "rm out/fdt.dtb && echo mine > out/fdt.dtb", "fdt.dtb\nnotes.txt\n"},
		{"initrd.img a link", "rm out/initrd.img && ln -s notes.txt out/initrd.img", "initrd.img\nnotes.txt\n"},
		{"marker names notes.txt", "stat -c '%i %s %.9Y' out/notes.txt | sed 's/[.]//; s|^|notes.txt |' "
		 ">> out/.bootsim-dump", "notes.txt\n"},
		{"marker names ../copy.txt", "cp out/notes.txt copy.txt && stat -c '%i %s %.9Y' copy.txt | "
		 "sed 's/[.]//; s|^|../copy.txt |' >> out/.bootsim-dump", "notes.txt\n"},
	};
	for (const auto &c : cases) {
		// Each round starts from a fresh full dump, so the marker describes files that really
		// exist.
		ASSERT_EQ(boot_with({}, "quiet").code(), 0) << c.what;
		ASSERT_EQ(test_support::shell("cd " + dir.path() + " && " + c.between), 0) << c.what;
		result r = run({"--dump", dir / "out", "-c", "help"});
		EXPECT_EQ(r.code(), 0) << c.what << ": " << r.err;
		std::string left = shell("ls -A out | grep -vx -e .bootsim-dump -e measurements.txt "
					 "-e loader-variables.txt");
		EXPECT_EQ(left, c.left) << c.what;
		EXPECT_EQ(test_support::read_file(dir / "out/notes.txt"), "mine") << c.what;
		EXPECT_EQ(test_support::read_file(dir / "out/measurements.txt"), "") << c.what;
		// One row alone creates copy.txt, outside the dump directory.
		if (contains(c.between, "copy.txt")) {
			EXPECT_EQ(test_support::read_file(dir / "copy.txt"), "mine") << c.what;
		}
		// Removes what the round left, such as an edited boot.json, so it cannot affect the next
		// row. notes.txt stays for the whole test.
		ASSERT_EQ(test_support::shell("cd " + dir.path() + " && "
					      "find out -mindepth 1 ! -name notes.txt -delete"), 0);
	}
	/* A boot over a boot leaves one full set. */
	ASSERT_EQ(boot_with({}, "first").code(), 0);
	ASSERT_EQ(boot_with({}, "second").code(), 0);
	EXPECT_EQ(shell("ls -A out"), all + "notes.txt\n");
	EXPECT_TRUE(contains(test_support::read_file(dir / "out/boot.json"), "BOOT_IMAGE=Image second"));
	// One line for each dump file in the list above, the marker itself not counted.
	EXPECT_EQ(shell("wc -l < out/.bootsim-dump"), "7\n");
}

/* A name of the dump that is a link, symbolic or hard, is replaced by the
 * new file: the file it leads to is the user's, and keeps its bytes. */
TEST_F(boot, a_dump_replaces_a_link_and_never_writes_through_it)
{
	ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
	dir.write("out/notes.txt", "mine");
	dir.write("kept.img", "kept");
	// A symbolic link's target is resolved from the link's own directory, so this leads to
	// out/notes.txt and the next one to kept.img outside out.
	ASSERT_EQ(symlink("notes.txt", (dir / "out/fdt.dtb").c_str()), 0);
	ASSERT_EQ(symlink("../kept.img", (dir / "out/boot.json").c_str()), 0);
	ASSERT_EQ(link((dir / "kept.img").c_str(), (dir / "out/initrd.img").c_str()), 0);
	// Even the marker is a link, so its old content is the user's text and lists no dump file.
	ASSERT_EQ(link((dir / "kept.img").c_str(), (dir / "out/.bootsim-dump").c_str()), 0);
	result r = boot_with({}, "quiet");
	EXPECT_EQ(r.code(), 0) << r.err;
	EXPECT_EQ(test_support::read_file(dir / "out/notes.txt"), "mine");
	EXPECT_EQ(test_support::read_file(dir / "kept.img"), "kept");
	EXPECT_EQ(shell("find out -type l"), "");
	// A dump file with a second link would still share its data with kept.img; none may remain.
	EXPECT_EQ(shell("find out -type f -links +1"), "");
	EXPECT_EQ(shell("wc -l < out/.bootsim-dump"), "7\n");
	// fdtget succeeds only on a real device tree with that property, so the link was replaced by a
	// full file and not just removed.
	EXPECT_EQ(test_support::shell("fdtget -t x " + dir / "out/fdt.dtb /chosen linux,initrd-start >/dev/null"), 0);
}

TEST_F(boot, an_injected_load_image_failure_fails_the_boot)
{
	// Makes the first LoadImage call fail; the count starts at 1.
	result r = boot_with({"--fail", "LoadImage:1"}, "quiet");
	EXPECT_EQ(r.code(), 1) << r.err;
	EXPECT_TRUE(contains(r.err, "error: cannot load image\n")) << r.err;
	// boot.json describes a kernel that was started, so a boot that fails before that must not
	// leave one.
	EXPECT_FALSE(contains(shell("ls out"), "boot.json"));
}

}
