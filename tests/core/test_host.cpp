// SPDX-License-Identifier: MIT
#include "tests/core/test_host.h"

#include <cstdlib>

namespace core_test {

host_state &host()
{
	static host_state state;
	return state;
}

void core::SetUp()
{
	// The reset comes before the state is replaced, so that a block given back here is still found
	// in live.
	core_reset();
	host() = host_state{};
}

void core::TearDown()
{
	// Injected failures end before the reset, and live is checked only after it, when whatever
	// remains is a leak.
	host().alloc_fail_from = 0;
	core_reset();
	EXPECT_TRUE(host().live.empty()) << host().live.size() << " core blocks not given back";
	EXPECT_EQ(host().bad_frees, 0u);
}

int core::line(const std::string &text, const char *where)
{
	return core_run_line(text.data(), text.size(), where);
}

}

using core_test::host;

void port_output(core_stream stream, const char *text, size_t length)
{
	std::string s(text, length);
	if (stream == CORE_OUT)
		host().out += s;
	else if (stream == CORE_ERR)
		host().err += s;
	else
		host().debug.push_back(s);
}

void *port_alloc(size_t size)
{
	// Requests count from 1, failed ones included: with alloc_fail_from at 3, the third and every
	// later one fail until it is 0 again.
	uint64_t n = ++host().allocs;
	if (host().alloc_fail_from && n >= host().alloc_fail_from)
		return nullptr;
	// malloc(0) may return null, which would look like a failed allocation.
	void *block = malloc(size ? size : 1);
	host().live.insert(block);
	return block;
}

void port_free(void *block)
{
	if (!block)
		return;
	// An unknown or already freed block is counted, not passed to free, so TearDown can report it.
	if (!host().live.erase(block)) {
		host().bad_frees++;
		return;
	}
	free(block);
}

const char *port_fault(const char *op)
{
	// Calls count from 1 for each op: a fail entry of 2 hits the second call alone.
	uint64_t n = ++host().calls[op];
	auto it = host().fail.find(op);
	return it != host().fail.end() && it->second == n ? "" : nullptr;
}

void port_misuse(const char *text)
{
	host().misuse.push_back(text);
}

int port_boot_run(boot_hook_fn hook)
{
	host().boots++;
	return hook();
}

uint64_t port_ticks(uint64_t *frequency)
{
	*frequency = host().frequency;
	uint64_t now = host().ticks;
	host().ticks += host().tick_step;
	return now;
}
