// SPDX-License-Identifier: MIT
/* What the firmware boot tests share: the programs they boot with, whether
 * the boots can be had here, one qemu-boot run of a script and its console
 * read back in lines. The test defines QEMU_BOOT, MKIMAGE and EFI_APP
 * before including this. */
#ifndef TESTS_EFI_FIRMWARE_BOOT_H
#define TESTS_EFI_FIRMWARE_BOOT_H

#include <cctype>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/quoting.h"
#include "tests/support/skip.h"

namespace firmware_boot {

inline const std::string qemu_boot = QEMU_BOOT;
inline const std::string mkimage = MKIMAGE;
inline const std::string efi_app = EFI_APP;

using test_support::has_line;
using test_support::read_file;
using test_support::scratch_dir;
using test_support::shell;
using test_support::single_quoted;

/* Why these boots cannot run here, or "" when they can; "FAIL ..." when
 * qemu-boot could not prepare for another reason. missing: why the test
 * can't have what it needs besides, or "". qemu-boot installs QEMU and
 * fetches the kernel on the first call; later calls find them. */
inline std::string unavailable(const std::string &missing = "")
{
	if (efi_app.empty())
		return "no BOOTAA64.EFI: the aarch64 cross toolchain is not installed";
	if (!missing.empty())
		return missing;
	static const std::string prepared = [] {
		std::string out;
		int status = test_support::shell(single_quoted(qemu_boot) + " --prepare 2>&1", &out);
		if (status == 69)
			return "QEMU or the stock kernel cannot be had: " + out;
		if (status != 0)
			return "FAIL qemu-boot --prepare exited " + std::to_string(status) + ": " + out;
		return std::string();
	}();
	return prepared;
}

/* Fails the test when qemu-boot failed, skips it when the boot can't be had. */
#define REQUIRE_FIRMWARE(missing)                                      \
	do {                                                           \
		std::string why = firmware_boot::unavailable(missing); \
		if (why.rfind("FAIL ", 0) == 0)                        \
			FAIL() << why;                                 \
		SKIP_UNLESS(why.empty(), why);                         \
	} while (0)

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
 * messages in dir/stderr.log; options are qemu-boot's, as shell words. */
inline std::string boot_command(const test_support::scratch_dir &dir, const std::string &cfg, int limit_s,
				const std::vector<std::pair<std::string, std::string>> &volume,
				const std::string &options = "")
{
	std::string cmd = single_quoted(qemu_boot) + (options.empty() ? "" : " " + options) +
			  " --efi " + single_quoted(efi_app) + " --config " +
			  single_quoted(cfg) + " --timeout " + std::to_string(limit_s) +
			  " --log " + single_quoted(dir / "console.log");
	for (const auto &[at, host_file] : volume)
		cmd += " " + single_quoted(at + "=" + host_file);
	return cmd + " </dev/null >/dev/null 2>" + single_quoted(dir / "stderr.log");
}

struct boot_result {
	int status;
	double seconds;
	std::string stderr_text;
	std::vector<std::string> lines;
};

/* One boot_command run, timed, with what it left in dir read back. */
inline boot_result run_boot(const test_support::scratch_dir &dir, const std::string &cfg, int limit_s,
			    const std::vector<std::pair<std::string, std::string>> &volume,
			    const std::string &options = "")
{
	auto start = std::chrono::steady_clock::now();
	boot_result r;
	r.status = shell(boot_command(dir, cfg, limit_s, volume, options));
	r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	r.stderr_text = read_file(dir / "stderr.log");
	r.lines = console_lines(read_file(dir / "console.log"));
	return r;
}

}

#endif
