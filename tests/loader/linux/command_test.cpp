// SPDX-License-Identifier: MIT
/* The "initrd" command on the simulated machine, after a real "linux". */
#include "tests/loader/linux/support.h"

#include <cstdio>

using namespace initrd_test;

namespace {

// Runs the "initrd" command on a simulated machine and reads the outcome from loader_state and the
// simulator's counters. A test calls boot_machine, then load_kernel, since "initrd" is refused
// until "linux" has succeeded, and then runs the command; some go on to boot and compare what the
// kernel receives. A command that fails must leave the earlier recorded range in place and no file
// open. WINDOW is the highest offset from the start of RAM that the image's pages may reach, 32
// GiB less one byte.
constexpr uint64_t WINDOW = 0x7ffffffffULL;

class command : public module_machine {
protected:
	// Replaces the inherited setup with nothing, because the tests choose RAM size and page fill
	// themselves. A test must therefore call boot_machine before anything else.
	void SetUp() override {}
	// kernel_returns lets bootsim::boot() come back to the test, which can then inspect what the
	// kernel was given.
	void boot_machine(uint64_t ram = 4ULL << 30, int fill = -1)
	{
		bootsim::machine_config config;
		config.ram_size = ram;
		config.debug = "linux";
		config.page_fill = fill;
		config.kernel_returns = true;
		restart(config);
	}
	// A failed ASSERT in here leaves only this helper, so the calling test still runs on. The
	// 8192-byte kernel accounts for the pages_for(8192) in the page counts below.
	void load_kernel()
	{
		std::string kernel = write_kernel(dir, "Image", fixture::image_kind::stub, 8192);
		ASSERT_EQ(run({"linux", kernel, "root=/dev/vda2"}), 0) << bootsim::last_error_message();
		ASSERT_EQ(loader_state.kernel_loaded, 1);
	}
	// initrd_end is one past the last byte. The result is 0 both for an empty image and when none
	// is recorded; only initrd_start tells these apart.
	uint64_t initrd_size() const { return loader_state.initrd_end - loader_state.initrd_start; }
	std::string recorded() const
	{
		return std::string((const char *)loader_state.initrd_start, initrd_size());
	}
	static bool debug_has(const std::string &text) { return has_line(bootsim::debug_log(), text); }
};

TEST_F(command, refusals_come_in_order_and_open_nothing)
{
	boot_machine();
	std::string f = dir.write("f", "data");
	// Neither a file nor a kernel is there, and the missing file name is what gets reported, so
	// that check comes first. The counters below show that both refusals happen before any file is
	// opened.
	EXPECT_EQ(run({"initrd"}), ERR_BAD_ARGUMENT);
	EXPECT_EQ(bootsim::last_error_message(), "filename expected");
	EXPECT_EQ(run({"initrd", f}), ERR_BAD_ARGUMENT);
	EXPECT_EQ(bootsim::last_error_message(), "you need to load the kernel first");
	EXPECT_EQ(bootsim::call_count("file_open"), 0u);
	EXPECT_EQ(bootsim::call_count("mem_calloc"), 0u);

	load_kernel();
	EXPECT_EQ(run({"initrd"}), ERR_BAD_ARGUMENT);
	EXPECT_EQ(bootsim::last_error_message(), "filename expected");
	EXPECT_EQ(loader_state.initrd_start, 0u);
}

TEST_F(command, the_844_byte_image_is_recorded_and_published)
{
	// Pages handed out full of 0x5a show that the zero fill bytes are really written, and make the
	// untouched rest of the page recognizable.
	boot_machine(4ULL << 30, 0x5a);
	load_kernel();
	std::string a = dir.write("fileA", "AAAAA");
	std::string p = dir.write("plain.img", "1234567");
	std::string b = dir.write("fileB", "BBB");
	ASSERT_EQ(run({"initrd", "newc:/etc/a:" + a, p, "newc:x/y/z:" + b}), 0)
		<< bootsim::last_error_message();

	ASSERT_EQ(initrd_size(), 844u);
	EXPECT_EQ(pages_at(loader_state.initrd_start), 1u);
	// The end is exclusive, so it may lie one above the last byte of the window.
	EXPECT_LE(loader_state.initrd_end, bootsim::ram_base() + WINDOW + 1);
	const std::string trailer = newc_header("TRAILER!!!", 0, 0);
	std::string expect = newc_header("etc", NEWC_MODE_DIR, 0) +
			     newc_header("etc/a", NEWC_MODE_FILE, 5) + "AAAAA" + std::string(3, '\0') +
			     trailer + "1234567" + std::string(1, '\0') +
			     newc_header("x", NEWC_MODE_DIR, 0) + newc_header("x/y", NEWC_MODE_DIR, 0) +
			     newc_header("x/y/z", NEWC_MODE_FILE, 3) + "BBB" + std::string(1, '\0') +
			     trailer;
	EXPECT_EQ(recorded(), expect);
	/* The rest of the page is as the firmware handed it out. */
	std::string rest((const char *)loader_state.initrd_end, 4096 - 844);
	EXPECT_EQ(rest, std::string(4096 - 844, '\x5a'));

	EXPECT_EQ(bootsim::live().files, 0u);
	char line[64];
	// 0x34c is 844, the size of the image and not of its page.
	snprintf(line, sizeof(line), "[addr=%p, size=0x34c]\n", (void *)loader_state.initrd_start);
	EXPECT_TRUE(debug_has(std::string("loader/arm64/linux:")));
	EXPECT_TRUE(debug_has(": Loading initrd\n"));
	EXPECT_TRUE(debug_has(line)) << line;

	bootsim::boot();	/* the simulated kernel returns */
	ASSERT_TRUE(bootsim::kernel_started());
	const auto &k = bootsim::last_kernel();
	EXPECT_TRUE(k.has_initrd);
	EXPECT_EQ(k.initrd_start, loader_state.initrd_start);
	EXPECT_EQ(k.initrd_end, loader_state.initrd_end);
	EXPECT_EQ(initrd_bytes(k), expect);
}

TEST_F(command, pages_for_image_sizes)
{
	boot_machine();
	load_kernel();
	struct {
		// The sizes lie on both sides of a page boundary: 4096 still fits one page, 4097 needs
		// two, and 3 * 4096 + 1 needs four.
		uint64_t size;
		uint64_t pages;
	} cases[] = {{1, 1}, {4095, 1}, {4096, 1}, {4097, 2}, {3 * 4096 + 1, 4}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.size);
		std::string f = dir.write("f" + std::to_string(c.size), std::string(c.size, 'q'));
		ASSERT_EQ(run({"initrd", f}), 0) << bootsim::last_error_message();
		EXPECT_EQ(initrd_size(), c.size);
		EXPECT_EQ(pages_at(loader_state.initrd_start), c.pages);
		EXPECT_EQ(recorded(), std::string(c.size, 'q'));
	}
	/* Each replaced the one before: only the last initrd and the kernel hold pages. */
	EXPECT_EQ(bootsim::live().pages, 4u + pages_for(8192));
}

