// SPDX-License-Identifier: MIT
/* The Boot Loader Interface's variables: UTF-8 in the core, UTF-16LE in the
 * variables. */
#include "host/core/loader_vars.h"
#include "host/core/internal.h"

namespace {

/* The code point at s (at most n bytes), its length in *used; U+FFFD for a
 * byte that starts no valid form. */
uint32_t utf8_next(const unsigned char *s, size_t n, size_t *used)
{
	unsigned char c = s[0];
	size_t more = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 9;
	*used = 1;
	if (more == 0)
		return c;
	if (more > 3 || n <= more)
		return 0xfffd;
	uint32_t cp = c & (0x3f >> more);
	for (size_t k = 1; k <= more; k++) {
		if ((s[k] & 0xc0) != 0x80)
			return 0xfffd;
		cp = cp << 6 | (s[k] & 0x3f);
	}
	static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
	if (cp < smallest[more] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
		return 0xfffd;
	*used = more + 1;
	return cp;
}

/* The UTF-16LE form of text into out (null: only counted); its size in bytes. */
size_t utf16_encode(const char *text, size_t length, uint8_t *out)
{
	size_t bytes = 0;
	auto put = [&](uint32_t unit) {
		if (out) {
			out[bytes] = uint8_t(unit);
			out[bytes + 1] = uint8_t(unit >> 8);
		}
		bytes += 2;
	};
	for (size_t i = 0; i < length;) {
		size_t used;
		uint32_t cp = utf8_next(reinterpret_cast<const unsigned char *>(text) + i, length - i, &used);
		i += used;
		if (cp >= 0x10000) {
			put(0xd800 + ((cp - 0x10000) >> 10));
			put(0xdc00 + ((cp - 0x10000) & 0x3ff));
		} else {
			put(cp);
		}
	}
	return bytes;
}

void debug_failure(const char *what, const char *name, int code)
{
	debug_print(__FILE__, __LINE__, "entries", "cannot %s %s: error %d", what, name, code);
}

}

int loader_var_strings(const char *name, const char *text, size_t length)
{
	size_t size = utf16_encode(text, length, nullptr);
	auto *data = static_cast<uint8_t *>(port_alloc(size));
	if (!data) {
		debug_failure("set", name, ERR_OUT_OF_MEMORY);
		return ERR_OUT_OF_MEMORY;
	}
	utf16_encode(text, length, data);
	int result = port_var_set(name, data, size, PORT_VAR_VOLATILE);
	port_free(data);
	if (result)
		debug_failure("set", name, result);
	return result;
}

int core_loader_string(const char *name, const char *utf8)
{
	return loader_var_strings(name, utf8, strlen(utf8) + 1);
}

int loader_var_read(const char *name, char *out, size_t size, const char **problem)
{
	uint8_t data[512];
	size_t length = sizeof(data);
	int result = port_var_get(name, data, &length);
	if (result == ERR_FILE_NOT_FOUND)
		return result;
	static char too_long[40];
	snprintf(too_long, sizeof(too_long), "longer than %zu bytes", size - 1);
	*problem = result == ERR_OUT_OF_RANGE ? too_long : "the store failed";
	if (result) {
		debug_failure("read", name, result);
		return ERR_BAD_IMAGE;
	}
	*problem = "not a UTF-16LE string";
	if (length % 2)
		return ERR_BAD_IMAGE;
	size_t at = 0;
	for (size_t i = 0; i < length; i += 2) {
		uint32_t cp = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8;
		if (cp == 0)
			break;
		if (cp >= 0xd800 && cp <= 0xdbff && i + 3 < length) {
			uint32_t low = uint32_t(data[i + 2]) | uint32_t(data[i + 3]) << 8;
			if (low >= 0xdc00 && low <= 0xdfff) {
				cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
				i += 2;
			}
		}
		if (cp >= 0xd800 && cp <= 0xdfff)
			return ERR_BAD_IMAGE;
		char bytes[4];
		size_t n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
		if (n == 1)
			bytes[0] = char(cp);
		else {
			for (size_t k = n - 1; k > 0; k--, cp >>= 6)
				bytes[k] = char(0x80 | (cp & 0x3f));
			bytes[0] = char((n == 2 ? 0xc0 : n == 3 ? 0xe0 : 0xf0) | cp);
		}
		if (at + n >= size) {
			*problem = too_long;
			return ERR_BAD_IMAGE;
		}
		memcpy(out + at, bytes, n);
		at += n;
	}
	out[at] = '\0';
	return 0;
}

void loader_var_delete(const char *name)
{
	int result = port_var_set(name, nullptr, 0, PORT_VAR_NON_VOLATILE);
	if (result)
		debug_failure("delete", name, result);
}

void loader_time_exec(void)
{
	uint64_t frequency = 0, ticks = port_ticks(&frequency);
	if (!frequency)
		return;
	uint64_t micros = ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
	char text[24];
	snprintf(text, sizeof(text), "%llu", (unsigned long long)micros);
	core_loader_string("LoaderTimeExecUSec", text);
}
