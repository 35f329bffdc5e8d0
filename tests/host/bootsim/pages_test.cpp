// SPDX-License-Identifier: MIT
/* Firmware page allocation and its accounting. */
#include <cstring>

#include "tests/host/bootsim/fixture.h"

namespace {

constexpr uint64_t PAGE = HOST_PAGE_SIZE;

// Gives the tests the bounds of simulated RAM. top() is exclusive: the last usable page starts at
// top() - PAGE.
class pages : public machine_test {
protected:
	uint64_t base() { return bootsim::ram_base(); }
	uint64_t top() { return bootsim::ram_base() + bootsim::ram_size(); }
};

TEST_F(pages, any_takes_pages_from_the_top_downwards)
{
	uint64_t first = pages_alloc_any(3);
	uint64_t second = pages_alloc_any(1);
	// The address returned is the lowest of the block, so 3 pages at the very top start 3 pages
	// below it, and the next page lands directly underneath.
	EXPECT_EQ(first, top() - 3 * PAGE);
	EXPECT_EQ(second, first - PAGE);
	EXPECT_EQ(bootsim::live().pages, 4u);
	pages_free(first, 3);
	pages_free(second, 1);
	EXPECT_EQ(bootsim::live().pages, 0u);
	EXPECT_TRUE(bootsim::leftovers().empty());
}

// One request to pages_alloc_below and its outcome. Both addresses are offsets from the RAM base,
// because the table is written before a machine runs and gives it one.
struct below_case {
	const char *what;
	uint64_t max_offset;	/* max address - RAM base */
	uint64_t pages;
	int64_t expect_offset;	/* -1: refused */
};

// GoogleTest finds this by argument type and shows the case's name instead of the raw bytes of the
// struct.
void PrintTo(const below_case &c, std::ostream *os)
{
	*os << c.what;
}

class below : public pages, public ::testing::WithParamInterface<below_case> {};

/* The pages lie wholly at or below the limit, as high as they fit. */
TEST_P(below, honours_the_max_address)
{
	const below_case &c = GetParam();
	uint64_t got = pages_alloc_below(base() + c.max_offset, c.pages, AllocateMaxAddress, EfiLoaderData);
	if (c.expect_offset < 0) {
		// A refusal is address 0 with current_error set, so 0 can never be a valid result.
		EXPECT_EQ(got, 0u);
		EXPECT_EQ(current_error, ERR_OUT_OF_MEMORY);
		return;
	}
	ASSERT_NE(got, 0u);
	EXPECT_EQ(got - base(), uint64_t(c.expect_offset));
	// The limit is inclusive, hence the address of the block's last byte is compared and not the
	// address after it.
	EXPECT_LE(got + c.pages * PAGE - 1, base() + c.max_offset);
	pages_free(got, c.pages);
}

// A limit of 5 * PAGE - 1 still covers page 4 whole, so two pages start at 3 * PAGE. A limit of 5
// * PAGE adds a single byte of page 5 and changes nothing. With 2 * PAGE - 2 the last byte of page
// 1 is out of reach, so only one page fits and two are refused. A limit of 32 GiB lies beyond the
// 64 MiB of RAM, and the last page of RAM is taken.
INSTANTIATE_TEST_SUITE_P(cases, below, ::testing::Values(
	below_case{"last_byte_of_a_page", 5 * PAGE - 1, 2, 3 * PAGE},
	below_case{"first_byte_of_a_page", 5 * PAGE, 2, 3 * PAGE},
	below_case{"inside_a_page", 5 * PAGE + 100, 1, 4 * PAGE},
	below_case{"exactly_enough", 2 * PAGE - 1, 2, 0},
	below_case{"one_page_short", 2 * PAGE - 2, 2, -1},
	below_case{"limit_above_ram", 32ULL << 30, 1, (64 << 20) - PAGE}),
	[](const auto &info) { return std::string(info.param.what); });

TEST_F(pages, below_takes_the_highest_free_range_under_the_limit)
{
	// Pages 0 to 15 lie under this limit. The first 4 take pages 12 to 15, the next 4 pages 8 to
	// 11.
	uint64_t limit = base() + 16 * PAGE - 1;
	uint64_t high = pages_alloc_below(limit, 4, AllocateMaxAddress, EfiLoaderData);
	uint64_t low = pages_alloc_below(limit, 4, AllocateMaxAddress, EfiLoaderData);
	EXPECT_EQ(high, base() + 12 * PAGE);
	EXPECT_EQ(low, base() + 8 * PAGE);
	pages_free(high, 4);
	/* The hole above is free again and is the highest fit. */
	uint64_t again = pages_alloc_below(limit, 2, AllocateMaxAddress, EfiLoaderData);
	// The request takes the upper end of the 4-page hole, 16 - 2 = 14, and not its start at 12.
	EXPECT_EQ(again, base() + 14 * PAGE);
	pages_free(again, 2);
	pages_free(low, 4);
	EXPECT_TRUE(bootsim::leftovers().empty());
}

TEST_F(pages, exhausted_ram_fails_with_out_of_memory)
{
	// One request can take all of RAM, which also shows that a fresh machine holds no pages of its
	// own.
	uint64_t all = pages_alloc_any(bootsim::ram_size() / PAGE);
	ASSERT_EQ(all, base());
	EXPECT_EQ(pages_alloc_any(1), 0u);
	EXPECT_EQ(current_error, ERR_OUT_OF_MEMORY);
	// Cleared so that the check below cannot pass on the error left by the first failure.
	current_error = 0;
	EXPECT_EQ(pages_alloc_any(bootsim::ram_size() / PAGE + 1), 0u);
	EXPECT_EQ(current_error, ERR_OUT_OF_MEMORY);
	pages_free(all, bootsim::ram_size() / PAGE);
}

// Describes a wrong free by what is added to the right one: bytes to the address, pages to the
// count of 3.
struct bad_free {
	const char *what;
	int64_t address_delta;
	int64_t pages_delta;
};

void PrintTo(const bad_free &c, std::ostream *os)
{
	*os << c.what;
}

class mismatched_free : public pages, public ::testing::WithParamInterface<bad_free> {};

/* A free that does not match an allocation exactly is refused and reported;
 * the allocation stays live and can still be freed properly. */
TEST_P(mismatched_free, is_a_host_error_and_frees_nothing)
{
	const bad_free &c = GetParam();
	uint64_t at = pages_alloc_any(3);
	ASSERT_NE(at, 0u);
	// A negative delta wraps in unsigned arithmetic to the intended value, so 3 + -3 is 0 pages.
	// Even address + PAGE with 2 pages, which lies wholly inside the allocation, is refused: part
	// of an allocation cannot be given back.
	pages_free(at + c.address_delta, 3 + c.pages_delta);
	EXPECT_EQ(bootsim::live().host_errors, 1u);
	EXPECT_EQ(bootsim::live().pages, 3u);
	EXPECT_TRUE(has_line(bootsim::leftovers(), "leftover: host error: pages_free("));
	pages_free(at, 3);
	EXPECT_EQ(bootsim::live().pages, 0u);
}

// The cast comes before the minus sign because PAGE is unsigned. Negating it directly would give a
// huge value that does not fit the int64_t field.
INSTANTIATE_TEST_SUITE_P(cases, mismatched_free, ::testing::Values(
	bad_free{"one_page_too_few", 0, -1},
	bad_free{"one_page_too_many", 0, 1},
	bad_free{"zero_pages", 0, -3},
	bad_free{"address_inside", int64_t(PAGE), 0},
	bad_free{"address_inside_with_the_rest", int64_t(PAGE), -1},
	bad_free{"address_below", -int64_t(PAGE), 0}),
	[](const auto &info) { return std::string(info.param.what); });

TEST_F(pages, a_second_free_is_a_host_error)
{
	uint64_t at = pages_alloc_any(2);
	pages_free(at, 2);
	pages_free(at, 2);
	EXPECT_EQ(bootsim::live().host_errors, 1u);
}

TEST_F(pages, leftover_pages_are_listed_with_count_and_address)
{
	uint64_t at = pages_alloc_any(2);
	char expect[64];
	snprintf(expect, sizeof(expect), "leftover: 2 pages at 0x%llx", (unsigned long long)at);
	// The whole list is compared: an allocation is one entry, however many pages it has.
	EXPECT_EQ(bootsim::leftovers(), std::vector<std::string>{expect});
}

/* A request for 0 pages gets an address and no pages; only pages_free of 0
 * pages at that address gives it back, and a forgotten one is a leftover. */
TEST_F(pages, zero_pages_give_an_address_that_only_a_zero_free_matches)
{
	// The limit is 32 GiB - 1 above the base, far beyond RAM, so it does not restrict the request.
	// The address must still be nonzero, as 0 means failure.
	uint64_t at = pages_alloc_below(base() + 0x7ffffffffULL, 0, AllocateMaxAddress, EfiLoaderData);
	ASSERT_NE(at, 0u);
	EXPECT_EQ(bootsim::live().pages, 0u);
	EXPECT_TRUE(has_line(bootsim::leftovers(), "leftover: 0 pages at"));
	pages_free(at, 1);
	EXPECT_EQ(bootsim::live().host_errors, 1u);
	pages_free(at, 0);
	EXPECT_EQ(bootsim::live().host_errors, 1u);
	// The zero free above already gave the address back, so the same call now matches nothing and
	// is the second error.
	pages_free(at, 0);
	EXPECT_EQ(bootsim::live().host_errors, 2u);
}

TEST_F(pages, zero_pages_beside_a_real_allocation_keep_both_apart)
{
	uint64_t empty = pages_alloc_any(0);
	uint64_t real = pages_alloc_any(1);
	ASSERT_EQ(empty, real); /* where the next page goes */
	// Both allocations share one address, so the page count alone tells which of them a free
	// means.
	pages_free(real, 1);
	pages_free(empty, 0);
	EXPECT_TRUE(bootsim::leftovers().empty());
}

TEST_F(pages, page_fill_fills_every_page_handed_out)
{
	// Set before the restart, because the running machine was started without it.
	config.page_fill = 0xa5;
	start();
	uint64_t at = pages_alloc_any(2);
	const auto *bytes = reinterpret_cast<const uint8_t *>(at);
	for (uint64_t i = 0; i < 2 * PAGE; i++)
		ASSERT_EQ(bytes[i], 0xa5) << i;
	pages_free(at, 2);
}

using pages_death = pages;

/* Pages that are not handed out are not mapped for access: a write past the
 * end of an allocation stops the machine at once. */
TEST_F(pages_death, writing_past_the_allocation_faults)
{
	// In this style the child process runs the test again from its beginning, so it has its own
	// machine and allocations when it reaches the fatal write.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	uint64_t at = pages_alloc_any(1);
	// The first page must be the topmost one. The page taken and freed next then borders on it
	// from below.
	ASSERT_EQ(at + PAGE, top());
	uint64_t below = pages_alloc_any(1);
	pages_free(below, 1);
	EXPECT_DEATH(memset(reinterpret_cast<void *>(below), 0, 1), "");
	// The neighbour's loss of access must not touch this page: all of it is still writable.
	memset(reinterpret_cast<void *>(at), 0, PAGE);
	pages_free(at, 1);
}

TEST_F(pages, ram_base_is_the_arena_start)
{
	uint64_t b = 0;
	EXPECT_EQ(ram_base_get(&b), 0);
	EXPECT_EQ(b, base());
	// A base of 0 would make a block at the start of RAM look like a failed allocation.
	EXPECT_NE(b, 0u);
}

}
