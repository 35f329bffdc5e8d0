// SPDX-License-Identifier: MIT
/* The firmware host's word-wise copies and fills against the C library's,
 * at every alignment and length around the word and block sizes, and
 * overlapping both ways. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/efi/mem_copy.h"

namespace {

// Runs each routine and its C library counterpart on equal buffers and compares all 512 bytes, so
// a stray write outside the range fails as well as a wrong byte inside it. The largest offset plus
// length is 79 + 300 = 379, which stays within the area.
constexpr size_t AREA = 512;

// The i / 7 term keeps the pattern from repeating every 256 bytes, as i * 37 alone would.
std::vector<unsigned char> pattern()
{
	std::vector<unsigned char> v(AREA);
	for (size_t i = 0; i < AREA; i++)
		v[i] = static_cast<unsigned char>(i * 37 + i / 7 + 1);
	return v;
}

TEST(mem_copy, copies_as_memcpy_at_every_alignment_and_length)
{
	const auto source = pattern();
	for (size_t from = 0; from < 16; from++)
		for (size_t to = 0; to < 16; to++)
			for (size_t n = 0; n <= 200; n++) {
				std::vector<unsigned char> got(AREA, 0xee), want(AREA, 0xee);
				mem_copy_up(got.data() + to, source.data() + from, n);
				memcpy(want.data() + to, source.data() + from, n);
				ASSERT_EQ(got, want) << "from +" << from << " to +" << to << ", " << n << " bytes";
			}
}

TEST(mem_copy, moves_as_memmove_when_the_ranges_overlap)
{
	// Offsets on both sides of each other make the destination start before, at and after the
	// source.
	for (size_t from = 0; from < 80; from++)
		for (size_t to = 0; to < 80; to++)
			for (size_t n : {0, 1, 7, 8, 9, 31, 32, 33, 64, 100, 300}) {
				auto got = pattern(), want = pattern();
				mem_move(got.data() + to, got.data() + from, n);
				memmove(want.data() + to, want.data() + from, n);
				ASSERT_EQ(got, want) << "from +" << from << " to +" << to << ", " << n << " bytes";
			}
}

TEST(mem_copy, fills_as_memset)
{
	for (size_t at = 0; at < 16; at++)
		for (size_t n = 0; n <= 100; n++)
			for (int c : {0, 0x5a, 0xff, 0x1234}) {
				auto got = pattern(), want = pattern();
				mem_fill(got.data() + at, c, n);
				memset(want.data() + at, c, n);
				ASSERT_EQ(got, want) << "at +" << at << ", " << n << " bytes of " << c;
			}
}

}