TEST_F(command, empty_image_records_an_empty_range)
{
	boot_machine();
	load_kernel();
	std::string e = dir.write("empty", "");
	// Without a newc member there is no trailer, so two empty files make an image of 0 bytes. It
	// still gets a nonzero address, which sets it apart from no initrd at all.
	ASSERT_EQ(run({"initrd", e, e}), 0) << bootsim::last_error_message();
	EXPECT_NE(loader_state.initrd_start, 0u);
	EXPECT_EQ(loader_state.initrd_end, loader_state.initrd_start);

	/* An empty file read at the very end of the pages. */
	std::string page = dir.write("page", std::string(4096, 'p'));
	ASSERT_EQ(run({"initrd", page, e}), 0) << bootsim::last_error_message();
	EXPECT_EQ(initrd_size(), 4096u);
	EXPECT_EQ(pages_at(loader_state.initrd_start), 1u);

	/* Without an address for 0 pages the command is out of memory. */
	ASSERT_TRUE(add_fault(fault("pages_alloc_below", bootsim::call_count("pages_alloc_below") + 1)));
	uint64_t kept = loader_state.initrd_start;
	EXPECT_EQ(run({"initrd", e}), ERR_OUT_OF_MEMORY);
	EXPECT_EQ(bootsim::last_error_message(), "out of memory");
	EXPECT_EQ(loader_state.initrd_start, kept);
}

