/* Where the module is: given, built beside bootsim, or installed with it. */
#include "host/bootsim/module_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bootsim {

namespace {

constexpr char SELF[] = "/proc/self/exe";

/* The build tree's program, not a copy of it: a copy made by an install is
 * another file, even while the build tree is still there. */
bool running_built_program()
{
	struct stat self, built;
	return stat(SELF, &self) == 0 && stat(BOOTSIM_BUILT_PROGRAM, &built) == 0 &&
	       self.st_dev == built.st_dev && self.st_ino == built.st_ino;
}

bool own_directory(std::string *dir, std::string *error)
{
	char path[4096];
	ssize_t n = readlink(SELF, path, sizeof path);
	if (n < 0 || size_t(n) == sizeof path) {
		*error = std::string("cannot find the installed module: ") + SELF + ": " +
			 strerror(n < 0 ? errno : ENAMETOOLONG) + " (give --module FILE)";
		return false;
	}
	dir->assign(path, size_t(n));
	dir->erase(dir->rfind('/') + 1);
	return true;
}

}

bool module_file(const std::string &given, std::string *file, std::string *error)
{
	if (!given.empty()) {
		*file = given.find('/') == std::string::npos ? "./" + given : given;
		return true;
	}
	if (running_built_program()) {
		*file = BOOTSIM_BUILT_MODULE;
		return true;
	}
	std::string dir;
	if (!own_directory(&dir, error))
		return false;
	*file = dir + BOOTSIM_INSTALLED_MODULE;
	return true;
}

}
