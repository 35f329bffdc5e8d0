// SPDX-License-Identifier: MIT
/* linuxload-mkimage: writes a fixture arm64 kernel Image (see kernel_image.h). */
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "tools/compress.h"
#include "tools/kernel_image.h"

namespace {

// Command-line tool that writes either a generated kernel image or a compressed container around
// an existing one. main reads the options first, and --zboot then decides what the second operand
// means: an input path for write_zboot, or a byte count for parse_size and
// fixture::write_kernel_image. Failures pass through usage_error or failed, which print the reason
// and return the exit status, so main can return their result directly. Status 2 is kept for a
// malformed command line and 1 for a request that could not be carried out.
constexpr char PROGRAM[] = "linuxload-mkimage";

enum exit_status { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

void print_usage(FILE *to)
{
	std::fprintf(to, "usage: %s [-t stub|plain|bad-magic|short] [--] FILE SIZE\n"
			 "       %s --zboot gzip|zstd [--] FILE IMAGE\n"
			 "       %s --help | --version\n", PROGRAM, PROGRAM, PROGRAM);
}

void print_help()
{
	print_usage(stdout);
	std::printf("Writes a minimal arm64 kernel Image of SIZE bytes (decimal, 0x hex or 0 octal) to FILE.\n"
		    "  -t, --type KIND  what to write:\n"
		    "       stub        arm64 Image with UEFI stub headers (default), SIZE %llu to %llu\n"
		    "       plain       the same without \"MZ\": a kernel built without the stub\n"
		    "       bad-magic   \"MZ\" but no arm64 Image magic at 0x38\n"
		    "       short       the first SIZE bytes of a stub image, SIZE 1 to %llu\n"
		    "  -z, --zboot METHOD  instead, write to FILE an EFI zboot container holding the\n"
		    "                   Image file IMAGE compressed with METHOD (gzip -9 or zstd -19)\n"
		    "  -h, --help       show this help and exit\n"
		    "  --version        show the version and exit\n"
		    "Exit status: 0 written, 1 SIZE does not suit KIND, memory or FILE fails,\n"
		    "2 usage error. See linuxload-mkimage(1).\n",
		    (unsigned long long)fixture::min_image_size, (unsigned long long)UINT32_MAX,
		    (unsigned long long)fixture::min_image_size - 1);
}

int usage_error(const std::string &why)
{
	std::fprintf(stderr, "%s: %s\n", PROGRAM, why.c_str());
	print_usage(stderr);
	return EXIT_USAGE;
}

int failed(const std::string &why)
{
	std::fprintf(stderr, "%s: %s\n", PROGRAM, why.c_str());
	return EXIT_FAILED;
}

/* --help and --version must have reached standard output. */
int flushed()
{
	// The stream may carry an error from an earlier printf while this flush succeeds. Clearing
	// errno keeps a stale reason out of the message, which then ends without one.
	errno = 0;
	if (std::fflush(stdout) == 0 && !std::ferror(stdout))
		return EXIT_OK;
	return failed(std::string("cannot write standard output") + (errno ? ": " : "") +
		      (errno ? std::strerror(errno) : ""));
}

bool parse_size(const char *text, unsigned long long *size)
{
	// strtoull would skip leading spaces and accept a sign, turning "-1" into the largest value;
	// requiring a digit first refuses those and the empty string.
	if (!(text[0] >= '0' && text[0] <= '9'))
		return false;
	char *end;
	errno = 0;
	*size = std::strtoull(text, &end, 0);
	// errno is set when the number overflows, and *end is not the terminator when characters are
	// left over. "512", "0x200" and "01000" all give 512, while "08" stops at the 8 and is
	// refused.
	return !errno && !*end;
}

const struct option LONG_OPTIONS[] = {
	{"type", required_argument, nullptr, 't'},
	{"zboot", required_argument, nullptr, 'z'},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, 'V'},
	{nullptr, 0, nullptr, 0},
};

/* The Image at from, compressed by method, in a zboot container at to. */
int write_zboot(const std::string &method, const char *to, const char *from)
{
	std::ifstream in(from, std::ios::binary);
	if (!in)
		return failed(std::string("cannot open ") + from + ": " + std::strerror(errno));
	std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (in.bad())
		return failed(std::string("cannot read ") + from + ": " + std::strerror(errno));
	// The upper bound keeps the uint32_t cast of the size below from losing bits.
	if (image.empty() || image.size() > UINT32_MAX)
		return failed(std::string(from) + ": an Image of 1 to " + std::to_string(UINT32_MAX) +
			      " bytes is needed");
	std::string name = method == "zstd" ? "zstd22" : method;
	std::string container = fixture::zboot(name, fixture::zboot_payload(name, image, method == "zstd" ? 19 : 9),
					       uint32_t(image.size()));
	// FILE is truncated only now, after IMAGE has been read and compressed, so an earlier failure
	// leaves its old content in place.
	std::ofstream out(to, std::ios::binary | std::ios::trunc);
	out.write(container.data(), std::streamsize(container.size()));
	out.close();
	if (!out)
		return failed(std::string("cannot write ") + to + ": " + std::strerror(errno));
	return EXIT_OK;
}

}

