// SPDX-License-Identifier: MIT
/* The initrd workloads the benchmarks share, with the size of the image the
 * module makes of them, counted from the newc format. */
#ifndef BENCHMARKS_SUPPORT_INITRD_H
#define BENCHMARKS_SUPPORT_INITRD_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

uint64_t round4(uint64_t n);
/* A newc header and its name, padded to 4 bytes. */
uint64_t newc_entry_length(const std::string &name);
/* What the trailer entry adds after a run, padded. */
constexpr uint64_t NEWC_TRAILER_LENGTH = 124;

struct initrd_parts {
	std::vector<std::string> arguments;	/* the "initrd" command's */
	std::vector<std::string> files;		/* what it reads, in order */
	uint64_t image;				/* the image it makes */
};

/* size bytes in eight files of equal size named prefix0 to prefix7: four
 * plain, then four wrapped as newc under boot/. */
initrd_parts eight_part_initrd(const std::string &prefix, uint64_t size);

}

#endif
