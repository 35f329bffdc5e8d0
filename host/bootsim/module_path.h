// SPDX-License-Identifier: MIT
/* Which file bootsim loads as the module. */
#ifndef HOST_BOOTSIM_MODULE_PATH_H
#define HOST_BOOTSIM_MODULE_PATH_H

#include <string>

namespace bootsim {

/* GIVEN is --module's FILE, empty without it. A FILE without a slash is in
 * the current directory, never one of the system's libraries. Without one,
 * the program at the build tree's path loads the module built beside it,
 * and any other copy (the installed one) the module installed relative to
 * its own directory. false with a message when bootsim cannot tell where it is. */
bool module_file(const std::string &given, std::string *file, std::string *error);

}

#endif
