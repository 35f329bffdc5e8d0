/* Parsing of the bootsim command line. */
#include "host/bootsim/options.h"

#include <cerrno>
#include <cstdlib>

namespace bootsim {

const char USAGE[] =
	"usage: bootsim [--module FILE] [--fdt FILE] [--ram SIZE] [--debug COND] [--dump DIR]\n"
	"               [--kernel-returns STATUS] [--fail OP:N[:HOW]]... [-c 'COMMAND LINE']...\n"
	"               [SCRIPT|-]\n"
	"       bootsim --help | --version\n";

const char HELP[] =
	"usage: bootsim [--module FILE] [--fdt FILE] [--ram SIZE] [--debug COND] [--dump DIR]\n"
	"               [--kernel-returns STATUS] [--fail OP:N[:HOW]]... [-c 'COMMAND LINE']...\n"
	"               [SCRIPT|-]\n"
	"Runs boot-loader command lines on a simulated arm64 UEFI machine with the module loaded.\n"
	"  --module FILE            the module to load (default: the built linuxload.mod)\n"
	"  --fdt FILE               the firmware's device tree (default: a minimal arm64 tree;\n"
	"                           none: no tree, as on ACPI firmware)\n"
	"  --ram SIZE               RAM size in bytes, K, M or G suffix (default: 4G)\n"
	"  --debug COND             show debug lines of condition COND, or \"all\"; repeatable\n"
	"  --dump DIR               write what a boot hands the kernel and the measurements into DIR\n"
	"  --kernel-returns STATUS  the kernel returns STATUS (decimal or 0x hex), so boot returns\n"
	"  --fail OP:N[:HOW]        the Nth call of host operation OP fails (in way HOW); repeatable\n"
	"  -c 'COMMAND LINE'        run this line, before SCRIPT; repeatable, in order\n"
	"  SCRIPT                   then run the lines of SCRIPT (\"-\": standard input)\n"
	"  --help                   show this help and exit\n"
	"  --version                show the version and exit\n";

static bool parse_unsigned(const std::string &digits, int base, uint64_t *value)
{
	if (digits.empty() || digits[0] == '-' || digits[0] == '+' || digits[0] == ' ')
		return false;
	char *end = nullptr;
	errno = 0;
	unsigned long long v = strtoull(digits.c_str(), &end, base);
	if (errno || *end)
		return false;
	*value = v;
	return true;
}

bool parse_size(const std::string &text, uint64_t *size)
{
	std::string digits = text;
	unsigned shift = 0;
	if (!digits.empty()) {
		switch (digits.back()) {
		case 'K': case 'k': shift = 10; break;
		case 'M': case 'm': shift = 20; break;
		case 'G': case 'g': shift = 30; break;
		}
		if (shift)
			digits.pop_back();
	}
	uint64_t v;
	if (!parse_unsigned(digits, 10, &v) || (shift && v > (UINT64_MAX >> shift)))
		return false;
	*size = v << shift;
	return true;
}

bool parse_status(const std::string &text, uint64_t *status)
{
	if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
		return parse_unsigned(text.substr(2), 16, status);
	return parse_unsigned(text, 10, status);
}

bool parse_options(int argc, char **argv, options *out, std::string *error)
{
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		auto value = [&](std::string *into) {
			if (i + 1 >= argc) {
				*error = "option " + arg + " needs a value";
				return false;
			}
			*into = argv[++i];
			return true;
		};
		std::string v;
		if (arg == "--help" || arg == "--version") {
			out->help = arg == "--help";
			out->version = arg == "--version";
			return true;
		} else if (arg == "--module") {
			if (!value(&out->module_path))
				return false;
		} else if (arg == "--fdt") {
			if (!value(&out->machine.fdt_path))
				return false;
		} else if (arg == "--ram") {
			if (!value(&v))
				return false;
			if (!parse_size(v, &out->machine.ram_size)) {
				*error = "--ram wants a size such as 512M or 4G, got '" + v + "'";
				return false;
			}
		} else if (arg == "--debug") {
			if (!value(&v))
				return false;
			out->machine.debug += (out->machine.debug.empty() ? "" : ",") + v;
		} else if (arg == "--dump") {
			if (!value(&out->machine.dump_dir))
				return false;
		} else if (arg == "--kernel-returns") {
			if (!value(&v))
				return false;
			if (!parse_status(v, &out->machine.kernel_status)) {
				*error = "--kernel-returns wants a number (decimal or 0x hex), got '" + v + "'";
				return false;
			}
			out->machine.kernel_returns = true;
		} else if (arg == "--fail") {
			if (!value(&v))
				return false;
			out->faults.push_back(v);
		} else if (arg == "-c") {
			if (!value(&v))
				return false;
			out->lines.push_back(v);
		} else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
			*error = "unknown option " + arg;
			return false;
		} else if (out->script.empty() && i == argc - 1) {
			out->script = arg;
		} else {
			*error = "only one SCRIPT may be given, as the last argument";
			return false;
		}
	}
	return true;
}

}
