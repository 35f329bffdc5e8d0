// SPDX-License-Identifier: MIT
/* The bootsim program's command line. */
#ifndef HOST_BOOTSIM_OPTIONS_H
#define HOST_BOOTSIM_OPTIONS_H

#include <string>
#include <vector>

#include "host/bootsim/bootsim.h"

namespace bootsim {

struct options {
	machine_config machine;
	std::string module_path;
	std::vector<std::string> faults;
	std::vector<std::string> lines;		/* from -c, in order */
	std::string script;			/* empty: none; "-": standard input */
	std::string volume;			/* --volume: boot its entries; empty: none */
	bool help = false;			/* --help: show HELP, run nothing */
	bool version = false;			/* --version */
};

/* false with a message for a usage error; parsing stops at --help and
 * --version */
bool parse_options(int argc, char **argv, options *out, std::string *error);
/* A number of bytes with an optional K, M or G suffix, or why not. */
enum size_refusal { SIZE_OK, SIZE_NO_NUMBER, SIZE_UNKNOWN_SUFFIX, SIZE_BEYOND_64_BITS };
size_refusal parse_size(const std::string &text, uint64_t *size);
bool parse_status(const std::string &text, uint64_t *status);
extern const char USAGE[];
extern const char HELP[];		/* USAGE, then one line per option */

}

#endif
