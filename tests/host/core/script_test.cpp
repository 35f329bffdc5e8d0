// SPDX-License-Identifier: MIT
/* Scripts run line by line, each failed line named by its place. */
#include "tests/host/core/test_host.h"

namespace {

using core_test::core;
using core_test::host;
using namespace std::string_literals;

std::vector<std::vector<std::string>> runs;

int record(host_command *, int argc, char **argv)
{
	runs.emplace_back(argv, argv + argc);
	return 0;
}

int fail(host_command *, int argc, char **argv)
{
	return error_raise(ERR_BAD_ARGUMENT, "fail %s", argc ? argv[0] : "");
}

int say(host_command *, int argc, char **argv)
{
	debug_print("say", 1, "say", "%s\n", argc ? argv[0] : "");
	return 0;
}

/* A host allocation that fails, with the host's word on it, then the
 * caller's own restatement (argv[0] "same") or another failure. */
int host_refuses(host_command *, int argc, char **argv)
{
	error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	core_error_detail("the firmware answered %s to a request for %d pages", "EFI_OUT_OF_RESOURCES", 9);
	if (argc && std::string(argv[0]) == "same")
		return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
	if (argc && std::string(argv[0]) == "other")
		return error_raise(ERR_BAD_IMAGE, "failed to install/update FDT");
	if (argc && std::string(argv[0]) == "recovered")
		core_error_clear();
	return current_error;
}

struct after_log {
	std::vector<int> results;
	size_t stop_after = 0;	/* 0: never */
};

bool after(int result, void *context)
{
	auto *log = static_cast<after_log *>(context);
	log->results.push_back(result);
	return log->results.size() != log->stop_after;
}

class script : public core {
protected:
	void SetUp() override
	{
		core::SetUp();
		runs.clear();
		command_add("r", record, nullptr, "", 0);
		command_add("fail", fail, nullptr, "", 0);
		command_add("say", say, nullptr, "", 0);
		command_add("refuse", host_refuses, nullptr, "", 0);
	}
	unsigned run(const std::string &text, after_log *log = nullptr)
	{
		return core_run_script(text.data(), text.size(), "boot.cfg", log ? after : nullptr, log);
	}
};

using lines = std::vector<std::vector<std::string>>;

TEST_F(script, lines_end_at_lf_or_crlf_and_the_last_needs_no_newline)
{
	after_log log;
	EXPECT_EQ(run("r 1\r\nr 2\n\nr\r3 # c\r\n r 'a\rb'\nr last\r", &log), 0u);
	EXPECT_EQ(runs, (lines{{"1"}, {"2"}, {"3"}, {"a\rb"}, {"last"}}));
	EXPECT_EQ(log.results, (std::vector<int>{0, 0, 0, 0, 0, 0}));
	EXPECT_EQ(host().err, "");
	/* CR LF ends a line as LF does: nothing for a backslash to escape. */
	EXPECT_EQ(run("r x\\\r\nr y\\\n"), 2u);
	EXPECT_EQ(host().err, "boot.cfg:1: error: backslash at the end of the line\n"
			      "boot.cfg:2: error: backslash at the end of the line\n");
	runs.clear();
	EXPECT_EQ(run(""), 0u);
	EXPECT_EQ(run("\n"), 0u);
	EXPECT_TRUE(runs.empty());
}

TEST_F(script, failed_lines_are_named_and_counted_and_the_next_line_runs)
{
	after_log log;
	EXPECT_EQ(run("r 1\nfail x\nr \"open\nnothing\nr 5\n", &log), 3u);
	EXPECT_EQ(host().err, "boot.cfg:2: error: fail x\n"
			      "boot.cfg:3: error: unterminated double quote\n"
			      "boot.cfg:4: error: can't find command 'nothing'\n");
	EXPECT_EQ(runs, (lines{{"1"}, {"5"}}));
	EXPECT_EQ(log.results, (std::vector<int>{0, ERR_BAD_ARGUMENT, ERR_BAD_SYNTAX, ERR_UNKNOWN_COMMAND, 0}));
}

/* The host's word on a failure follows its error line, under the same
 * place; it goes with its error, and the next line starts without it. */
TEST_F(script, a_host_detail_follows_its_error_line_and_goes_with_its_error)
{
	EXPECT_EQ(run("refuse\nrefuse same\nrefuse other\nrefuse recovered\nfail x\n"), 4u);
	EXPECT_EQ(host().err, "boot.cfg:1: error: out of memory\n"
			      "boot.cfg:1: the firmware answered EFI_OUT_OF_RESOURCES to a request for 9 pages\n"
			      "boot.cfg:2: error: out of memory\n"
			      "boot.cfg:2: the firmware answered EFI_OUT_OF_RESOURCES to a request for 9 pages\n"
			      "boot.cfg:3: error: failed to install/update FDT\n"
			      "boot.cfg:5: error: fail x\n");
	host().err.clear();
	char refuse[] = "refuse";
	char *argv[] = {refuse, nullptr};
	EXPECT_EQ(core_run_words(1, argv), ERR_OUT_OF_MEMORY);
	core_report("-c 1");
	core_report(nullptr);
	EXPECT_EQ(host().err, "-c 1: error: out of memory\n"
			      "-c 1: the firmware answered EFI_OUT_OF_RESOURCES to a request for 9 pages\n"
			      "error: out of memory\n"
			      "the firmware answered EFI_OUT_OF_RESOURCES to a request for 9 pages\n");
	core_error_clear();
	EXPECT_STREQ(core_error_detail_text(), "");
}

TEST_F(script, a_line_holding_a_nul_runs_nothing_of_it)
{
	EXPECT_EQ(run("r 1\nr Image\0evil root=x\r\nr 3\n"s), 1u);
	EXPECT_EQ(host().err, "boot.cfg:2: error: NUL byte in the line\n");
	EXPECT_EQ(runs, (lines{{"1"}, {"3"}}));
}

TEST_F(script, after_false_stops_the_script)
{
	after_log log;
	log.stop_after = 2;
	EXPECT_EQ(run("r 1\nfail 2\nr 3\n", &log), 1u);
	EXPECT_EQ(runs, (lines{{"1"}}));
	EXPECT_EQ(log.results.size(), 2u);
}

TEST_F(script, set_debug_enables_debug_lines_from_that_line_on)
{
	EXPECT_EQ(run("say before\nset debug=say\nsay after\nset debug=all\nsay again\nset debug=\nsay off\n"), 0u);
	EXPECT_EQ(host().debug, (std::vector<std::string>{"say:1: after\n", "say:1: again\n"}));
}

/* What a script says goes into its error line as text: a control
 * character there (backspace, escape, bell, DEL) shows as '?' and moves no
 * cursor over the rest; a tab stays. The message itself is as raised. */
TEST_F(script, an_error_line_shows_control_characters_as_marks)
{
	EXPECT_EQ(run("fail 'a\b\bb\x1b[2J\a\x7f\tc'\nno\bpe\n"), 2u);
	EXPECT_EQ(host().err, "boot.cfg:1: error: fail a??b?[2J??\tc\n"
			      "boot.cfg:2: error: can't find command 'no?pe'\n");
	EXPECT_STREQ(core_error_message(), "can't find command 'no\bpe'");
	host().err.clear();
	core_run_line("no\x1bpe", 5, "-c 1");
	EXPECT_EQ(host().err, "-c 1: error: can't find command 'no?pe'\n");
}

TEST_F(script, hostile_text_runs_or_fails_line_by_line_without_reading_past_it)
{
	std::string binary;
	for (int i = 0; i < 4096; i++)
		binary += char((i * 131 + 7) % 256);
	std::string text = "r a\n" + binary + "\n" + std::string(1 << 20, 'x') + "\nr z";
	unsigned failed = run(text);
	EXPECT_GE(failed, 1u);
	EXPECT_EQ(runs.front(), std::vector<std::string>{"a"});
	EXPECT_EQ(runs.back(), std::vector<std::string>{"z"});
	/* The text stops at its length: a quote opened there is not closed by
	 * what follows in memory. */
	runs.clear();
	std::string longer = "r 'open' r";
	EXPECT_EQ(core_run_script(longer.data(), 6, "x", nullptr, nullptr), 1u);
	EXPECT_TRUE(runs.empty());
}

}

