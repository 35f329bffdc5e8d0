// SPDX-License-Identifier: MIT
#include "benchmarks/support/initrd.h"

#include "benchmarks/support/files.h"

namespace bench {

// Writes the eight input files and, alongside, adds up the size of the image expected from them,
// padding to 4 bytes before each part and before the trailer.
uint64_t round4(uint64_t n)
{
	return (n + 3) & ~uint64_t(3);
}

uint64_t newc_entry_length(const std::string &name)
{
	return round4(110 + name.size() + 1);
}

initrd_parts eight_part_initrd(const std::string &prefix, uint64_t size)
{
	initrd_parts p{ {}, {}, 0 };
	uint64_t part = size / 8;

	for (unsigned i = 0; i < 8; i++) {
		std::string path = write_file(prefix + std::to_string(i), part, i + 1);
		p.files.push_back(path);
		p.image = round4(p.image);
		if (i < 4) {
			p.arguments.push_back(path);
		} else {
			std::string name = "boot/part" + std::to_string(i);
			p.arguments.push_back("newc:" + name + ":" + path);
			// The boot directory entry counts once, before the first wrapped file: 116 bytes, then
			// 124 for boot/part4.
			p.image += (i == 4 ? newc_entry_length("boot") : 0) + newc_entry_length(name);
		}
		p.image += part;
	}
	p.image = round4(p.image) + NEWC_TRAILER_LENGTH;
	return p;
}

}
