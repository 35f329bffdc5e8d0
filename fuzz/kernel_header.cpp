// SPDX-License-Identifier: MIT
/*
 * The kernel header check and "linux" on random first pages, with and
 * without an earlier kernel loaded: a refusal is the documented one for the
 * bytes it refuses and leaves the earlier kernel installed; an accepted image
 * has both signatures and is loaded byte for byte.
 */
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/machine.h"
#include "loader/arm64/linux/loader.h"
#include "tools/kernel_image.h"

namespace {

const std::string BAD_MAGIC = "invalid magic number";
const std::string NO_STUB =
	"plain image kernel not supported - rebuild with CONFIG_(U)EFI_STUB enabled";
constexpr uint64_t EARLIER_SIZE = 8192;

// The size test comes first because std::string::compare throws when its start, 0x38, is past the
// end. The four bytes at 0x38 to 0x3b end inside the 64 bytes asked for.
bool has_magic(const std::string &page)
{
	return page.size() >= 64 && page.compare(0x38, 4, "ARM\x64") == 0;
}

bool has_mz(const std::string &page)
{
	return page.size() >= 2 && page.compare(0, 2, "MZ") == 0;
}

/* The refusal the bytes call for: code and message, or 0 for none. */
int expected_refusal(const std::string &page, const std::string &file, std::string *message)
{
	if (page.size() < 64) {
		*message = "premature end of file " + file;
		return ERR_BAD_IMAGE;
	}
	if (!has_magic(page)) {
		*message = BAD_MAGIC;
		return ERR_BAD_IMAGE;
	}
	if (!has_mz(page)) {
		*message = NO_STUB;
		return ERR_NOT_SUPPORTED;
	}
	return 0;
}

// Calls the check directly, without a file or a command. It is handed exactly 64 bytes, so a
// shorter page is filled up with zeros and the refusal for a short file cannot arise here: a
// 10-byte page has zeros at 0x38 and is expected to fail on its magic.
void check_header(const std::string &page)
{
	uint8_t header[64] = {};
	memcpy(header, page.data(), page.size() < 64 ? page.size() : 64);
	std::string padded((const char *)header, 64);
	std::string message;
	int want = expected_refusal(padded, "", &message);

	// Cleared first, so that an accepted header must leave it at 0 and a refused one must set it
	// itself. It is cleared again at the end so that the commands run later do not start with this
	// error.
	current_error = 0;
	int r = kernel_header_check(header);
	CHECK(r == want, "kernel_header_check gave %d, expected %d", r, want);
	CHECK(current_error == want, "current_error %d after the check", current_error);
	if (want)
		CHECK(bootsim::last_error_message() == message, "refused with \"%s\"",
		      bootsim::last_error_message().c_str());
	current_error = 0;
}

/* A page that begins as a compressed kernel or a zboot container is opened
 * as what it holds (fuzz/unpack.cpp's matter): its first byte is changed. */
void not_compressed(std::string *page)
{
	static const char *const MAGICS[] = {"\x1f\x8b", "\x28\xb5\x2f\xfd", "\xfd\x37\x7a\x58\x5a",
					     "\x04\x22\x4d\x18", "\x02\x21\x4c\x18", "\x5d", "\x89LZO"};
	// None of these magics begins with 'M' or 'X', so a page with MZ keeps it, and a page changed
	// once matches no later magic in the list. A page shorter than a magic compares unequal.
	for (const char *magic : MAGICS)
		if (page->compare(0, strlen(magic), magic) == 0)
			(*page)[0] = 'X';
	// Byte 4 belongs to neither signature, so this change does not alter which refusal is
	// expected.
	if (page->size() >= 8 && page->compare(4, 4, "zimg") == 0)
		(*page)[4] = 'Z';
}

const std::string &earlier_kernel()
{
	static std::string path;
	// Written once for each process and reused by later inputs; an empty path means it has not
	// been made yet.
	if (path.empty()) {
		std::string error;
		auto bytes = fixture::kernel_image(fixture::image_kind::stub, EARLIER_SIZE, &error);
		CHECK(error.empty(), "fixture kernel: %s", error.c_str());
		fuzz_machine::write_file("earlier", std::string(bytes.begin(), bytes.end()));
		path = fuzz_machine::scratch() + "/earlier";
	}
	return path;
}

// Addresses on the simulated machine can be read directly as pointers. The result is a copy, so it
// can serve as a snapshot to compare with later.
std::string pages_bytes(uint64_t address, uint64_t size)
{
	return std::string(reinterpret_cast<const char *>(address), size);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider in(data, size);
	bool earlier = in.ConsumeBool();
	std::vector<std::string> words = {"linux", fuzz_machine::scratch() + "/kernel"};
	for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; n--) {
		std::string arg = in.ConsumeRandomLengthString(24);
		// Cuts the argument at its first NUL, as a C string would end: "ab\0cd" becomes "ab".
		// Empty arguments remain possible.
		words.push_back(arg.substr(0, strlen(arg.c_str())));
	}
	// Takes all the bytes that are left, so every other choice has to be drawn from the input
	// before it.
	std::string page = in.ConsumeRemainingBytesAsString();
	not_compressed(&page);