int main(int argc, char **argv)
{
	fixture::image_kind kind = fixture::image_kind::stub;
	// Set even by "-t stub", which equals the default, so that the clash with --zboot is noticed
	// whatever kind was named.
	bool typed = false;
	std::string zboot;
	opterr = 0;
	// The leading "+" stops parsing at the first operand, and the ":" after it makes a missing
	// value come back as ':' instead of '?'. With opterr at 0, getopt prints nothing and the
	// messages come from the cases below.
	for (int id; (id = getopt_long(argc, argv, "+:t:z:h", LONG_OPTIONS, nullptr)) != -1;) {
		std::string written = argv[optind - 1];
		// Cuts a long option at its value, so "--help=x" is reported as "--help"; without a '=',
		// find gives npos and the whole word stays.
		written = written.substr(0, written.rfind("--", 0) == 0 ? written.find('=') : std::string::npos);
		switch (id) {
		case 't':
			if (!fixture::parse_kind(optarg, &kind))
				return usage_error(std::string("unknown image kind '") + optarg + "'");
			typed = true;
			break;
		case 'z':
			zboot = optarg;
			if (zboot != "gzip" && zboot != "zstd")
				return usage_error("--zboot takes gzip or zstd, not '" + zboot + "'");
			break;
		case 'h':
			print_help();
			return flushed();
		case 'V':
			std::printf("%s %s\n", PROGRAM, LINUXLOAD_VERSION);
			return flushed();
		case ':':
			return usage_error("option " + written + " needs a value");
		default:
			// A long option given a value it does not take, such as "--help=x", arrives here with
			// optopt holding its code from LONG_OPTIONS.
			if (optopt == 'h' || optopt == 'V')
				return usage_error("option " + written + " takes no value");
			// optopt is the character of an unknown short option and 0 for an unknown long one. In
			// a cluster the argv word may not be the right one to quote, hence the character
			// itself.
			if (optopt)
				return usage_error(std::string("unknown option -") + char(optopt));
			return usage_error("unknown option " + written);
		}
	}
	if (!zboot.empty() && typed)
		return usage_error("--zboot wraps an Image file: it takes no --type");
	// optind is now the first operand: for "-t plain out 0x200" argc is 5 and optind 3, which
	// leaves 2.
	if (argc - optind != 2)
		return usage_error(zboot.empty() ? "FILE and SIZE are needed, and nothing more"
						 : "FILE and IMAGE are needed, and nothing more");
	if (!zboot.empty()) {
		if (!*argv[optind])
			return usage_error("the FILE name is empty");
		try {
			return write_zboot(zboot, argv[optind], argv[optind + 1]);
		} catch (const std::bad_alloc &) {
			return failed(std::string("cannot hold ") + argv[optind + 1] + " in memory");
		} catch (const std::ios_base::failure &) {
			// The iterators in write_zboot read the file buffer directly, so an exception it
			// throws on a read error reaches this handler instead of becoming stream state.
			return failed(std::string("cannot read ") + argv[optind + 1] + ": " + std::strerror(errno));
		}
	}

	const char *file = argv[optind], *size_text = argv[optind + 1];
	unsigned long long size;
	if (!*file)
		return usage_error("the FILE name is empty");
	// Text that is not a number is a usage error, status 2; a number that does not suit the kind
	// gets status 1 further down.
	if (!parse_size(size_text, &size))
		return usage_error(std::string("SIZE must be a byte count, got '") + size_text + "'");
	/* An empty file is no image of any kind. */
	if (size == 0)
		return failed(kind == fixture::image_kind::truncated
				      ? "a short image has from 1 to " +
						std::to_string(fixture::min_image_size - 1) + " bytes"
				      : "image size must be from " + std::to_string(fixture::min_image_size) +
						" to " + std::to_string(UINT32_MAX) + " bytes");

	std::string error;
	try {
		if (!fixture::write_kernel_image(file, kind, size, &error))
			return failed(error);
	} catch (const std::bad_alloc &) {
		/* The image is made whole in memory before FILE is opened. */
		return failed("cannot hold an image of " + std::to_string(size) + " bytes in memory");
	}
	return EXIT_OK;
}