TEST_F(command, pages_lie_below_the_window_when_the_kernel_is_high)
{
	boot_machine(40ULL << 30);
	load_kernel();
	uint64_t base = bootsim::ram_base();
	// A precondition of the test: if the kernel were not above the window, an initrd placed
	// without regard to the limit could pass too.
	ASSERT_GT(loader_state.kernel_pages, base + WINDOW);	/* pages_alloc_any gives the top */

	std::string f = dir.write("f", std::string(10000, 'w'));
	ASSERT_EQ(run({"initrd", f}), 0) << bootsim::last_error_message();
	uint64_t pages = pages_at(loader_state.initrd_start);
	ASSERT_EQ(pages, 3u);
	// Checks the last byte of the last page, not just of the image: 10000 bytes take three pages,
	// 12288 bytes.
	EXPECT_LE(loader_state.initrd_start + pages * 4096 - 1, base + WINDOW);
	EXPECT_EQ(recorded(), std::string(10000, 'w'));
}

TEST_F(command, images_that_cannot_have_their_pages)
{
	// The second machine has enough RAM in total, but only 32 GiB of it lies in the window, so 33
	// GiB must be refused there.
	struct {
		uint64_t ram;
		uint64_t size;
	} cases[] = {
		{4ULL << 30, 5ULL << 30},	/* more than the machine has */
		{40ULL << 30, 33ULL << 30},	/* more than fits below the window */
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.size);
		boot_machine(c.ram);
		load_kernel();
		std::string small = dir.write("small", "s");
		ASSERT_EQ(run({"initrd", small}), 0);
		uint64_t start = loader_state.initrd_start, end = loader_state.initrd_end;

		// The file is sparse, so its gigabytes take no disk space; the command only measures it
		// and, as the read counter shows, refuses before reading.
		std::string big = dir.sparse("big", c.size);
		uint64_t reads = bootsim::call_count("file_read");
		EXPECT_EQ(run({"initrd", small, big}), ERR_OUT_OF_MEMORY);
		EXPECT_EQ(bootsim::last_error_message(), "out of memory");
		EXPECT_EQ(bootsim::call_count("file_read"), reads);
		EXPECT_EQ(loader_state.initrd_start, start);
		EXPECT_EQ(loader_state.initrd_end, end);
		EXPECT_EQ(bootsim::live().files, 0u);
		stop();
	}
}

/*
 * The largest image whose size fits 31 bits, 0x7ffff000 bytes, takes 524,287
 * pages, and beyond it the page count is exact too. The files are sparse and
 * the big read is failed by the host before it writes, so no page is touched:
 * the host still checks that the read's whole range lies in the allocation.
 * The rest of RAM is taken first, so exactly the image's pages are free.
 */
