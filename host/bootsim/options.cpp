// SPDX-License-Identifier: MIT
/* Parsing of the bootsim command line. */
#include "host/bootsim/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace bootsim {

// Shared by USAGE and HELP, so that both show the same synopsis; a new option is added here once,
// and also in HELP's list, LONG_OPTIONS and take().
#define BOOTSIM_SYNOPSIS \
	"usage: bootsim [--module FILE] [--fdt FILE] [--ram SIZE] [--debug COND] [--dump DIR]\n" \
	"               [--kernel-returns STATUS] [--fail OP:N[:HOW]]... [--nvram FILE]\n" \
	"               [-c 'COMMAND LINE']... [--] [SCRIPT|-]\n" \
	"       bootsim [OPTION]... --volume DIR\n"

const char USAGE[] =
	BOOTSIM_SYNOPSIS
	"       bootsim --help | --version\n";

const char HELP[] =
	BOOTSIM_SYNOPSIS
	"Runs boot-loader command lines on a simulated arm64 UEFI machine with the module loaded.\n"
	"  --module FILE            the module to load (default: the one built or installed\n"
	"                           with bootsim)\n"
	"  --fdt FILE               the firmware's device tree (default: a minimal arm64 tree;\n"
	"                           none: no tree, as on ACPI firmware)\n"
	"  --ram SIZE               RAM size in bytes, K, M or G suffix (default: 4G)\n"
	"  --debug COND             show debug lines of condition COND, or \"all\"; repeatable\n"
	"  --dump DIR               write what a boot hands the kernel and the measurements into DIR\n"
	"  --kernel-returns STATUS  the kernel returns STATUS (decimal or 0x hex), so boot returns\n"
	"  --fail OP:N[:HOW]        the Nth call of host operation OP fails (in way HOW); repeatable\n"
	"  --nvram FILE             keep the non-volatile loader variables in FILE across runs\n"
	"  --volume DIR             boot the entries of DIR/loader/entries, as the firmware does\n"
	"                           on a volume without linuxload.cfg (no -c, no SCRIPT)\n"
	"  -c 'COMMAND LINE'        run this line, before SCRIPT; repeatable, in order\n"
	"  SCRIPT                   then run the lines of SCRIPT (\"-\": standard input)\n"
	"  --help                   show this help and exit\n"
	"  --version                show the version and exit\n"
	"Exit status: 0 success, 1 a command failed, 2 nothing could run (usage error, unreadable\n"
	"SCRIPT, module, device tree or RAM), 3 something was left over, 4 a dump or standard\n"
	"output could not be written. See bootsim(1).\n";

