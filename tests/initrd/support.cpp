/*
 * Plans an initrd from argument words, takes pages for the measured size and writes the image into
 * them for tests to examine. A test calls build, then can check with untouched_from that nothing
 * was written past the image. Teardown gives back the plan and the pages before it stops the
 * machine they came from.
 */
#include "tests/initrd/support.h"

#include <cstdio>

namespace initrd_test {

void image_machine::TearDown()
{
	initrd_release(&record);
	if (target)
		pages_free(target, pages);
	target = 0;
	stop();
}

int image_machine::build(const std::vector<std::string> &words)
{
	args = std::make_unique<arg_vector>(words);
	record = initrd_plan_record{};
	int err = initrd_plan(args->argc(), args->argv(), &record);
	if (err)
		return err;
	if (target)
		pages_free(target, pages);
	// A size of 4097 rounds up to 2 pages, and the spare makes 3.
	pages = (initrd_get_size(&record) + 4095) / 4096 + 1;
	target = pages_alloc_any(pages);
	if (!target)
		return -1;
	return initrd_assemble(&record, args->argv(), (void *)target);
}

::testing::AssertionResult image_machine::untouched_from(uint64_t offset) const
{
	const unsigned char *p = (const unsigned char *)target;
	for (uint64_t i = offset; i < pages * 4096; i++)
		if (p[i] != FILL)
			return ::testing::AssertionFailure() << "byte " << i << " was written";
	return ::testing::AssertionSuccess();
}

std::string newc_header(const std::string &name, uint32_t mode, uint32_t file_size)
{
	char fields[111];
	// Six characters of magic and 13 fields of 8 digits make 110.
	snprintf(fields, sizeof(fields), "070701%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x",
		 0u, mode, 0u, 0u, 1u, 0u, file_size, 0u, 0u, 0u, 0u, (unsigned)name.size() + 1, 0u);
	std::string entry = std::string(fields, 110) + name + '\0';
	// Header and name together are padded to four bytes: "abc" with its NUL gives 114, padded to
	// 116.
	entry.resize((entry.size() + 3) & ~size_t(3), '\0');
	return entry;
}

}
