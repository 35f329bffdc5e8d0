// SPDX-License-Identifier: MIT
/* What a boot leaves in the dump directory. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/bootsim/sim.h"
#include "host/bootsim/utf16.h"
#include "host/byteorder.h"

using namespace bootsim::sim;

namespace bootsim {

namespace {

bool write_all(int fd, const uint8_t *data, size_t size)
{
	while (size) {
		ssize_t n = write(fd, data, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		data += n;
		size -= size_t(n);
	}
	return true;
}

/* DUMP_MARKER lists, one "NAME INODE SIZE MTIME-NS" line each, the files
 * the last run wrote into the dump directory, so that the next run removes
 * exactly those, if still as written, and nothing the user put beside them. */
constexpr const char DUMP_MARKER[] = ".bootsim-dump";
constexpr const char *DUMP_NAMES[] = {"load-options.bin", "device-path.bin", "fdt.dtb", "initrd.img",
				      "measurements.txt", "boot.json"};

bool dump_name(const std::string &name)
{
	for (const char *known : DUMP_NAMES)
		if (name == known)
			return true;
	return false;
}

std::string dump_path(const std::string &name)
{
	return m().config.dump_dir + "/" + name;
}

std::string file_record(const std::string &name, const struct stat &st)
{
	return name + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
	       std::to_string(uint64_t(st.st_mtim.tv_sec) * 1000000000 + uint64_t(st.st_mtim.tv_nsec)) +
	       "\n";
}

bool dump_error(const std::string &message, int cause, std::string *error)
{
	*error = message + ": " + strerror(cause);
	m().dump_failed = true;
	return false;
}

/* The marker of an earlier run, empty when there is none; false when one
 * that is there cannot be read. */
