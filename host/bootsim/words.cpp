// SPDX-License-Identifier: MIT
/* Word splitting for C++ callers, by the host core's rules. */
#include "host/bootsim/sim.h"

namespace bootsim {

bool split_words(const std::string &line, std::vector<std::string> *words, std::string *error)
{
	words->clear();
	core_words split;
	const char *problem = nullptr;
	if (core_split_words(line.data(), line.size(), &split, &problem)) {
		*error = problem;
		return false;
	}
	words->assign(split.argv, split.argv + split.argc);
	core_words_free(&split);
	return true;
}

}
