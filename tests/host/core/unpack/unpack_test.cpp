// SPDX-License-Identifier: MIT
/*
 * A compressed kernel file opens as the Image it holds, in every format the
 * hosts know; bad input fails "linux" with one line naming the file and the
 * cause and leaves the earlier kernel in place; a bomb is refused without
 * its size being asked of the host; initrd files are never changed.
 */
#include <unistd.h>

#include <cstring>
#include <random>

#include "host/byteorder.h"
#include "tests/loader/arm64/linux/module_machine.h"
#include "tools/compress.h"

/* The largest request of the host's own memory since the last reset
 * (port_alloc wrapped by its C++ name), and the request, counted from 1,
 * that is to fail when allocs_until_failure counts down to it. */
static size_t largest_alloc;
static uint64_t allocs_until_failure;
extern "C" void *__real__Z10port_allocm(size_t size);
// The linker's --wrap option sends calls of port_alloc here and resolves the __real_ name to the
// function itself. Both names carry the mangled C++ name and are declared extern "C" so that it is
// not mangled again. A change of port_alloc's signature changes that name, and the wrapping has to
// follow.
extern "C" void *__wrap__Z10port_allocm(size_t size)
{
	// The size is noted before a request can be refused, so a huge request shows even when it
	// fails.
	if (size > largest_alloc)
		largest_alloc = size;
	// Set to 3, the counter falls to 2 and 1 on two requests that succeed, then to 0 on the third,
	// which fails. Zero also means off, so exactly one request fails for each time it is set.
	if (allocs_until_failure && --allocs_until_failure == 0)
		return nullptr;
	return __real__Z10port_allocm(size);
}

namespace {

using fixture::packing;
using test_support::run;

// The machine is kept small so that the bombs below can exceed its memory while the test itself
// needs only a few hundred megabytes.
constexpr uint64_t RAM = 64ULL << 20;
const std::string UNPACK_SOURCE = "host/core/unpack";

/* A fixture Image whose body is text-like noise, compressible as code is. */
std::string kernel_bytes(uint64_t size, unsigned seed = 1)
{
	// The fixture writes the header and the loop below replaces the bytes from 0x1000 on, so a
	// size must be larger than that for the seed to make a difference. Tests that load two kernels
	// give them different seeds, so that the bytes tell which of them is in memory.
	std::string error;
	auto head = fixture::kernel_image(fixture::image_kind::stub, size, &error);
	EXPECT_TRUE(error.empty()) << error;
	std::string image(head.begin(), head.end());
	std::mt19937 random(seed);
	// Half of the draws choose among the first four letters and half among all twelve characters.
	// Each of a to d thus comes up about one time in six and each of the others about one in 24,
	// which is uneven enough to compress.
	for (uint64_t at = 0x1000; at < size; at++)
		image[at] = char("abcdefgh\n\0\x01\xff"[random() % (random() % 2 ? 4 : 12)]);
	return image;
}

// XOR with a nonzero value changes the byte whatever it was, so the damage is certain. The offset
// must lie inside the string.
std::string flipped(std::string bytes, size_t at)
{
	bytes[at] = char(bytes[at] ^ 0x55);
	return bytes;
}

class unpack : public kernel_test::module_machine {
protected:
	// googletest constructs the fixture before it calls SetUp, so the size is in place by then.
	unpack() { setup_config.ram_size = RAM; }

	// Copies out what loader_state records, reading the recorded address as a pointer of this
	// process. It needs a loaded kernel, and the copy lets a test compare the bytes after later
	// commands.
	std::string kernel_pages() const
	{
		return std::string(reinterpret_cast<const char *>(loader_state.kernel_pages),
				   loader_state.kernel_size);
	}