	bootsim::machine_config config;
	config.ram_size = 64ULL << 20;
	fuzz_machine::session machine(config);
	check_header(page);

	std::string before;
	uint64_t earlier_pages = 0;
	if (earlier) {
		CHECK(bootsim::run_command({"linux", earlier_kernel(), "earlier=1"}, false) == 0,
		      "the fixture kernel is refused: %s", bootsim::last_error_message().c_str());
		// Address and contents are noted before the second command, to show afterwards whether a
		// refusal moved or changed them.
		earlier_pages = loader_state.kernel_pages;
		before = pages_bytes(earlier_pages, EARLIER_SIZE);
	}

	fuzz_machine::write_file("kernel", page);
	int r = bootsim::run_command(words, false);
	std::string message;
	// Here the page is not padded: one under 64 bytes must be refused as a premature end of file,
	// with the path from words[1] in the message.
	int want = expected_refusal(page, words[1], &message);
	CHECK(r == want, "linux gave %d (%s), expected %d", r, bootsim::last_error_message().c_str(),
	      want);
	if (want) {
		CHECK(bootsim::last_error_message() == message, "refused with \"%s\", expected \"%s\"",
		      bootsim::last_error_message().c_str(), message.c_str());
		// Expected even with an earlier kernel: the flag is clear after a refusal while that
		// kernel's hooks, pages and size remain.
		CHECK(loader_state.kernel_loaded == 0, "a refused kernel is marked loaded");
		/* Refused before the hooks were dropped: the earlier kernel stays. */
		CHECK(bootsim::hooks_installed() == earlier, "hooks installed: %d",
		      bootsim::hooks_installed());
		if (earlier) {
			CHECK(loader_state.kernel_pages == earlier_pages &&
				      loader_state.kernel_size == EARLIER_SIZE &&
				      pages_bytes(earlier_pages, EARLIER_SIZE) == before,
			      "the earlier kernel was touched by a refused one");
			CHECK(bootsim::live().holds == 1, "%lld holds with the earlier kernel",
			      (long long)bootsim::live().holds);
		}
	} else {
		CHECK(has_mz(page) && has_magic(page), "an image without both signatures was accepted");
		CHECK(loader_state.kernel_loaded == 1 && loader_state.kernel_size == page.size(),
		      "accepted, but recorded %llu bytes of %zu",
		      (unsigned long long)loader_state.kernel_size, page.size());
		CHECK(pages_bytes(loader_state.kernel_pages, page.size()) == page,
		      "the kernel pages do not hold the file");
		// The strict comparison asks for at least one spare byte after the NUL: a text of 20
		// characters needs a buffer of 22 or more.
		CHECK(strncmp(loader_state.cmdline_buffer, "BOOT_IMAGE=", 11) == 0 &&
			      strlen(loader_state.cmdline_buffer) + 1 < loader_state.cmdline_buffer_size,
		      "command line %s", shown(loader_state.cmdline_buffer).c_str());
		// The count is one with or without an earlier kernel, so replacing that kernel must not
		// leave its hold behind.
		CHECK(bootsim::live().holds == 1, "%lld holds after a successful linux",
		      (long long)bootsim::live().holds);
	}
	// Has to run while the session still exists, since its destructor stops the machine and resets
	// loader_state, and a leak could no longer be seen.
	fuzz_machine::check_nothing_left();
	return 0;
}
