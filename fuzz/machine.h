// SPDX-License-Identifier: MIT
/* What the fuzz targets on the simulated machine share: a scratch directory
 * for the files they write, and a fresh machine with the module linked in
 * for each input, so that an input's outcome never depends on the ones
 * before it. */
#ifndef FUZZ_MACHINE_H
#define FUZZ_MACHINE_H

#include <string>

#include "host/bootsim/bootsim.h"

namespace fuzz_machine {

/* This process's scratch directory, made on first use. */
const std::string &scratch();
/* Writes path (relative to the scratch directory) with these bytes. */
void write_file(const std::string &path, const std::string &bytes);

/* A started machine with the module attached, for the length of one input;
 * stopping it forgets loader_state too. */
struct session {
	explicit session(const bootsim::machine_config &config);
	~session();
	session(const session &) = delete;
	session &operator=(const session &) = delete;
};

/* The hooks dropped; then nothing may be left live on the machine. */
void check_nothing_left();

}

#endif