bool read_marker(std::string *text, std::string *error)
{
	int fd = open(dump_path(DUMP_MARKER).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return errno == ENOENT || errno == ENOTDIR ||
		       dump_error("cannot read " + dump_path(DUMP_MARKER), errno, error);
	struct stat st;
	int problem = fstat(fd, &st) < 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
	char chunk[4096];
	ssize_t n = 0;
	/* Six short lines: anything longer is not ours, and is read no further. */
	while (!problem && text->size() < sizeof(chunk) && (n = read(fd, chunk, sizeof(chunk))) != 0) {
		if (n > 0)
			text->append(chunk, size_t(n));
		else if (errno != EINTR)
			problem = errno;
	}
	close(fd);
	return !problem || dump_error("cannot read " + dump_path(DUMP_MARKER), problem, error);
}

/* Removes the files of the marker's lines that are still as that run left
 * them: regular, same inode, size and time. */
bool remove_earlier_dump(std::string *error)
{
	std::string text;
	if (!read_marker(&text, error))
		return false;
	size_t start = 0, end;
	while ((end = text.find('\n', start)) != std::string::npos) {
		std::string line = text.substr(start, end - start);
		start = end + 1;
		std::string name = line.substr(0, line.find(' '));
		struct stat st;
		if (!dump_name(name) || lstat(dump_path(name).c_str(), &st) < 0 || !S_ISREG(st.st_mode) ||
		    file_record(name, st) != line + "\n")
			continue;
		if (unlink(dump_path(name).c_str()) < 0 && errno != ENOENT)
			return dump_error("cannot remove " + dump_path(name) + " of an earlier dump", errno, error);
	}
	return true;
}

/* A new file of this run at PATH: whatever had the name, a link included,
 * is replaced and never written through, so no file of the user's that it
 * leads to changes. A directory there stays ("Is a directory"). */
int create_new(const std::string &path)
{
	if (unlink(path.c_str()) < 0 && errno != ENOENT)
		return -1;
	return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

/* DATA as a new file at PATH; false with *CAUSE the errno of the step that
 * failed. Every step is checked, close included: a full disk may only show
 * there. With OURS, *OURS tells whether a regular file of this run, whose
 * status is in *ST, is left at PATH, even when its write failed. */
bool write_new(const std::string &path, const void *data, size_t size, int *cause,
	       struct stat *st = nullptr, bool *ours = nullptr)
{
	int fd = create_new(path);
	bool written = fd >= 0 && write_all(fd, static_cast<const uint8_t *>(data), size);
	int saved = errno;
	if (ours)
		*ours = fd >= 0 && fstat(fd, st) == 0 && S_ISREG(st->st_mode);
	if (fd >= 0 && close(fd) < 0 && written) {
		written = false;
		saved = errno;
	}
	*cause = saved;
	return written;
}

/* Created when missing; an earlier run's files are removed before the first
 * file of this run is written. */
bool begin_dump(std::string *error)
{
	const std::string &dir = m().config.dump_dir;
	if (mkdir(dir.c_str(), 0755) < 0 && errno != EEXIST)
		return dump_error("cannot create " + dir, errno, error);
	if (m().dump_begun)
		return true;
	if (!remove_earlier_dump(error))
		return false;
	m().dump_begun = true;
	return true;
}

/* The marker is rewritten after each file, so it always lists what is there. */
bool note_written(const std::string &name, const struct stat &st, std::string *error)
{
	std::string &record = m().dump_record;
	std::string kept;
	for (size_t start = 0, end; (end = record.find('\n', start)) != std::string::npos; start = end + 1)
		if (record.compare(start, name.size() + 1, name + " ") != 0)
			kept += record.substr(start, end + 1 - start);
	record = kept + file_record(name, st);
	std::string path = dump_path(DUMP_MARKER);
	int cause;
	return write_new(path, record.data(), record.size(), &cause) ||
	       dump_error("cannot write " + path, cause, error);
}

/* A file this run truncated is listed even when its write failed, so that
 * the next run removes what is left of it. */
bool write_file(const std::string &name, const void *data, size_t size, std::string *error)
{
	if (!begin_dump(error))
		return false;
	std::string path = dump_path(name);
	struct stat st;
	bool ours;
	int cause;
	bool written = write_new(path, data, size, &cause, &st, &ours);
	std::string unnoted;	/* the failed write is the error to report */
	bool noted = !ours || note_written(name, st, written ? error : &unnoted);
	if (!written)
		return dump_error("cannot write " + path, cause, error);
	return noted;
}

bool write_text(const std::string &name, const std::string &text, std::string *error)
{
	return write_file(name, text.data(), text.size(), error);
}

/* JSON string from UTF-16 units: pairs become UTF-8, a lone surrogate and
 * control characters are escaped. */
std::string json_string(const std::vector<uint16_t> &units)
{
	std::string out = "\"";
	char esc[8];
	for (size_t at = 0; at < units.size();) {
		uint32_t c = utf16_next(units, &at);
		if (c == '"' || c == '\\') {
			out += '\\';
			out += char(c);
		} else if (c < 0x20 || c == 0x7f || (c >= 0xd800 && c < 0xe000)) {
			snprintf(esc, sizeof(esc), "\\u%04x", c);
			out += esc;
		} else {
			utf8_put(out, c);
		}
	}
	return out + "\"";
}

uint64_t pages_at(uint64_t address)
{
	auto it = m().pages.find(address);
	return it == m().pages.end() ? 0 : it->second.pages;
}

std::string quoted(const std::string &s)
{
	return "\"" + s + "\"";
}

/* {"address": "0x...", "size": N, "pages": N}: a region and the pages held there. */
static std::string region_json(uint64_t address, uint64_t size)
{
	return "{\"address\": " + quoted(hex(address)) + ", \"size\": " + std::to_string(size) +
	       ", \"pages\": " + std::to_string(pages_at(address)) + "}";
}

std::string boot_json()
{
	const kernel_record &k = m().kernel;
	std::string j = "{\n";
	j += "  \"kernel\": " + region_json(k.image_address, k.image_size) + ",\n";
	if (k.has_initrd)
		j += "  \"initrd\": {\"start\": " + quoted(hex(k.initrd_start)) +
		     ", \"end\": " + quoted(hex(k.initrd_end)) +
		     ", \"size\": " + std::to_string(k.initrd().size()) +
		     ", \"pages\": " + std::to_string(pages_at(k.initrd_start)) + "},\n";
	else
		j += "  \"initrd\": null,\n";
	j += "  \"load_options\": " + region_json(k.load_options_address, k.load_options_size) + ",\n";
	j += "  \"cmdline\": " + json_string(k.load_options) + ",\n";
	if (m().config.kernel_returns)
		j += "  \"kernel_returns\": true,\n  \"exit_status\": " + quoted(hex(m().config.kernel_status)) +
		     ",\n  \"boot_result\": " + std::to_string(m().boot_result) + "\n";
	else
		j += "  \"kernel_returns\": false\n";
	return j + "}\n";
}

}

bool write_measurements(std::string *error)
{
	std::string text;
	for (const core_measurement *entry = core_measurements(); entry; entry = entry->next) {
		text += std::to_string(entry->kind) + " ";
		for (const char *p = entry->text; *p; p++) {
			char c = *p;
			text += c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
		}
		text += "\n";
	}
	return write_text("measurements.txt", text, error);
}

bool write_loader_variables(std::string *error)
{
	return write_text("loader-variables.txt", loader_variables_text(), error);
}

namespace sim {

bool write_boot_dumps(std::string *error)
{
	const kernel_record &k = m().kernel;
	std::vector<uint8_t> options(2 * k.load_options.size());
	for (size_t i = 0; i < k.load_options.size(); i++)
		put_le16(&options[2 * i], k.load_options[i]);
	return write_file("load-options.bin", options.data(), options.size(), error) &&
	       write_file("device-path.bin", k.device_path.data(), k.device_path.size(), error) &&
	       write_file("fdt.dtb", k.fdt.data(), k.fdt.size(), error) &&
	       write_file("initrd.img", k.initrd().data(), k.initrd().size(), error) &&
	       write_measurements(error) && write_loader_variables(error) &&
	       write_text("boot.json", boot_json(), error);
}

}

}
