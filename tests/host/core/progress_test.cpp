// SPDX-License-Identifier: MIT
/*
 * Progress of long loads, on the test host's clock: nothing in a load's
 * first second, then one line redrawn at most four times a second, ended
 * with the last figures when the load ends or before other output; nothing
 * with "set progress=0", on a console that cannot show it, or for files
 * that are no kernel or initrd.
 */
#include "tests/host/core/test_host.h"

namespace {

using core_test::core;
using core_test::host;

constexpr uint64_t MiB = 1 << 20;

class progress : public core {
protected:
	void SetUp() override
	{
		core::SetUp();
		host().frequency = 1000;
		core_progress_console(true);
	}
	/* Reads bytes in pieces of piece, the clock moving ms_each between. */
	void read(uint32_t kind, uint64_t bytes, uint64_t piece, uint64_t ms_each)
	{
		for (uint64_t done = 0; done < bytes; done += piece) {
			host().ticks += ms_each;
			core_progress_read(kind, piece < bytes - done ? piece : bytes - done);
		}
	}
	/* The redraws of err: the texts between carriage returns. */
	static std::vector<std::string> draws(const std::string &err)
	{
		std::vector<std::string> out;
		size_t at = 0;
		while ((at = err.find('\r', at)) != std::string::npos) {
			size_t end = err.find_first_of("\r\n", at + 1);
			out.push_back(err.substr(at + 1, end - at - 1));
			at = end;
		}
		return out;
	}
};

TEST_F(progress, a_short_load_prints_nothing)
{
	core_progress_opened(FILE_KIND_KERNEL, 64 * MiB);
	read(FILE_KIND_KERNEL, 64 * MiB, 4 * MiB, 60);	/* 16 pieces: 0.96 s */
	core_progress_closed(FILE_KIND_KERNEL);
	EXPECT_EQ(host().err, "");
	EXPECT_EQ(host().out, "");
}

TEST_F(progress, a_long_load_is_redrawn_on_one_line_a_few_times_a_second)
{
	core_progress_opened(FILE_KIND_INITRD, 300 * MiB);
	core_progress_opened(FILE_KIND_INITRD, 100 * MiB);
	host().ticks += 900;	/* opening took 0.9 s */
	read(FILE_KIND_INITRD, 400 * MiB, 4 * MiB, 30);	/* 100 pieces: 3 s */
	core_progress_closed(FILE_KIND_INITRD);
	EXPECT_EQ(host().err.find('\n'), std::string::npos) << "the line is not ended while loading";
	core_progress_closed(FILE_KIND_INITRD);
	EXPECT_EQ(host().err.back(), '\n');
	std::vector<std::string> shown = draws(host().err);
	/* Drawn from 1 s on, at most every 0.25 s of the 2.9 s left, then the end. */
	ASSERT_GE(shown.size(), 10u);
	EXPECT_LE(shown.size(), 13u);
	EXPECT_EQ(shown.front(), "initrd: 16.0 of 400.0 MiB");
	EXPECT_EQ(shown.back(), "initrd: 400.0 of 400.0 MiB");
	EXPECT_EQ(host().err.find("\n"), host().err.size() - 1);
	EXPECT_EQ(host().out, "");

	/* The next load starts afresh: its own total, its own first second. */
	host().err.clear();
	core_progress_opened(FILE_KIND_KERNEL, 3 * MiB + MiB / 2);
	read(FILE_KIND_KERNEL, MiB, MiB, 500);
	read(FILE_KIND_KERNEL, 2 * MiB + MiB / 2, MiB, 600);
	core_progress_closed(FILE_KIND_KERNEL);
	EXPECT_EQ(draws(host().err),
		  (std::vector<std::string>{"kernel: 2048.0 of 3584.0 KiB", "kernel: 3072.0 of 3584.0 KiB",
					    "kernel: 3584.0 of 3584.0 KiB", "kernel: 3584.0 of 3584.0 KiB"}));
	/* From 10 MiB on in MiB; a tenth is a tenth rounded down. */
	for (uint64_t total : {10 * MiB - 1, 10 * MiB}) {
		host().err.clear();
		core_progress_opened(FILE_KIND_KERNEL, total);
		host().ticks += 2000;
		core_progress_read(FILE_KIND_KERNEL, 1023);
		core_progress_closed(FILE_KIND_KERNEL);
		EXPECT_EQ(draws(host().err).front(), total < 10 * MiB ? "kernel: 0.9 of 10239.9 KiB"
									: "kernel: 0.0 of 10.0 MiB");
	}
}

/* Opening thousands of files lasts seconds too: until the first read the
 * total is not known, and the line says what is, the files opened so far
 * and what they hold; it is padded over when the shorter figures follow. */
TEST_F(progress, a_long_opening_counts_the_files_until_the_total_is_known)
{
	for (int i = 0; i < 30; i++) {
		core_progress_opened(FILE_KIND_INITRD, 4 * MiB);
		host().ticks += 100;
	}
	read(FILE_KIND_INITRD, 120 * MiB, 60 * MiB, 100);
	for (int i = 0; i < 30; i++)
		core_progress_closed(FILE_KIND_INITRD);
	/* A file every 0.1 s: drawn from the eleventh on, every third. */
	const std::string pad(std::string("initrd: 29 files opened, 116.0 MiB so far").size() -
				      std::string("initrd: 60.0 of 120.0 MiB").size(), ' ');
	EXPECT_EQ(draws(host().err),
		  (std::vector<std::string>{"initrd: 11 files opened, 44.0 MiB so far", "initrd: 14 files opened, 56.0 MiB so far",
					    "initrd: 17 files opened, 68.0 MiB so far", "initrd: 20 files opened, 80.0 MiB so far",
					    "initrd: 23 files opened, 92.0 MiB so far", "initrd: 26 files opened, 104.0 MiB so far",
					    "initrd: 29 files opened, 116.0 MiB so far", "initrd: 60.0 of 120.0 MiB" + pad,
					    "initrd: 120.0 of 120.0 MiB" + pad.substr(1)}));

	/* A load that ends before any read (its plan failed) ends on the count. */
	host().err.clear();
	core_progress_opened(FILE_KIND_INITRD, 2 * MiB);
	host().ticks += 1500;
	core_progress_opened(FILE_KIND_INITRD, 0);
	core_progress_closed(FILE_KIND_INITRD);
	core_progress_closed(FILE_KIND_INITRD);
	EXPECT_EQ(draws(host().err), (std::vector<std::string>{"initrd: 2 files opened, 2048.0 KiB so far",
							       "initrd: 2 files opened, 2048.0 KiB so far"}));
}

/* A total that passes 10 MiB while files open is redrawn in MiB, a shorter
 * line: nothing of the longer one stays on the screen. */
TEST_F(progress, a_shorter_redraw_leaves_nothing_of_the_longer_line)
{
	for (int i = 0; i < 30; i++) {
		core_progress_opened(FILE_KIND_INITRD, MiB / 2);
		host().ticks += 100;
	}
	read(FILE_KIND_INITRD, 15 * MiB, 15 * MiB, 100);
	for (int i = 0; i < 30; i++)
		core_progress_closed(FILE_KIND_INITRD);
	std::vector<std::string> shown = draws(host().err);
	ASSERT_GE(shown.size(), 2u);
	EXPECT_NE(shown.front().find("KiB"), std::string::npos) << shown.front();
	/* What a terminal shows: each carriage return writes over the line. */
	std::string screen;
	size_t column = 0;
	for (char c : host().err.substr(0, host().err.size() - 1)) {
		if (c == '\r') {
			column = 0;
			continue;
		}
		if (column < screen.size())
			screen[column] = c;
		else
			screen += c;
		column++;
	}
	while (!screen.empty() && screen.back() == ' ')
		screen.pop_back();
	EXPECT_EQ(screen, "initrd: 15.0 of 15.0 MiB");
}

TEST_F(progress, other_output_ends_the_line_first)
{
	core_progress_opened(FILE_KIND_INITRD, 16 * MiB);
	read(FILE_KIND_INITRD, 4 * MiB, MiB, 400);
	core_print(CORE_ERR, "boot.cfg:2: error: premature end of file /x\n");
	core_print(CORE_OUT, "time: initrd 1.6 s\n");
	core_progress_closed(FILE_KIND_INITRD);
	EXPECT_EQ(host().err, "\rinitrd: 3.0 of 16.0 MiB\rinitrd: 4.0 of 16.0 MiB\n"
			      "boot.cfg:2: error: premature end of file /x\n"
			      "\rinitrd: 4.0 of 16.0 MiB\n");
	EXPECT_EQ(host().out, "time: initrd 1.6 s\n");
}

TEST_F(progress, nothing_is_shown_when_turned_off_or_for_other_files)
{
	struct {
		const char *setting;
		bool console;
		uint32_t kind;
		bool shown;
	} cases[] = {
		{"set progress=0", true, FILE_KIND_INITRD, false},
		{"set progress=1", true, FILE_KIND_INITRD, true},
		{"set progress=", true, FILE_KIND_KERNEL, true},
		{"set progress=no", true, FILE_KIND_KERNEL, true},
		{"set progress=", false, FILE_KIND_INITRD, false},
		{"set progress=", true, 0, false},
		{"set progress=", true, FILE_KIND_INITRD | 1, false},
	};
	for (const auto &c : cases) {
		core_reset();
		host().err.clear();
		core_progress_console(c.console);
		ASSERT_EQ(line(c.setting), 0);
		core_progress_opened(c.kind, 64 * MiB);
		read(c.kind, 64 * MiB, MiB, 100);
		core_progress_closed(c.kind);
		EXPECT_EQ(!host().err.empty(), c.shown) << c.setting << " " << c.console << " " << c.kind;
	}
	/* Turned off in the middle: the line is ended, no more figures. */
	core_reset();
	host().err.clear();
	core_progress_console(true);
	core_progress_opened(FILE_KIND_INITRD, 64 * MiB);
	read(FILE_KIND_INITRD, 32 * MiB, MiB, 100);
	std::string before = host().err;
	ASSERT_FALSE(before.empty());
	ASSERT_EQ(core_set("progress", "0"), 0);
	read(FILE_KIND_INITRD, 32 * MiB, MiB, 100);
	core_progress_closed(FILE_KIND_INITRD);
	EXPECT_EQ(host().err, before + "\n");
	/* A host's console forgotten by core_reset. */
	core_reset();
	host().err.clear();
	core_progress_opened(FILE_KIND_INITRD, 64 * MiB);
	read(FILE_KIND_INITRD, 64 * MiB, MiB, 100);
	core_progress_closed(FILE_KIND_INITRD);
	EXPECT_EQ(host().err, "");
}

/* Reads of a file that is not open, closes without opens and sizes that
 * overflow the total leave the figures sane. */
TEST_F(progress, unmatched_calls_and_huge_sizes_are_harmless)
{
	core_progress_read(FILE_KIND_INITRD, MiB);
	core_progress_closed(FILE_KIND_INITRD);
	EXPECT_EQ(host().err, "");
	core_progress_opened(FILE_KIND_INITRD, UINT64_MAX - 5);
	core_progress_opened(FILE_KIND_INITRD, 10);
	host().ticks += 2000;
	core_progress_read(FILE_KIND_INITRD, UINT64_MAX);
	core_progress_read(FILE_KIND_INITRD, 7);
	core_progress_closed(FILE_KIND_INITRD);
	core_progress_closed(FILE_KIND_INITRD);
	const std::string most = "\rinitrd: 17592186044415.9 of 17592186044415.9 MiB";
	EXPECT_EQ(host().err, most + most + "\n");
}

}