TEST_F(command, images_of_2_gib_and_more_get_exactly_their_pages)
{
	// 0x7ffff000 / 4096 is 524,287. The second size is 2 GiB, or 524,288 pages, plus 4101 bytes,
	// which need two more. It no longer fits a signed 32-bit integer, so a size or page count cut
	// to that width would show.
	struct {
		uint64_t size;	/* "s", 3 zero bytes, the big file */
		uint64_t pages;
	} cases[] = {
		{0x7ffff000ULL, 524287},
		{4 + 0x80000000ULL + 4097, 524290},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.size);
		boot_machine();
		load_kernel();
		// The first file's single byte is filled up to 4, so the big one starts at offset 4 and
		// makes up the rest.
		const uint64_t big_size = c.size - 4;
		std::string s = dir.write("s", "s");
		std::string big = dir.sparse("big", big_size);
		std::string bigger = dir.sparse("bigger", big_size + 4096);

		uint64_t free_pages = bootsim::ram_size() / 4096 - bootsim::live().pages;
		// Leaves exactly c.pages free: a count one too high would fail with out of memory instead
		// of reaching the read.
		uint64_t filler = pages_alloc_any(free_pages - c.pages);
		ASSERT_NE(filler, 0u);

		// The first read is the small file and the second the big one. ERR_FILE_READ from it
		// therefore also shows that the pages were obtained.
		ASSERT_TRUE(add_fault(fault("file_read", bootsim::call_count("file_read") + 2, "error")));
		EXPECT_EQ(run({"initrd", s, big}), ERR_FILE_READ);
		EXPECT_EQ(bootsim::last_error_message().find("premature"), std::string::npos);
		EXPECT_EQ(bootsim::live().host_errors, 0u) << "the read went past the allocation";
		EXPECT_TRUE(debug_has("Loading initrd\n"));

		/* One page more than is free: refused before anything is read. */
		uint64_t reads = bootsim::call_count("file_read");
		EXPECT_EQ(run({"initrd", s, bigger}), ERR_OUT_OF_MEMORY);
		EXPECT_EQ(bootsim::last_error_message(), "out of memory");
		EXPECT_EQ(bootsim::call_count("file_read"), reads);

		EXPECT_EQ(loader_state.initrd_start, 0u);
		EXPECT_EQ(bootsim::live().files, 0u);
		pages_free(filler, free_pages - c.pages);
		stop();
	}
}

TEST_F(command, short_read_keeps_the_earlier_initrd)
{
	boot_machine();
	load_kernel();
	std::string first = dir.write("first", "first initrd");
	ASSERT_EQ(run({"initrd", "newc:etc/first:" + first}), 0);
	uint64_t start = loader_state.initrd_start, end = loader_state.initrd_end;
	std::string before = recorded();
	uint64_t pages = bootsim::live().pages;

	std::string a = dir.write("a", "aaaa");
	std::string b = dir.write("b", "bbbbbbbb");
	// The second read fails after the first file has gone into the new pages, so a partly written
	// image has to be given back; the page count below checks that.
	ASSERT_TRUE(add_fault(fault("file_read", bootsim::call_count("file_read") + 2)));
	// The odd slashes must come back in the message unchanged, although the archive would carry
	// the name without the leading ones.
	const std::string typed = "newc:///lib//b.ko:" + b;
	EXPECT_EQ(run({"initrd", a, typed}), ERR_FILE_READ);
	EXPECT_EQ(bootsim::last_error_message(), "premature end of file " + typed);

	EXPECT_EQ(loader_state.initrd_start, start);
	EXPECT_EQ(loader_state.initrd_end, end);
	EXPECT_EQ(recorded(), before);
	EXPECT_EQ(bootsim::live().pages, pages);
	EXPECT_EQ(bootsim::live().files, 0u);

	/* Still what the kernel gets. */
	bootsim::boot();
	ASSERT_TRUE(bootsim::kernel_started());
	EXPECT_EQ(initrd_bytes(bootsim::last_kernel()), before);
}

