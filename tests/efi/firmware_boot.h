/* What the firmware boot tests share: the programs they boot with, one
 * qemu-boot run of a script and its console read back in lines. The test
 * defines QEMU_BOOT, MKIMAGE and EFI_APP before including this. */
#ifndef TESTS_EFI_FIRMWARE_BOOT_H
#define TESTS_EFI_FIRMWARE_BOOT_H

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"

namespace firmware_boot {

inline const std::string qemu_boot = QEMU_BOOT;
inline const std::string mkimage = MKIMAGE;
inline const std::string efi_app = EFI_APP;

inline std::string sh_quote(const std::string &s)
{
	std::string q = "'";
	for (char c : s)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

/* The console without the firmware's escape sequences and carriage
 * returns, in lines. */
inline std::vector<std::string> console_lines(const std::string &raw)
{
	std::vector<std::string> lines(1);
	for (size_t i = 0; i < raw.size(); i++) {
		char c = raw[i];
		if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
			for (i += 2; i < raw.size() && !std::isalpha((unsigned char)raw[i]); i++)
				;
		} else if (c == '\x1b' && i + 1 < raw.size() && (raw[i + 1] == '(' || raw[i + 1] == ')')) {
			i += 2;
		} else if (c == '\n') {
			lines.emplace_back();
		} else if (c != '\r') {
			lines.back() += c;
		}
	}
	if (lines.back().empty())
		lines.pop_back();
	return lines;
}

/* The qemu-boot command that boots cfg with the volume's files (its path
 * there, the host file), the console in dir/console.log and qemu-boot's own
 * messages in dir/stderr.log. */
inline std::string boot_command(const test_support::scratch_dir &dir, const std::string &cfg, int limit_s,
				const std::vector<std::pair<std::string, std::string>> &volume)
{
	std::string cmd = sh_quote(qemu_boot) + " --efi " + sh_quote(efi_app) + " --config " +
			  sh_quote(cfg) + " --timeout " + std::to_string(limit_s) +
			  " --log " + sh_quote(dir / "console.log");
	for (const auto &[at, host_file] : volume)
		cmd += " " + sh_quote(at + "=" + host_file);
	return cmd + " </dev/null >/dev/null 2>" + sh_quote(dir / "stderr.log");
}

}

#endif
