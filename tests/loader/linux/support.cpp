// SPDX-License-Identifier: MIT
#include "tests/loader/linux/support.h"

#include <pthread.h>

#include <cstdio>

namespace initrd_test {

// Builds an initrd image in pages of the test machine and supplies reference data to compare it
// with. A build plans from the argument vector, takes pages by the planned size and has the image
// written there; the record and the pages stay in the object for the checks until they are given
// back.
void image_machine::give_back()
{
	initrd_release(&record);
	if (target)
		pages_free(target, pages);
	target = 0;
}

int image_machine::build(const std::vector<std::string> &words)
{
	args = std::make_unique<arg_vector>(words);
	record = initrd_plan_record{};
	int err = initrd_plan(args->argc(), args->argv(), &record);
	if (err)
		return err;
	// A failed plan has returned by now with the previous pages still held, so give_back can free
	// them.
	if (target)
		pages_free(target, pages);
	pages = host_page_count(initrd_get_size(&record)) + 1;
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
	snprintf(fields, sizeof(fields), "070701%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x",
		 0u, mode, 0u, 0u, 1u, 0u, file_size, 0u, 0u, 0u, 0u, (unsigned)name.size() + 1, 0u);
	std::string entry = std::string(fields, 110) + name + '\0';
	// Pads header, name and NUL to a multiple of four: the name "ab" makes 110 + 3 = 113 bytes,
	// padded to 116.
	entry.resize((entry.size() + 3) & ~size_t(3), '\0');
	return entry;
}

bool run_on_stack(size_t stack_size, const std::function<void()> &fn)
{
	pthread_attr_t attr;
	pthread_t thread;
	auto body = [](void *arg) -> void * {
		(*static_cast<const std::function<void()> *>(arg))();
		return nullptr;
	};
	if (pthread_attr_init(&attr))
		return false;
	// Passing the address of fn is enough because the join below outlasts the thread's use of it.
	bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
		       pthread_create(&thread, &attr, body, const_cast<std::function<void()> *>(&fn)) == 0;
	pthread_attr_destroy(&attr);
	return started && pthread_join(thread, nullptr) == 0;
}

std::string deep_name(size_t depth)
{
	std::string name;
	name.reserve(2 * depth + 1);
	for (size_t i = 0; i < depth; i++)
		name += "a/";
	return name + "f";
}

uint64_t deep_directories_size(size_t depth)
{
	uint64_t total = 0;
	// The directory at level k is named by k letters and k - 1 slashes: depth 3 adds names of 1, 3
	// and 5 bytes.
	for (size_t k = 1; k <= depth; k++)
		total += newc_entry_size(2 * k - 1);
	return total;
}

}