namespace {

/* Editors that write a UTF-8 byte-order mark put it before the first line
 * only; anywhere else it is part of the text. */
TEST_F(script, a_byte_order_mark_before_the_first_line_is_skipped)
{
	EXPECT_EQ(run("\xef\xbb\xbfr 1\nr 2\n"), 0u);
	EXPECT_EQ(run("\xef\xbb\xbf"), 0u);
	EXPECT_EQ(run("\xef\xbb\xbf\r\nr 3"), 0u);
	EXPECT_EQ(runs, (lines{{"1"}, {"2"}, {"3"}}));
	EXPECT_EQ(host().err, "");

	runs.clear();
	EXPECT_EQ(run("r 1\n\xef\xbb\xbfr 2\n"), 1u);
	EXPECT_EQ(run("\xef\xbb\xbf\xef\xbb\xbfr 3\n"), 1u);
	EXPECT_EQ(run("\xef\xbbr 4\n"), 1u);
	EXPECT_EQ(run(" \xef\xbb\xbfr 5\n"), 1u);
	EXPECT_EQ(runs, (lines{{"1"}}));
	EXPECT_EQ(host().err, "boot.cfg:2: error: can't find command '\xef\xbb\xbfr'\n"
			      "boot.cfg:1: error: can't find command '\xef\xbb\xbfr'\n"
			      "boot.cfg:1: error: can't find command '\xef\xbbr'\n"
			      "boot.cfg:1: error: can't find command '\xef\xbb\xbfr'\n");
}

}
