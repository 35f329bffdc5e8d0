// SPDX-License-Identifier: MIT
/*
 * The kernel file's format sniffing and decompression on hostile bytes.
 * Half the inputs are raw bytes behind a chosen magic (or zboot header);
 * the other half are data compressed by the libraries, then perhaps cut or
 * with a byte changed. Every open either gives the Image or fails with one
 * line naming the file; a stream left whole gives back exactly its data,
 * and one cut short gives it back or nothing (never a part of it); nothing
 * larger than the limit is ever handed out.
 */
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "fuzz/check.h"
#include "host/byteorder.h"
#include "host/core/core.h"
#include "host/core/unpack.h"
#include "tools/compress.h"

namespace {

constexpr uint64_t LIMIT = 16 << 20;
const char NAME[] = "/fuzz/vmlinuz";

int64_t from_memory(void *source, uint64_t offset, void *buffer, uint64_t length)
{
	auto *file = static_cast<const std::string *>(source);
	if (offset >= file->size())
		return 0;
	uint64_t n = std::min<uint64_t>(length, file->size() - offset);
	memcpy(buffer, file->data() + offset, n);
	return int64_t(n);
}

const std::string PREFIXES[] = {
	std::string("\x1f\x8b\x08", 3), std::string("\x28\xb5\x2f\xfd", 4),
	std::string("\xfd\x37\x7a\x58\x5a\x00", 6), std::string("\x04\x22\x4d\x18", 4),
	std::string("\x02\x21\x4c\x18", 4), std::string("\x5d\x00\x00", 3), "MZ\0\0zimg",
};

const fixture::packing PACKINGS[] = {
	fixture::packing::gzip, fixture::packing::zstd, fixture::packing::zstd_streamed,
	fixture::packing::xz, fixture::packing::lzma, fixture::packing::lz4, fixture::packing::lz4_legacy,
};

const char *const ZBOOT_METHODS[] = {"gzip", "zstd22", "xzkern", "lz4", "lzma"};

/* Opens file; on success returns the Image read back through a handle,
 * and whether it was decompressed. */
bool open_kernel(const std::string &file, std::string *image, bool *decompressed)
{
	core_unpacked *unpacked = nullptr;
	current_error = 0;
	int r = core_unpack_kernel(NAME, file.size(), from_memory, const_cast<std::string *>(&file), LIMIT,
				   &unpacked);
	std::string message = core_error_message();
	core_error_clear();
	if (r) {
		CHECK(!unpacked, "a failed open handed out an Image");
		CHECK(message.find(NAME) != std::string::npos && message.find('\n') == std::string::npos,
		      "the error \"%s\" does not name the file on one line", shown(message).c_str());
		return false;
	}
	*decompressed = unpacked != nullptr;
	if (!unpacked) {
		*image = file;
		return true;
	}
	uint64_t size = core_unpacked_size(unpacked);
	CHECK(size <= LIMIT, "an Image of %llu bytes past the limit", (unsigned long long)size);
	image->assign(size, '\0');
	uint64_t half = size / 2;
	CHECK(core_unpacked_read(unpacked, image->data(), half) == int64_t(half), "short first read");
	CHECK(core_unpacked_read(unpacked, image->data() + half, size) == int64_t(size - half),
	      "the second read is not the rest");
	CHECK(core_unpacked_read(unpacked, image->data(), 1) == 0, "a read past the end gave bytes");
	core_unpacked_free(unpacked);
	return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider in(data, size);
	std::string file, image, expected;
	bool whole = false, cut = false, decompressed = false;
	if (in.ConsumeBool()) {
		const std::string &prefix = in.PickValueInArray(PREFIXES);
		file = prefix + in.ConsumeRemainingBytesAsString();
	} else {
		bool zboot = in.ConsumeBool();
		const char *method = in.PickValueInArray(ZBOOT_METHODS);
		fixture::packing how = in.PickValueInArray(PACKINGS);
		int change = in.ConsumeIntegralInRange(0, 2);	/* none, cut, flip */
		uint32_t where = in.ConsumeIntegral<uint32_t>();
		expected = in.ConsumeRemainingBytesAsString();
		/* Repeated so that the data compresses as an Image does. */
		while (!expected.empty() && expected.size() < 4096)
			expected += expected;
		file = zboot ? fixture::zboot(method, fixture::zboot_payload(method, expected, 1),
					      uint32_t(expected.size()))
			     : fixture::compress(how, expected, 1);
		if (change == 1 && !file.empty())
			file.resize(where % file.size());
		else if (change == 2 && !file.empty())
			file[where % file.size()] ^= char(1 + (where >> 24) % 255);
		whole = change == 0 && !expected.empty();
		cut = change == 1 && !expected.empty();
	}
	bool opened = open_kernel(file, &image, &decompressed);
	if (whole) {
		CHECK(opened, "a whole stream was refused");
		CHECK(image == expected, "a whole stream gave %zu bytes, not its %zu", image.size(),
		      expected.size());
	}
	if (cut && opened && decompressed)
		CHECK(image == expected, "a stream cut to %zu bytes gave %zu bytes, not its %zu or none",
		      file.size(), image.size(), expected.size());
	return 0;
}