/* DIGITS, each one of BASE (10 or 16), no sign, space or prefix, in 64 bits. */
static bool parse_unsigned(const std::string &digits, int base, uint64_t *value)
{
	// strtoull alone would be too lenient: it skips leading spaces, takes a sign (so "-1" becomes
	// a huge number) and accepts "0x" in base 16.
	if (digits.empty() ||
	    digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
		return false;
	// strtoull reports overflow through errno and never clears it, so an old error must be wiped
	// first.
	errno = 0;
	unsigned long long v = strtoull(digits.c_str(), nullptr, base);
	if (errno)
		return false;
	*value = v;
	return true;
}

// Splits the text at the first non-digit. "4G" gives the digits "4" and the suffix "G", hence
// shift 30 and 4 << 30 = 4294967296. The size is written only on SIZE_OK, so a refusal leaves the
// caller's value alone.
size_refusal parse_size(const std::string &text, uint64_t *size)
{
	size_t end = text.find_first_not_of("0123456789");
	std::string suffix = end == std::string::npos ? "" : text.substr(end);
	unsigned shift = 0;
	// A longer suffix such as "GB" leaves the shift at 0 and is refused below as unknown.
	if (suffix.size() == 1) {
		switch (suffix[0]) {
		case 'K': case 'k': shift = 10; break;
		case 'M': case 'm': shift = 20; break;
		case 'G': case 'g': shift = 30; break;
		}
	}
	uint64_t v;
	// "K" has its first non-digit at 0. An empty text has no non-digit at all, so it needs its own
	// test.
	if (end == 0 || text.empty())
		return SIZE_NO_NUMBER;
	if (!suffix.empty() && !shift)
		return SIZE_UNKNOWN_SUFFIX;
	// The digits are known to be digits by now, so a failure can only mean overflow. The second
	// test guards the shift: with G the largest number is 17179869183, since one more would be
	// exactly 2^64 bytes and shift to 0.
	if (!parse_unsigned(text.substr(0, end), 10, &v) || v > (UINT64_MAX >> shift))
		return SIZE_BEYOND_64_BITS;
	*size = v << shift;
	return SIZE_OK;
}

bool parse_status(const std::string &text, uint64_t *status)
{
	// A bare "0x" is too short for this branch and fails as decimal because of its "x". A leading
	// zero does not mean octal: "010" is 10, "0x10" is 16.
	if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
		return parse_unsigned(text.substr(2), 16, status);
	return parse_unsigned(text, 10, status);
}

namespace {

enum option_id {
	// The ids start above every character value, so they cannot clash with 'c', ':' or '?' from
	// getopt_long, and parse_options() can tell a long option's id in optopt from a short option's
	// letter.
	OPT_MODULE = 256,
	OPT_FDT,
	OPT_RAM,
	OPT_DEBUG,
	OPT_DUMP,
	OPT_KERNEL_RETURNS,
	OPT_FAIL,
	OPT_NVRAM,
	OPT_VOLUME,
	OPT_HELP,
	OPT_VERSION,
};

// With a null flag, getopt_long returns the last field as the id. The all-null entry ends the
// table both for getopt_long and for the loop in refusal().
const struct option LONG_OPTIONS[] = {
	{"module", required_argument, nullptr, OPT_MODULE},
	{"fdt", required_argument, nullptr, OPT_FDT},
	{"ram", required_argument, nullptr, OPT_RAM},
	{"debug", required_argument, nullptr, OPT_DEBUG},
	{"dump", required_argument, nullptr, OPT_DUMP},
	{"kernel-returns", required_argument, nullptr, OPT_KERNEL_RETURNS},
	{"fail", required_argument, nullptr, OPT_FAIL},
	{"nvram", required_argument, nullptr, OPT_NVRAM},
	{"volume", required_argument, nullptr, OPT_VOLUME},
	{"help", no_argument, nullptr, OPT_HELP},
	{"version", no_argument, nullptr, OPT_VERSION},
	{nullptr, 0, nullptr, 0},
};

/* The option as the user wrote it, without a value given with "=". */
std::string option_text(const char *arg)
{
	std::string text = arg ? arg : "";
	// "--ram=4X" becomes "--ram"; without "=", find gives npos and the whole text is kept. A short
	// option is returned as it stands.
	if (text.rfind("--", 0) == 0)
		return text.substr(0, text.find('='));
	return text;
}

/* An unknown option, or an abbreviation that fits more than one. */
std::string refusal(const std::string &text)
{
	// Collects the long options that begin with the text after "--". For "--d" this is "--debug,
	// --dump".
	std::string fits;
	for (const struct option *o = LONG_OPTIONS; text.size() > 2 && o->name; o++)
		if (std::string(o->name).rfind(text.substr(2), 0) == 0)
			fits += std::string(fits.empty() ? "" : ", ") + "--" + o->name;
	// Option names hold no comma, so one appears only when at least two names fit.
	if (fits.find(',') != std::string::npos)
		return "ambiguous option " + text + " (" + fits + ")";
	return "unknown option " + text;
}

/* One option and its value into out; false with a message. */
bool take(int id, const std::string &value, options *out, std::string *error)
{
	/* An empty name would quietly mean the default, or no dump at all. */
	if (value.empty() && (id == OPT_MODULE || id == OPT_FDT || id == OPT_DUMP)) {
		*error = std::string(id == OPT_MODULE ? "--module" : id == OPT_FDT ? "--fdt" : "--dump") +
			 " wants a " + (id == OPT_DUMP ? "directory" : "file") + " name, got ''";
		return false;
	}
	if (value.empty() && (id == OPT_NVRAM || id == OPT_VOLUME)) {
		*error = std::string(id == OPT_NVRAM ? "--nvram wants a file" : "--volume wants a directory") +
			 " name, got ''";
		return false;
	}
	switch (id) {
	case OPT_MODULE:
		out->module_path = value;
		return true;
	case OPT_FDT:
		out->machine.fdt_path = value;
		return true;
	case OPT_RAM:
		// The size goes straight into the options; when parsing fails, the earlier value stays,
		// but the run is refused anyway.
		switch (parse_size(value, &out->machine.ram_size)) {
		case SIZE_OK:
			break;
		case SIZE_NO_NUMBER:
			*error = "--ram wants a number of bytes with an optional K, M or G suffix, got '" + value + "'";
			return false;
		case SIZE_UNKNOWN_SUFFIX:
			*error = "--ram knows the suffixes K, M and G, not '" +
				 value.substr(value.find_first_not_of("0123456789")) + "', got '" + value + "'";
			return false;
		case SIZE_BEYOND_64_BITS:
			*error = "--ram is beyond 64 bits, got '" + value + "'";
			return false;
		}
		/* The arena is whole pages. */
		if (out->machine.ram_size == 0 || out->machine.ram_size % 4096) {
			*error = "--ram wants a non-zero multiple of 4096 bytes such as 512M or 4G, got '" +
				 value + "'";
			return false;
		}
		return true;
	case OPT_DEBUG:
		// Repeated options join into one list: "--debug a --debug b" gives "a,b". machine_start()
		// sets it as a single variable.
		out->machine.debug += (out->machine.debug.empty() ? "" : ",") + value;
		return true;
	case OPT_DUMP:
		out->machine.dump_dir = value;
		return true;
	case OPT_KERNEL_RETURNS:
		if (!parse_status(value, &out->machine.kernel_status)) {
			*error = "--kernel-returns wants a number (decimal or 0x hex), got '" + value + "'";
			return false;
		}
		// A flag of its own is needed because 0 is a valid status and cannot stand for "does not
		// return".
		out->machine.kernel_returns = true;
		return true;
	case OPT_FAIL:
		// Kept as text and not checked here: main() hands each one to fail_add() once the machine
		// has started, so a malformed one is refused only then.
		out->faults.push_back(value);
		return true;
	case OPT_NVRAM:
		out->machine.nvram_path = value;
		return true;
	case OPT_VOLUME:
		out->volume = value;
		return true;
	case 'c':
		out->lines.push_back(value);
		return true;
	}
	return false;
}

}

bool parse_options(int argc, char **argv, options *out, std::string *error)
{
	/* "+": the first operand ends the options, so SCRIPT stays last. ":":
	 * a missing value is told from an unknown option. */
	opterr = 0;
	// In glibc, 0 rather than 1 makes getopt start afresh and drop its hidden state, so that this
	// function can be called again in one process.
	optind = 0;
	for (;;) {
		int id = getopt_long(argc, argv, "+:c:", LONG_OPTIONS, nullptr);
		if (id == -1)
			break;
		// Returns at once, so nothing after it is looked at: "--help --bogus" shows the help,
		// while "--bogus --help" is refused.
		if (id == OPT_HELP || id == OPT_VERSION) {
			out->help = id == OPT_HELP;
			out->version = id == OPT_VERSION;
			return true;
		}
		// The option lacking its value was the last argument consumed, so it stands just before
		// optind.
		if (id == ':') {
			*error = "option " + option_text(argv[optind - 1]) + " needs a value";
			return false;
		}
		if (id == '?') {
			/* optopt: 0 for an unknown long option, its id for one
			 * given a value it does not take. */
			if (optopt >= OPT_MODULE)
				*error = "option " + option_text(argv[optind - 1]) + " takes no value";
			else if (optopt)
				*error = std::string("unknown option -") + char(optopt);
			else
				*error = refusal(option_text(argv[optind - 1]));
			return false;
		}
		// The options without a value have returned above, so optarg is not null here and can
		// become a string.
		if (!take(id, optarg, out, error))
			return false;
	}
	// Parsing stopped at the first operand, so options written after SCRIPT count as operands too:
	// "boot.cfg -c x" leaves three and is refused.
	if (argc - optind > 1) {
		*error = "only one SCRIPT may be given, as the last argument";
		return false;
	}
	// main() takes an empty script name to mean that none was given, so it would be passed over
	// without a word.
	if (optind < argc && !*argv[optind]) {
		*error = "the SCRIPT name is empty";
		return false;
	}
	if (optind < argc)
		out->script = argv[optind];
	// take() refuses an empty --volume, so a non-empty name shows that the option was given. "-"
	// is an operand as well and is refused with it.
	if (!out->volume.empty() && (optind < argc || !out->lines.empty())) {
		*error = "--volume boots the entries alone: no -c and no SCRIPT with it";
		return false;
	}
	return true;
}

}