TEST_F(command, a_second_initrd_replaces_and_gives_back_the_first)
{
	boot_machine();
	load_kernel();
	std::string one = dir.write("one", std::string(5000, '1'));
	std::string two = dir.write("two", "2");
	// Taken before any initrd exists, so that the later counts show the initrd's share alone: 5000
	// bytes add two pages, and the replacement one.
	uint64_t kernel_pages = bootsim::live().pages;

	ASSERT_EQ(run({"initrd", one}), 0);
	uint64_t first = loader_state.initrd_start;
	EXPECT_EQ(bootsim::live().pages, kernel_pages + 2);

	ASSERT_EQ(run({"initrd", two}), 0);
	// The old initrd must survive a failed read, so it is still allocated while the new one is
	// built. The new one thus cannot take its address, and 0 here means it was released.
	EXPECT_EQ(pages_at(first), 0u) << "the first initrd's pages are still allocated";
	EXPECT_EQ(recorded(), "2");
	EXPECT_EQ(bootsim::live().pages, kernel_pages + 1);
	EXPECT_EQ(bootsim::live().host_errors, 0u);

	bootsim::boot();
	ASSERT_TRUE(bootsim::kernel_started());
	EXPECT_EQ(bootsim::last_kernel().initrd_start, loader_state.initrd_start);
	EXPECT_EQ(initrd_bytes(bootsim::last_kernel()), "2");
}

TEST_F(command, a_later_linux_gives_the_initrd_back)
{
	boot_machine();
	load_kernel();
	std::string f = dir.write("f", std::string(4097, 'f'));
	ASSERT_EQ(run({"initrd", f}), 0);
	uint64_t initrd = loader_state.initrd_start;
	ASSERT_EQ(pages_at(initrd), 2u);

	// Loading a kernel again drops the initrd recorded for the one before. The page count below
	// equals a single kernel, so the old kernel's pages are gone as well.
	load_kernel();
	EXPECT_EQ(loader_state.initrd_start, 0u);
	EXPECT_EQ(loader_state.initrd_end, 0u);
	EXPECT_EQ(pages_at(initrd), 0u);
	EXPECT_EQ(bootsim::live().pages, pages_for(8192));
	EXPECT_EQ(bootsim::live().host_errors, 0u);

	bootsim::boot();
	ASSERT_TRUE(bootsim::kernel_started());
	EXPECT_FALSE(bootsim::last_kernel().has_initrd);
}

TEST_F(command, files_open_as_their_kind_and_the_pages_are_loader_data)
{
	boot_machine();
	load_kernel();
	std::string a = dir.write("a", "a");
	std::string b = dir.write("b", std::string(5000, 'b'));
	std::string e = dir.write("e", "");
	ASSERT_EQ(run({"initrd", "newc:etc/a:" + a, b}), 0) << bootsim::last_error_message();

	const auto &opens = bootsim::file_opens();
	// One open for the kernel, then one per initrd file in argument order. The name seen by the
	// host is the bare path, without the newc prefix and member name.
	ASSERT_EQ(opens.size(), 3u);
	EXPECT_EQ(opens[0].kind, 3u) << "the kernel";
	EXPECT_EQ(opens[1].name, a);
	EXPECT_EQ(opens[1].kind, 0x20004u);
	EXPECT_EQ(opens[2].name, b);
	EXPECT_EQ(opens[2].kind, 0x20004u);

	/* EfiLoaderData, to the last page: the OS must not reuse the initrd. */
	ASSERT_EQ(pages_at(loader_state.initrd_start), 2u);
	EXPECT_EQ(bootsim::page_memory_type(loader_state.initrd_start), 2);
	EXPECT_EQ(bootsim::page_memory_type(loader_state.initrd_end - 1), 2);

	/* An empty image's address is asked for as loader data too. */
	ASSERT_EQ(run({"initrd", e}), 0) << bootsim::last_error_message();
	EXPECT_EQ(opens.back().kind, 0x20004u);
	EXPECT_EQ(bootsim::page_memory_type(loader_state.initrd_start), 2);
}

/* A name that would end the archive early, as the name or as its first
 * directory: refused as typed before any page is taken; the initrd recorded
 * before stays. */
