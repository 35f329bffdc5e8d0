// SPDX-License-Identifier: MIT
/*
 * Preloaded into a program under test: a monotonic clock on which every
 * reading comes 300 ms after the one before, so that what a program shows
 * only after seconds shows at once. Other clocks are left as they are.
 */
#include <dlfcn.h>
#include <time.h>

#include <cstdint>

extern "C" int clock_gettime(clockid_t clock, struct timespec *now)
{
	using real_fn = int (*)(clockid_t, struct timespec *);
	static real_fn real = reinterpret_cast<real_fn>(dlsym(RTLD_NEXT, "clock_gettime"));
	static uint64_t readings;
	int result = real(clock, now);
	if (result == 0 && clock == CLOCK_MONOTONIC) {
		uint64_t ahead = ++readings * 300000000ULL + uint64_t(now->tv_nsec);
		now->tv_sec += time_t(ahead / 1000000000ULL);
		now->tv_nsec = long(ahead % 1000000000ULL);
	}
	return result;
}
