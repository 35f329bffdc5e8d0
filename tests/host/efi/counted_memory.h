// SPDX-License-Identifier: MIT
/*
 * port_alloc and port_free for the firmware host's parts built for Linux
 * (counted_memory.cpp): blocks from malloc, each held in live until it is
 * given back, so that a test sees what a failure path leaves behind. From
 * the alloc_fail_from-th allocation on (counted in allocs; 0: never),
 * port_alloc fails, and a size no pool could hold fails always.
 */
#ifndef TESTS_HOST_EFI_COUNTED_MEMORY_H
#define TESTS_HOST_EFI_COUNTED_MEMORY_H

#include <cstdint>
#include <set>

namespace counted_memory {

extern std::set<void *> live;
extern uint64_t allocs, alloc_fail_from;

}

#endif
