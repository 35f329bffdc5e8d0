// SPDX-License-Identifier: MIT
/* The Boot Loader Interface's variables: UTF-8 in the core, UTF-16LE in the
 * variables. */
#include "host/core/loader_vars.h"
#include "host/core/internal.h"
#include "host/unicode.h"

namespace {

/* The UTF-16LE form of text into out (null: only counted), U+FFFD for each
 * ill-formed piece; its size in bytes. */
size_t utf16le_form(const char *text, size_t length, uint8_t *out)
{
	size_t bytes = 0;
	for (size_t i = 0; i < length;) {
		uint32_t c;
		i += utf8_decode(reinterpret_cast<const uint8_t *>(text) + i, length - i, &c);
		uint16_t units[2];
		size_t n = utf16_encode(c == UNICODE_INVALID ? 0xfffd : c, units);
		// The size grows even when out is null, so the counting pass and the writing pass agree.
		for (size_t k = 0; k < n; k++, bytes += 2)
			if (out) {
				out[bytes] = uint8_t(units[k]);
				out[bytes + 1] = uint8_t(units[k] >> 8);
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
	size_t size = utf16le_form(text, length, nullptr);
	auto *data = static_cast<uint8_t *>(port_alloc(size));
	if (!data) {
		debug_failure("set", name, ERR_OUT_OF_MEMORY);
		return ERR_OUT_OF_MEMORY;
	}
	utf16le_form(text, length, data);
	int result = port_var_set(name, data, size, PORT_VAR_VOLATILE);
	port_free(data);
	if (result)
		debug_failure("set", name, result);
	return result;
}

int core_loader_string(const char *name, const char *utf8)
{
	// The NUL is counted in, as the stored string ends with it: "abc" goes out as 4 units, 8
	// bytes.
	return loader_var_strings(name, utf8, strlen(utf8) + 1);
}

int loader_var_read(const char *name, char *out, size_t size, const char **problem)
{
	uint8_t data[512];
	size_t length = sizeof(data);
	int result = port_var_get(name, data, &length);
	// An unset variable is an ordinary answer: no debug line, and *problem stays as it was.
	if (result == ERR_FILE_NOT_FOUND)
		return result;
	// Static because *problem may point here after the return; a later call rewrites it.
	static char too_long[40];
	snprintf(too_long, sizeof(too_long), "longer than %zu bytes", size - 1);
	*problem = result == ERR_OUT_OF_RANGE ? too_long : "the store failed";
	if (result) {
		debug_failure("read", name, result);
		return ERR_BAD_IMAGE;
	}
	*problem = "not a UTF-16LE string";
	// An even length also keeps data[i + 1] inside the value in the loop below.
	if (length % 2)
		return ERR_BAD_IMAGE;
	size_t at = 0;
	// i is a byte offset, not a unit index; the low byte comes first.
	auto unit = [&](size_t i) { return uint16_t(data[i] | data[i + 1] << 8); };
	for (size_t i = 0; i < length;) {
		// A second unit is offered only if it lies wholly inside the value: with length 6 and i =
		// 4, 7 < 6 fails and one unit is decoded.
		uint16_t units[2] = {unit(i), uint16_t(i + 3 < length ? unit(i + 2) : 0)};
		uint32_t c;
		i += 2 * utf16_decode(units, i + 3 < length ? 2 : 1, &c);
		// The first NUL ends the string and whatever follows is ignored; without one, the loop
		// ends at length.
		if (c == 0)
			break;
		if (unicode_surrogate(c))
			return ERR_BAD_IMAGE;
		uint8_t bytes[4];
		size_t n = utf8_encode(c, bytes);
		// Equality is refused too, to keep a byte for the NUL: size 4 holds three ASCII
		// characters.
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
	// A frequency of 0 means no usable clock, and the variable is then left unset.
	uint64_t frequency = 0, ticks = port_ticks(&frequency);
	if (frequency)
		core_loader_time("LoaderTimeExecUSec", ticks, frequency);
}

// With 2500 ticks at 1000 a second, 2 * 1000000 + 500 * 1000000 / 1000 gives "2500000"; a
// frequency of 0 gives "0".
int core_loader_time(const char *name, uint64_t ticks, uint64_t frequency)
{
	/* Split first, so that no product can overflow. */
	uint64_t micros = frequency ? ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency : 0;
	// The largest 64-bit value has 20 digits, so it fits with its NUL.
	char text[24];
	snprintf(text, sizeof(text), "%llu", (unsigned long long)micros);
	return core_loader_string(name, text);
}
