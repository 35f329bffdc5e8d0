// SPDX-License-Identifier: MIT
/* Kernel command-line composition. */
#include "cmdline/cmdline.h"

#include "host/host.h"

/* Bit (b - '"') is set for '"', '\'' and '\\'. */
#define ESCAPED_BYTES 0x0400000000000021ULL

// Composes the line in two passes that must agree byte for byte: escaped_size measures an
// argument, then write_arg writes it without any bounds check of its own. Both rely on this test
// for which bytes get a backslash.
static int needs_escape(uint8_t b)
{
	// The range test keeps the shift within 0 to 58; a single quote is bit 5, a backslash bit 58.
	return b >= '"' && b <= '\\' && ((ESCAPED_BYTES >> (b - '"')) & 1);
}

/* Measured in 64 bits so that no argument can wrap the count. */
static uint64_t escaped_size(const char *arg, int *needs_quotes)
{
	const uint8_t *p = (const uint8_t *)arg;
	uint64_t count = 0;
	int space = 0;

	for (; *p; p++) {
		count += 1 + needs_escape(*p);
		if (*p == ' ')
			space = 1;
	}
	if (space)
		count += 2;
	if (needs_quotes)
		*needs_quotes = space;
	return count;
}

uint32_t arg_escape_size(const char *arg, int *needs_quotes)
{
	return (uint32_t)escaped_size(arg, needs_quotes);
}

uint64_t kernel_cmdline_length64(int argc, const char *const *argv)
{
	uint64_t total = 0;

	for (int i = 0; i < argc; i++)
		total += escaped_size(argv[i], nullptr) + 1;
	// Each argument's extra byte is its separator, the last one's becoming the NUL; without
	// arguments the NUL still needs 1.
	return total ? total : 1;
}

uint32_t kernel_cmdline_length(int argc, const char *const *argv)
{
	uint32_t total = (uint32_t)kernel_cmdline_length64(argc, argv);

	return total ? total : 1;
}

static char *write_arg(char *out, const char *arg, int quoted)
{
	if (quoted)
		*out++ = '"';
	for (const uint8_t *p = (const uint8_t *)arg; *p; p++) {
		if (needs_escape(*p))
			*out++ = '\\';
		*out++ = (char)*p;
	}
	if (quoted)
		*out++ = '"';
	return out;
}

int kernel_cmdline_compose(int argc, const char *const *argv, char *buf, uint64_t size,
			   int kind)
{
	uint64_t left = size;
	char *out = buf;

	for (int i = 0; i < argc; i++) {
		int quoted;
		uint64_t n = escaped_size(argv[i], &quoted);

		/* A cut line keeps only the leading arguments that fit. */
		if (n + 1 > left)
			break;
		// An argument "a b" takes 5 bytes with its quotes, so 6 are deducted.
		left -= n + 1;
		out = write_arg(out, argv[i], quoted);
		*out++ = ' ';
	}
	// The NUL replaces the last separator; with nothing written it goes at buf itself.
	if (out != buf)
		out--;
	*out = '\0';

	return string_verify(buf, kind);
}
