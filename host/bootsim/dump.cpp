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

/* Every step is checked, close included: a full disk may only show there. */
bool write_file(const std::string &name, const void *data, size_t size, std::string *error)
{
	const std::string &dir = m().config.dump_dir;
	if (mkdir(dir.c_str(), 0755) < 0 && errno != EEXIST) {
		*error = "cannot create " + dir + ": " + strerror(errno);
		m().dump_failed = true;
		return false;
	}
	std::string path = dir + "/" + name;
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	bool written = fd >= 0 && write_all(fd, static_cast<const uint8_t *>(data), size);
	int saved = errno;
	if (fd >= 0 && close(fd) < 0 && written) {
		written = false;
		saved = errno;
	}
	if (!written) {
		*error = "cannot write " + path + ": " + strerror(saved);
		m().dump_failed = true;
	}
	return written;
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
	       write_measurements(error) && write_text("boot.json", boot_json(), error);
}

}

}