TEST_F(command, the_trailer_name_is_refused_before_any_page)
{
	boot_machine();
	load_kernel();
	std::string f = dir.write("f", "data");
	ASSERT_EQ(run({"initrd", "newc:etc/a:" + f}), 0) << bootsim::last_error_message();
	uint64_t start = loader_state.initrd_start, end = loader_state.initrd_end;
	std::string before = recorded();
	uint64_t blocks = bootsim::live().mem_blocks;

	// Leading slashes are dropped before the comparison, and only the first component counts,
	// whatever follows it.
	for (const char *name : {"TRAILER!!!", "/TRAILER!!!", "TRAILER!!!/x", "TRAILER!!!//y/"}) {
		std::string typed = "newc:" + std::string(name) + ":" + f;
		SCOPED_TRACE(typed);
		uint64_t allocations = bootsim::call_count("pages_alloc_below");
		// The bad argument stands between two good ones, so the file before it must not stay open
		// after the refusal.
		EXPECT_EQ(run({"initrd", f, typed, "newc:later:" + f}), ERR_BAD_ARGUMENT);
		EXPECT_EQ(bootsim::last_error_message(), "invalid newc name in " + typed);
		EXPECT_EQ(bootsim::call_count("pages_alloc_below"), allocations);
		EXPECT_EQ(loader_state.initrd_start, start);
		EXPECT_EQ(loader_state.initrd_end, end);
		EXPECT_EQ(recorded(), before);
		EXPECT_EQ(bootsim::live().files, 0u);
		EXPECT_EQ(bootsim::live().mem_blocks, blocks);
	}
}

/* Deep names on a firmware-sized stack. 16,000 levels make a 258 MB image
 * that is built; 600,000 levels would make 360 GB, which is measured and
 * refused for want of memory. */
TEST_F(command, deep_names_fit_a_firmware_stack)
{
	boot_machine();
	load_kernel();
	std::string f = dir.write("f", "deep\n");
	// A directory entry repeats the whole path, about two bytes longer per level, so the total
	// grows with the square of the depth: 16,000 squared is 256 million, and the 16,000 headers of
	// 110 bytes add 1.76 million.
	const size_t built = 16000, refused = 600000;

	std::string name = deep_name(built);
	int err = -1;
	// A walk that recursed once per level could exhaust such a stack. The result comes out through
	// err, which starts at -1 so that a command that did not run cannot pass for a success.
	ASSERT_TRUE(run_on_stack(FIRMWARE_STACK, [&] { err = run({"initrd", "newc:" + name + ":" + f}); }));
	ASSERT_EQ(err, 0) << bootsim::last_error_message();
	uint64_t entries = deep_directories_size(built);
	// The 8 is the five bytes of "deep\n" filled to a multiple of 4; the trailer follows it.
	EXPECT_EQ(initrd_size(), entries + newc_entry_size(name.size()) + 8 + NEWC_TRAILER_SIZE);
	const char *image = (const char *)loader_state.initrd_start;
	EXPECT_EQ(std::string(image, 112), newc_header("a", NEWC_MODE_DIR, 0));
	EXPECT_EQ(std::string(image + entries, newc_entry_size(name.size()) + 5),
		  newc_header(name, NEWC_MODE_FILE, 5) + "deep\n");
	EXPECT_EQ(bootsim::live().files, 0u);

	name = deep_name(refused);
	uint64_t blocks = bootsim::live().mem_blocks;
	ASSERT_TRUE(run_on_stack(FIRMWARE_STACK, [&] { err = run({"initrd", "newc:" + name + ":" + f}); }));
	EXPECT_EQ(err, ERR_OUT_OF_MEMORY);
	EXPECT_EQ(bootsim::last_error_message(), "out of memory");
	// The block count is back where it was, so what was allocated to measure 600,000 levels has
	// been given back after the refusal.
	EXPECT_EQ(bootsim::live().mem_blocks, blocks);
	EXPECT_EQ(bootsim::live().files, 0u);
}

}
