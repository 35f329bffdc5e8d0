// SPDX-License-Identifier: MIT
/* Where the module is: given, built beside bootsim, or installed with it. */
#include "host/bootsim/module_path.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bootsim {

namespace {

constexpr char SELF[] = "/proc/self/exe";

bool own_path(std::string *path, std::string *error)
{
	char link[4096];
	ssize_t n = readlink(SELF, link, sizeof link);
	if (n < 0 || size_t(n) == sizeof link) {
		*error = std::string("cannot find the installed module: ") + SELF + ": " +
			 strerror(n < 0 ? errno : ENAMETOOLONG) + " (give --module FILE)";
		return false;
	}
	path->assign(link, size_t(n));
	return true;
}

}

/* The build tree's program is known by its path alone: whatever stands at
 * the build tree's paths once a copy is installed (a link to the copy, a
 * module of someone else's) never sways that copy. */
bool module_file(const std::string &given, std::string *file, std::string *error)
{
	if (!given.empty()) {
		*file = given.find('/') == std::string::npos ? "./" + given : given;
		return true;
	}
	std::string self;
	if (!own_path(&self, error))
		return false;
	if (self == BOOTSIM_BUILT_PROGRAM)
		*file = BOOTSIM_BUILT_MODULE;
	else
		*file = self.substr(0, self.rfind('/') + 1) + BOOTSIM_INSTALLED_MODULE;
	return true;
}

}
