/* mkimage: writes a fixture arm64 kernel Image (see kernel_image.h). */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/kernel_image.h"

static int usage(const char *why)
{
	if (why)
		std::fprintf(stderr, "mkimage: %s\n", why);
	std::fprintf(stderr, "usage: mkimage [-t stub|plain|bad-magic|short] FILE SIZE\n"
			     "  stub       arm64 Image with UEFI stub headers (default), SIZE >= %llu\n"
			     "  plain      the same without \"MZ\": a kernel built without the stub\n"
			     "  bad-magic  \"MZ\" but no arm64 Image magic at 0x38\n"
			     "  short      the first SIZE bytes of a stub image, SIZE < %llu\n",
		     (unsigned long long)fixture::min_image_size,
		     (unsigned long long)fixture::min_image_size);
	return 2;
}

int main(int argc, char **argv)
{
	fixture::image_kind kind = fixture::image_kind::stub;
	int i = 1;

	if (i < argc && std::strcmp(argv[i], "-t") == 0) {
		if (i + 1 >= argc || !fixture::parse_kind(argv[i + 1], &kind))
			return usage("unknown image kind");
		i += 2;
	}
	if (argc - i != 2)
		return usage(nullptr);

	char *end;
	errno = 0;
	unsigned long long size = std::strtoull(argv[i + 1], &end, 0);
	if (errno || *end || argv[i + 1][0] == '-' || end == argv[i + 1])
		return usage("SIZE must be a byte count");

	std::string error;
	if (!fixture::write_kernel_image(argv[i], kind, size, &error)) {
		std::fprintf(stderr, "mkimage: %s\n", error.c_str());
		return 1;
	}
	return 0;
}