	/* Boots and checks the command line that the kernel received. */
	void boot_and_check(const std::string &cmdline)
	{
		// A failed ASSERT returns from this helper only; the calling test goes on after it, which
		// is why the callers use it as their last step.
		ASSERT_EQ(run({"boot"}), 0) << bootsim::last_error_message();
		EXPECT_EQ(bootsim::last_kernel().cmdline, cmdline);
	}
};

// The field what also becomes the test's name, so it must be unique and made of letters, digits
// and underscores.
struct good_case {
	const char *what;
	const char *found;	/* as the debug line names it */
	uint64_t size;
	std::string (*pack)(const std::string &image);
};

// googletest finds this overload by argument type and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const good_case &c, std::ostream *os)
{
	*os << c.what;
}

// The container states the size of the Image apart from the payload. Here the two agree; the bad
// cases call fixture::zboot directly to make them differ.
std::string zboot_of(const char *method, const std::string &image)
{
	return fixture::zboot(method, fixture::zboot_payload(method, image), uint32_t(image.size()));
}

// The sizes are part of the cases. 5000 is no multiple of a page, and 9 MiB and one byte is more
// than the 8 MiB that one legacy lz4 block holds, so that file has two blocks. The zboot rows
// expect both the container and the format inside it to be named.
const good_case GOOD[] = {
	{"gzip", "gzip", 3 << 20, [](const std::string &i) { return fixture::compress(packing::gzip, i); }},
	{"gzip_odd_size", "gzip", 5000,
	 [](const std::string &i) { return fixture::compress(packing::gzip, i, 1); }},
	{"zstd", "zstd", 3 << 20, [](const std::string &i) { return fixture::compress(packing::zstd, i); }},
	{"zstd_streamed", "zstd", (9 << 20) + 3,
	 [](const std::string &i) { return fixture::compress(packing::zstd_streamed, i, 1); }},
	{"xz", "xz", 2 << 20, [](const std::string &i) { return fixture::compress(packing::xz, i); }},
	{"lzma", "lzma", 1 << 20, [](const std::string &i) { return fixture::compress(packing::lzma, i); }},
	{"lz4_frame", "lz4", 3 << 20, [](const std::string &i) { return fixture::compress(packing::lz4, i); }},
	{"lz4_legacy_two_blocks", "legacy lz4", (9 << 20) + 1,
	 [](const std::string &i) { return fixture::compress(packing::lz4_legacy, i); }},
	{"zboot_gzip", "zboot gzip", 2 << 20, [](const std::string &i) { return zboot_of("gzip", i); }},
	{"zboot_zstd22", "zboot zstd", 2 << 20, [](const std::string &i) { return zboot_of("zstd22", i); }},
	{"zboot_xzkern", "zboot xz", 1 << 20, [](const std::string &i) { return zboot_of("xzkern", i); }},
	{"zboot_lz4", "zboot legacy lz4", 2 << 20, [](const std::string &i) { return zboot_of("lz4", i); }},
	{"zboot_lzma", "zboot lzma", 1 << 20, [](const std::string &i) { return zboot_of("lzma", i); }},
};

class unpack_good : public unpack, public ::testing::WithParamInterface<good_case> {};

TEST_P(unpack_good, loads_the_image_it_holds_and_boots_it)
{
	const good_case &c = GetParam();
	std::string image = kernel_bytes(c.size);
	std::string packed = c.pack(image);
	// A packed file no smaller than its Image would make a weak case, so the test insists that the
	// packing did its work.
	ASSERT_LT(packed.size(), image.size());
	std::string path = dir.write("vmlinuz", packed);

	// The line about the decompression is a debug line and is looked up below, so debugging has to
	// be on before the load.
	ASSERT_EQ(run({"set", "debug=linux"}), 0);
	ASSERT_EQ(run({"linux", path, "root=/dev/vda2", "quiet"}), 0) << bootsim::last_error_message();
	EXPECT_EQ(loader_state.kernel_size, image.size());
	EXPECT_TRUE(kernel_pages() == image) << "the pages do not hold the Image";
	auto lines = test_support::debug_texts(UNPACK_SOURCE);
	// Exactly one line means that the file was decompressed once for the whole load.
	ASSERT_EQ(lines.size(), 1u);
	// rfind with position 0 is a test for a prefix. What follows "in" is left out of the
	// comparison.
	EXPECT_EQ(lines[0].rfind(path + ": " + c.found + ", " + std::to_string(packed.size()) +
				 " bytes decompressed to " + std::to_string(image.size()) + " in ", 0), 0u)
		<< lines[0];
	EXPECT_TRUE(kernel_test::debug_shows("kernel file size: " + std::to_string(image.size()) + "\n"));
	boot_and_check("BOOT_IMAGE=" + path + " root=/dev/vda2 quiet");
}

INSTANTIATE_TEST_SUITE_P(formats, unpack_good, ::testing::ValuesIn(GOOD),
			 [](const auto &info) { return std::string(info.param.what); });

TEST_F(unpack, an_uncompressed_image_opens_as_it_stands)
{
	std::string image = kernel_bytes(1 << 20);
	std::string path = dir.write("Image", image);
	ASSERT_EQ(run({"set", "debug=linux"}), 0);
	// Cleared just before the load, so that requests made while the machine was set up do not
	// count.
	largest_alloc = 0;
	ASSERT_EQ(run({"linux", path}), 0) << bootsim::last_error_message();
	EXPECT_TRUE(kernel_pages() == image);
	EXPECT_TRUE(test_support::debug_texts(UNPACK_SOURCE).empty());
	// The Image is 1 MiB, so a host that copied it would show a request far above this bound.
	EXPECT_LT(largest_alloc, 4096u) << "an Image is not copied by the host";
}

// The cause is compared as a prefix, so a row such as "zboot payload" can leave out the numbers
// that follow it in the message.
struct bad_case {
	const char *what;
	std::string (*make)(const std::string &image);
	int code;
	const char *cause;	/* after "cannot decompress 'FILE': " */
};

void PrintTo(const bad_case &c, std::ostream *os)
{
	*os << c.what;
}

std::string packed(packing how, const std::string &image)
{
	return fixture::compress(how, image);
}

// Keeps the front part of the packed file: 0.5 of 1001 bytes leaves the first 500.
std::string cut(packing how, const std::string &image, double fraction)
{
	std::string p = packed(how, image);
	return p.substr(0, size_t(double(p.size()) * fraction));
}

// Overwrites four bytes, little-endian, at any offset, so it serves for header fields as well as
// for trailers. The offset plus four must not pass the end of the string.
std::string with_trailer(std::string p, uint32_t size, size_t at)
{
	put_le32(reinterpret_cast<uint8_t *>(p.data()) + at, size);
	return p;
}

// Each maker is given the same 1 MiB Image, which is where the 1048576 in the messages comes from.
// Truncated, damaged, misstated and unsupported input are separate rows because each has its own
// wording or error code, and a change to a message in the unpacker has to be made here too.
const bad_case BAD[] = {
	{"gzip_header_cut", [](const std::string &i) { return packed(packing::gzip, i).substr(0, 6); },
	 ERR_BAD_IMAGE, "gzip data truncated"},
	{"gzip_cut_in_half", [](const std::string &i) { return cut(packing::gzip, i, 0.5); }, ERR_BAD_IMAGE,
	 "gzip data corrupt or truncated"},
	{"gzip_trailer_cut",
	 [](const std::string &i) { std::string p = packed(packing::gzip, i); return p.substr(0, p.size() - 5); },
	 ERR_BAD_IMAGE, "gzip data truncated"},
	{"gzip_flipped_byte",
	 [](const std::string &i) { std::string p = packed(packing::gzip, i); return flipped(p, p.size() / 2); },
	 ERR_BAD_IMAGE, "gzip data corrupt"},
	{"gzip_wrong_size_trailer",
	 [](const std::string &i) {
		 // A gzip file ends with the size of its data in four bytes. Stating 1048576 - 4096 =
		 // 1044480 there leaves the compressed data and its checksum intact, so only the size
		 // comparison can refuse the file.
		 std::string p = packed(packing::gzip, i);
		 return with_trailer(p, uint32_t(i.size() - 4096), p.size() - 4);
	 },
	 ERR_BAD_IMAGE, "wrong size trailer: 1044480 bytes stated, 1048576 decompressed"},
	{"zstd_cut_in_half", [](const std::string &i) { return cut(packing::zstd, i, 0.5); }, ERR_BAD_IMAGE,
	 "zstd data truncated"},
	{"zstd_cut_before_the_end", [](const std::string &i) { return cut(packing::zstd, i, 0.999); },
	 ERR_BAD_IMAGE, "zstd data truncated"},
	{"zstd_streamed_cut", [](const std::string &i) { return cut(packing::zstd_streamed, i, 0.7); },
	 ERR_BAD_IMAGE, "zstd data truncated"},
	{"zstd_flipped_byte",
	 [](const std::string &i) { std::string p = packed(packing::zstd, i); return flipped(p, p.size() / 2); },
	 ERR_BAD_IMAGE, "zstd data corrupt"},
	{"xz_cut_in_half", [](const std::string &i) { return cut(packing::xz, i, 0.5); }, ERR_BAD_IMAGE,
	 "xz data truncated"},
	{"xz_flipped_byte",
	 [](const std::string &i) { std::string p = packed(packing::xz, i); return flipped(p, p.size() / 2); },
	 ERR_BAD_IMAGE, "xz data corrupt"},
	{"lz4_frame_cut", [](const std::string &i) { return cut(packing::lz4, i, 0.6); }, ERR_BAD_IMAGE,
	 "lz4 data truncated"},
	{"lz4_legacy_cut", [](const std::string &i) { return cut(packing::lz4_legacy, i, 0.6); },
	 ERR_BAD_IMAGE, "legacy lz4 data truncated"},
	{"lz4_legacy_cut_after_the_magic",
	 [](const std::string &i) { return packed(packing::lz4_legacy, i).substr(0, 4); }, ERR_BAD_IMAGE,
	 "legacy lz4 data truncated"},
	{"lz4_legacy_cut_after_a_full_block",
	 [](const std::string &) {
		 // The Image handed in fits into one 8 MiB block, so this row makes a larger one to get a
		 // full first block with another after it.
		 std::string p = packed(packing::lz4_legacy, kernel_bytes((8 << 20) + 4096));
		 // Four bytes of magic and four of block length precede the first block, so 8 plus that
		 // length cuts exactly behind it. No block is broken; only what should follow is gone.
		 return p.substr(0, 8 + get_le32(reinterpret_cast<const uint8_t *>(p.data()) + 4));
	 },
	 ERR_BAD_IMAGE, "legacy lz4 data truncated"},
	{"lz4_legacy_wrong_size",
	 [](const std::string &i) {
		 // The legacy format is used here with the unpacked size in its last four bytes, and the
		 // blocks before it stay whole.
		 std::string p = packed(packing::lz4_legacy, i);
		 return with_trailer(p, 12345, p.size() - 4);
	 },
	 ERR_BAD_IMAGE, "wrong size trailer: 12345 bytes stated, 1048576 decompressed"},
	{"zboot_payload_past_the_end",
	 [](const std::string &i) {
		 // Offset 8 holds where the payload starts. Moved to the end of the file, it leaves no
		 // room for a payload of any length.
		 std::string z = zboot_of("zstd22", i);
		 return with_trailer(z, uint32_t(z.size()), 8);
	 },
	 ERR_BAD_IMAGE, "zboot payload"},
	{"zboot_payload_size_past_the_end",
	 [](const std::string &i) {
		 // Offset 12 holds the payload's length. As long as the whole file, and starting after the
		 // header, the payload must run past the end.
		 std::string z = zboot_of("gzip", i);
		 return with_trailer(z, uint32_t(z.size()), 12);
	 },
	 ERR_BAD_IMAGE, "zboot payload"},
	{"zboot_unknown_compression",
	 [](const std::string &i) { return fixture::zboot("bzip9", packed(packing::gzip, i), 1); },
	 ERR_NOT_SUPPORTED, "zboot compression 'bzip9' not supported"},
	{"zboot_lzo", [](const std::string &i) { return fixture::zboot("lzo", packed(packing::gzip, i), 1); },
	 ERR_NOT_SUPPORTED, "zboot compression 'lzo' not supported"},
	{"zboot_wrong_image_size",
	 [](const std::string &i) {
		 // The payload is whole and only the stated size is one too large: 1048577 against
		 // 1048576.
		 return fixture::zboot("zstd22", fixture::zboot_payload("zstd22", i), uint32_t(i.size() + 1));
	 },
	 ERR_BAD_IMAGE, "wrong size trailer: 1048577 bytes stated, 1048576 decompressed"},
	{"zboot_payload_with_a_second_frame",
	 [](const std::string &i) {
		 // The second frame lies inside the payload and is counted in its length, so the
		 // container's own bounds hold. The 17 bytes reported are the packed form of "more", as in
		 // the plain zstd row below.
		 return fixture::zboot("zstd22", fixture::zboot_payload("zstd22", i) + packed(packing::zstd, "more"),
				       uint32_t(i.size()));
	 },
	 ERR_BAD_IMAGE, "17 bytes after the end of the zstd data"},
	{"zboot_cut", [](const std::string &i) { return zboot_of("xzkern", i).substr(0, 0x1000 + 100); },
	 ERR_BAD_IMAGE, "zboot payload"},
	{"gzip_two_members",
	 [](const std::string &i) { return packed(packing::gzip, i) + packed(packing::gzip, "more"); },
	 ERR_BAD_IMAGE, "27 bytes after the end of the gzip data"},
	{"zstd_two_frames",
	 [](const std::string &i) { return packed(packing::zstd, i) + packed(packing::zstd, "more"); },
	 ERR_BAD_IMAGE, "17 bytes after the end of the zstd data"},
	{"lzop", [](const std::string &) { return std::string("\x89LZO\0\r\n\x1a\n rest", 14); },
	 ERR_NOT_SUPPORTED, "lzo compression not supported"},
};

class unpack_bad : public unpack, public ::testing::WithParamInterface<bad_case> {};

TEST_P(unpack_bad, fails_linux_with_its_cause_and_keeps_the_earlier_kernel)
{
	const bad_case &c = GetParam();
	// The earlier kernel has its own seed and size, so its bytes cannot be mistaken for those of
	// the file that fails.
	std::string earlier = kernel_bytes(8192, 7);
	std::string earlier_path = dir.write("earlier", earlier);
	ASSERT_EQ(run({"linux", earlier_path, "earlier=1"}), 0) << bootsim::last_error_message();
	// The address is kept as well as the bytes: the failed load must leave the same pages in
	// place, not load the earlier kernel anew.
	uint64_t pages = loader_state.kernel_pages;

	std::string path = dir.write("bad.img", c.make(kernel_bytes(1 << 20)));
	EXPECT_EQ(run({"linux", path, "x"}), c.code);
	std::string message = bootsim::last_error_message();
	std::string prefix = "cannot decompress '" + path + "': ";
	EXPECT_EQ(message.rfind(prefix + c.cause, 0), 0u) << message;
	EXPECT_EQ(message.find('\n'), std::string::npos);
	// The hooks are what "boot" runs, so the earlier kernel has to remain bootable and not merely
	// present in memory.
	EXPECT_TRUE(bootsim::hooks_installed());
	EXPECT_EQ(loader_state.kernel_pages, pages);
	EXPECT_TRUE(kernel_pages() == earlier);
	EXPECT_EQ(bootsim::live().files, 0u);

	// A good file after the failure shows that nothing of the failed one lingers: a third seed
	// makes the new bytes distinct, and the boot must receive the new command line.
	std::string image = kernel_bytes(1 << 20, 3);
	std::string good = dir.write("good.gz", packed(packing::gzip, image));
	ASSERT_EQ(run({"linux", good, "after"}), 0) << bootsim::last_error_message();
	EXPECT_TRUE(kernel_pages() == image);
	boot_and_check("BOOT_IMAGE=" + good + " after");
}

INSTANTIATE_TEST_SUITE_P(inputs, unpack_bad, ::testing::ValuesIn(BAD),
			 [](const auto &info) { return std::string(info.param.what); });

/* Small files that claim, or expand to, more than the machine's memory. */
struct bomb_case {
	const char *what;
	std::string (*make)();
};

void PrintTo(const bomb_case &c, std::ostream *os)
{
	*os << c.what;
}

// 192 MiB of zeros, three times the machine's memory, built once on first use and shared by the
// cases that pack it.
const std::string &zeros()
{
	static const std::string z(3 * RAM, '\0');
	return z;
}

// Some rows reach the limit only while they unpack, others state a size that can be refused
// beforehand. A trailer that claims 4096 bytes and a legacy file without its size make sure that
// the limit does not depend on an honest statement.
const bomb_case BOMBS[] = {
	{"gzip", [] { return packed(packing::gzip, zeros()); }},
	{"gzip_trailer_claims_little",
	 [] { std::string p = packed(packing::gzip, zeros()); return with_trailer(p, 4096, p.size() - 4); }},
	{"zstd", [] { return packed(packing::zstd, zeros()); }},
	{"zstd_streamed", [] { return packed(packing::zstd_streamed, zeros()); }},
	{"xz", [] { return packed(packing::xz, zeros()); }},
	{"lz4_legacy_without_size",
	 [] { std::string p = packed(packing::lz4_legacy, zeros()); return p.substr(0, p.size() - 4); }},
	{"lzma_dictionary_of_4_gib",
	 [] { return std::string("\x5d\0\0\xff\xff\x00\x10\0\0\0\0\0\0", 13) + std::string(64, '\x11'); }},
	{"zboot_claims_4_gib",
	 [] { return fixture::zboot("zstd22", fixture::zboot_payload("zstd22", std::string(4096, 0)), ~0u); }},
};

class unpack_bomb : public unpack, public ::testing::WithParamInterface<bomb_case> {};

TEST_P(unpack_bomb, is_refused_without_asking_for_its_size)
{
	std::string bomb = GetParam().make();
	// The file itself stays below 4 MiB, so it cannot be refused for its own length.
	ASSERT_LT(bomb.size(), RAM / 16);
	std::string path = dir.write("bomb", bomb);
	largest_alloc = 0;
	EXPECT_EQ(run({"linux", path}), ERR_OUT_OF_MEMORY);
	std::string message = bootsim::last_error_message();
	std::string limit = std::to_string(RAM) + " bytes)";
	// Three wordings are right, depending on what gave the bomb away: output that passed the
	// limit, a size stated in the file, or a dictionary too large to hold.
	EXPECT_TRUE(message == "cannot decompress '" + path + "': the Image is larger than the memory (more than " +
				       limit ||
		    (message.rfind("cannot decompress '" + path + "': the Image of ", 0) == 0 &&
		     message.find(" bytes it states is larger than the memory (" + limit) != std::string::npos) ||
		    (message.rfind("cannot decompress '" + path + "': its dictionary of ", 0) == 0 &&
		     message.find(" bytes is larger than the memory (" + limit) != std::string::npos))
		<< message;
	// A buffer may grow as far as the machine's memory, 64 MiB, but a request for the full 192 MiB
	// or 4 GiB would show here.
	EXPECT_LE(largest_alloc, RAM);
	kernel_test::expect_no_kernel_recorded();
}

INSTANTIATE_TEST_SUITE_P(bombs, unpack_bomb, ::testing::ValuesIn(BOMBS),
			 [](const auto &info) { return std::string(info.param.what); });

/* The host's memory running out at each of its requests in turn, while a
 * buffer grows mid-decompression among them: one line of error, nothing
 * left open or held (the sanitizer's leak check sees the rest), and the
 * next "linux" boots. A request the decompression fails keeps the earlier
 * kernel; the module's own later ones are its to answer. */
TEST_F(unpack, running_out_of_memory_at_each_request_fails_cleanly)
{
	std::string earlier = kernel_bytes(8192, 7);
	std::string earlier_path = dir.write("earlier", earlier);
	/* Mostly zeros: the first buffer, sized from the input, must grow twice. */
	std::string image = kernel_bytes((3 << 20) + 5, 2);
	// The first 64 KiB, header included, stay as they were made; the long run of zeros behind them
	// packs to very little.
	std::fill(image.begin() + 0x10000, image.end(), '\0');
	std::string path = dir.write("Image.zst", fixture::compress(packing::zstd_streamed, image, 1));
	int failed = 0;
	// Round n refuses the nth request of the load. Each round first loads the earlier kernel, so
	// that there is one to keep, and sets the counter only afterwards, so that it counts the
	// requests of the second load alone.
	for (uint64_t n = 1;; n++) {
		ASSERT_LT(n, 200u) << "the load never got through";
		ASSERT_EQ(run({"linux", earlier_path}), 0) << bootsim::last_error_message();
		allocs_until_failure = n;
		int r = run({"linux", path});
		// Zero means that the nth request was made and refused. Anything left over means that the
		// load made fewer than n requests, so every one has had its turn and the load must have
		// succeeded.
		bool hit = allocs_until_failure == 0;
		// Switched off before anything else runs, or the rest of the count would fail a request of
		// a later command.
		allocs_until_failure = 0;
		if (!hit) {
			ASSERT_EQ(r, 0) << bootsim::last_error_message();
			EXPECT_TRUE(kernel_pages() == image);
			break;
		}
		// A refused request need not fail the load, but a load that reports success must have put
		// the right bytes in place.
		if (r == 0) {
			EXPECT_TRUE(kernel_pages() == image) << "request " << n;
			continue;
		}
		std::string message = bootsim::last_error_message();
		EXPECT_EQ(r, ERR_OUT_OF_MEMORY) << "request " << n << ": " << message;
		EXPECT_EQ(message.find('\n'), std::string::npos) << message;
		EXPECT_EQ(bootsim::live().files, 0u) << "request " << n;
		// The prefix tells a failure of the decompression from one of the module's own. Only the
		// first kind is counted and bound to keep the earlier kernel.
		if (message.rfind("cannot decompress '" + path + "': ", 0) == 0) {
			failed++;
			EXPECT_TRUE(kernel_pages() == earlier) << "request " << n;
		}
	}
	// One for the input, one for the first buffer, two for its growth and one for the handle make
	// five.
	EXPECT_GE(failed, 5) << "the input's buffer, the Image's first and each grown one, its handle";
	// The last round left the loop with the new kernel loaded, and that one is booted.
	boot_and_check("BOOT_IMAGE=" + path);
}

/* Zero padding after a stream, as an image tool may leave, is no second one. */
TEST_F(unpack, zero_padding_after_the_stream_is_taken)
{
	std::string image = kernel_bytes(1 << 20);
	// The padding differs from the rows with trailing bytes above only in being all zero.
	std::string path = dir.write("Image.xz", packed(packing::xz, image) + std::string(4096, '\0'));
	ASSERT_EQ(run({"linux", path}), 0) << bootsim::last_error_message();
	EXPECT_TRUE(kernel_pages() == image);
}

/* What a file decompresses to is the module's to judge as any Image: a
 * zboot container inside gzip is decompressed once, not again. */
TEST_F(unpack, a_stream_that_holds_no_image_is_refused_by_the_module)
{
	std::string image = kernel_bytes(1 << 20);
	// The first content could be unpacked once more, the second is no kernel in any form. Both
	// must end in the same error.
	for (const std::string &inner : {zboot_of("gzip", image), std::string(1 << 20, 'x')}) {
		std::string path = dir.write("vmlinuz", packed(packing::gzip, inner));
		ASSERT_EQ(run({"set", "debug=linux"}), 0);
		EXPECT_NE(run({"linux", path}), 0);
		// The message has no "cannot decompress" in front: the unpacking succeeded and the refusal
		// comes from the check of the Image.
		EXPECT_EQ(bootsim::last_error_message(), "invalid magic number");
		auto lines = test_support::debug_texts(UNPACK_SOURCE);
		// A second pass over the inner container would add a second line.
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_NE(lines[0].find(": gzip, "), std::string::npos) << lines[0];
		EXPECT_EQ(bootsim::live().files, 0u);
		kernel_test::expect_no_kernel_recorded();
		restart();
	}
}

/* A compressed file larger than the machine's memory is not read at all. */
TEST_F(unpack, a_compressed_file_larger_than_the_memory_is_not_read)
{
	std::string path = dir.write("huge.gz", std::string("\x1f\x8b\x08\0\0\0\0\0\0\3", 10));
	// Extends the ten bytes to 128 MiB with zeros that truncate supplies, so the test need not
	// write them.
	ASSERT_EQ(truncate(path.c_str(), off_t(2 * RAM)), 0);
	largest_alloc = 0;
	EXPECT_EQ(run({"linux", path}), ERR_OUT_OF_MEMORY);
	EXPECT_EQ(bootsim::last_error_message(),
		  "cannot decompress '" + path + "': " + std::to_string(2 * RAM) +
			  " compressed bytes hold more than the memory");
	// Reading the file whole would take a request of 128 MiB, far above this bound.
	EXPECT_LT(largest_alloc, 1u << 20);
}

/* A size that a few bytes state, within the memory but beyond what they
 * could expand to, is not asked for before the data bears it out. */
TEST_F(unpack, a_stated_size_beyond_the_input_is_not_taken_at_its_word)
{
	std::string header("\x5d\0\0\x01\0", 5);	/* lzma, a 64 KiB dictionary */
	// 48 MiB lies within the machine's 64 MiB, so the check against the memory lets it pass and
	// something else has to hold the request back.
	uint64_t claimed = RAM * 3 / 4;
	// The size goes in as eight bytes, lowest first: 48 MiB is 0x3000000 and becomes 0, 0, 0, 3
	// and four more zeros.
	for (int i = 0; i < 8; i++)
		header += char(claimed >> (8 * i) & 0xff);
	std::string path = dir.write("claims.lzma", header + std::string(64, '\x11'));
	largest_alloc = 0;
	// Which error it is stays open, since the bytes behind the header are only filler; the prefix
	// checked next shows that the decompression reported it.
	EXPECT_NE(run({"linux", path}), 0);
	EXPECT_EQ(bootsim::last_error_message().rfind("cannot decompress '" + path + "': ", 0), 0u)
		<< bootsim::last_error_message();
	// A buffer of the claimed size would be twelve times this bound.
	EXPECT_LT(largest_alloc, 4u << 20);
	kernel_test::expect_no_kernel_recorded();
}

/* An initrd is handed over as its file holds it, compressed or not. */
TEST_F(unpack, initrd_files_keep_their_compressed_bytes)
{
	std::string kernel = dir.write("Image", kernel_bytes(8192));
	// Used only as bytes that compress well; the test compares them and needs no real archive.
	std::string cpio = kernel_bytes(200000, 5);
	for (packing how : {packing::gzip, packing::zstd, packing::xz}) {
		std::string bytes = fixture::compress(how, cpio);
		std::string path = dir.write("initrd.img", bytes);
		ASSERT_EQ(run({"linux", kernel}), 0) << bootsim::last_error_message();
		ASSERT_EQ(run({"initrd", path}), 0) << bootsim::last_error_message();
		ASSERT_EQ(run({"boot"}), 0) << bootsim::last_error_message();
		// The comparison is with the compressed bytes, so an initrd unpacked on the way would fail
		// it.
		EXPECT_TRUE(test_support::initrd_bytes(bootsim::last_kernel()) == bytes)
			<< "initrd " << int(how) << " was changed";
		// The boot has used up this machine, so the next format gets a new one.
		restart();
	}
}

/* Short reads and failed seeks of the host reach a compressed kernel as
 * they reach an Image. */
TEST_F(unpack, a_short_read_of_the_image_is_the_module_s_to_report)
{
	std::string image = kernel_bytes(1 << 20);
	std::string path = dir.write("Image.zst", packed(packing::zstd, image));
	// Makes the second file_read of the host fall short.
	ASSERT_TRUE(test_support::add_fault("file_read:2"));
	EXPECT_NE(run({"linux", path}), 0);
	// The wording is the loader's own for a file that ends early, without the "cannot decompress"
	// prefix, so a compressed kernel reports a short read just as a plain Image does.
	EXPECT_EQ(bootsim::last_error_message(), "premature end of file " + path);
	EXPECT_EQ(bootsim::live().files, 0u);
	kernel_test::expect_no_kernel_recorded();
}

}
