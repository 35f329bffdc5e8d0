// SPDX-License-Identifier: MIT
#include "tools/compress.h"

#include <libdeflate.h>
#include <lz4.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zstd.h>

#include <cstring>
#include <stdexcept>

#include "host/byteorder.h"

namespace fixture {

namespace {

// Packs kernel images in memory with libdeflate, zstd, liblzma and lz4, and wraps payloads in a
// zboot container. compress picks one encoder by format; zboot_payload maps a method name to a
// format, and its result is what zboot expects as payload. The encoders share a pattern: allocate
// an output buffer, encode, throw on failure, then cut the buffer to the bytes written.
constexpr size_t LZ4_LEGACY_BLOCK = 8 << 20;
constexpr uint32_t ZBOOT_PAYLOAD_OFFSET = 0x1000;

std::string deflate_gzip(const std::string &data, int level)
{
	// Level 0 is replaced by 9, since libdeflate itself takes 0 as no compression.
	libdeflate_compressor *c = libdeflate_alloc_compressor(level ? level : 9);
	if (!c)
		throw std::runtime_error("libdeflate: no compressor");
	// The buffer has the library's worst-case size, so a result of 0 below means failure and not a
	// tight buffer.
	std::string out(libdeflate_gzip_compress_bound(c, data.size()), '\0');
	size_t n = libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size());
	libdeflate_free_compressor(c);
	if (!n)
		throw std::runtime_error("libdeflate: gzip failed");
	out.resize(n);
	return out;
}

std::string zstd_frame(const std::string &data, int level, bool content_size)
{
	ZSTD_CCtx *c = ZSTD_createCCtx();
	ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level ? level : 3);
	ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, content_size);
	ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
	std::string out(ZSTD_compressBound(data.size()), '\0');
	size_t n;
	if (content_size) {
		n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
	} else {
		/* Streamed, as from a pipe: nothing knows the size up front. */
		ZSTD_inBuffer in = {data.data(), data.size(), 0};
		ZSTD_outBuffer to = {out.data(), out.size(), 0};
		n = ZSTD_compressStream2(c, &to, &in, ZSTD_e_end);
		// ZSTD_e_end returns the bytes still to be flushed. Anything but 0 means an unfinished
		// frame, so it becomes size_t(-1), which ZSTD_isError below takes as an error.
		if (!ZSTD_isError(n))
			n = n ? size_t(-1) : to.pos;
	}
	// Freed before the check, so the throw does not leak the context.
	ZSTD_freeCCtx(c);
	if (ZSTD_isError(n))
		throw std::runtime_error("zstd failed");
	out.resize(n);
	return out;
}

std::string lzma_encode(const std::string &data, int level, bool xz)
{
	lzma_stream s = LZMA_STREAM_INIT;
	lzma_options_lzma options;
	lzma_lzma_preset(&options, uint32_t(level));
	// The xz encoder takes the preset number directly; only the .lzma encoder reads options.
	lzma_ret r = xz ? lzma_easy_encoder(&s, uint32_t(level), LZMA_CHECK_CRC32)
			: lzma_alone_encoder(&s, &options);
	if (r != LZMA_OK)
		throw std::runtime_error("liblzma: no encoder");
	// Half as much again plus 4096 bytes, so 1000 bytes of input get 5596. The single lzma_code
	// call must fit its whole output here.
	std::string out(data.size() + data.size() / 2 + 4096, '\0');
	s.next_in = reinterpret_cast<const uint8_t *>(data.data());
	s.avail_in = data.size();
	s.next_out = reinterpret_cast<uint8_t *>(out.data());
	s.avail_out = out.size();
	r = lzma_code(&s, LZMA_FINISH);
	size_t n = out.size() - s.avail_out;
	lzma_end(&s);
	// Only LZMA_STREAM_END says that the stream is complete; LZMA_OK would mean that output is
	// still pending.
	if (r != LZMA_STREAM_END)
		throw std::runtime_error("liblzma: encoding failed");
	out.resize(n);
	return out;
}

std::string lz4_frame(const std::string &data, int level)
{
	LZ4F_preferences_t prefs;
	memset(&prefs, 0, sizeof(prefs));
	// lz4 reads a content size of 0 as unknown, so the frame of empty data states none.
	prefs.frameInfo.contentSize = data.size();
	prefs.compressionLevel = level;
	std::string out(LZ4F_compressFrameBound(data.size(), &prefs), '\0');
	size_t n = LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), &prefs);
	if (LZ4F_isError(n))
		throw std::runtime_error("lz4 frame failed");
	out.resize(n);
	return out;
}

void append_le32(std::string *to, uint32_t value)
{
	uint8_t bytes[4];
	put_le32(bytes, value);
	to->append(reinterpret_cast<const char *>(bytes), 4);
}

std::string lz4_legacy(const std::string &data)
{
	std::string out;
	append_le32(&out, 0x184c2102);
	// One buffer, sized for the worst case of a full block, serves every block in turn.
	std::string block(size_t(LZ4_compressBound(int(LZ4_LEGACY_BLOCK))), '\0');
	for (size_t at = 0; at < data.size(); at += LZ4_LEGACY_BLOCK) {
		// The last block may be short: 20 MiB of data makes blocks of 8, 8 and 4 MiB.
		int length = int(std::min(LZ4_LEGACY_BLOCK, data.size() - at));
		int n = LZ4_compress_default(data.data() + at, block.data(), length, int(block.size()));
		if (n <= 0)
			throw std::runtime_error("lz4 block failed");
		append_le32(&out, uint32_t(n));
		out.append(block, 0, size_t(n));
	}
	// Empty data skips the loop and gives just the magic and this size, 8 bytes. The size is kept
	// modulo 2^32.
	append_le32(&out, uint32_t(data.size()));
	return out;
}

}

std::string compress(packing how, const std::string &data, int level)
{
	switch (how) {
	case packing::gzip:
		return deflate_gzip(data, level);
	case packing::zstd:
		return zstd_frame(data, level, true);
	case packing::zstd_streamed:
		return zstd_frame(data, level, false);
	case packing::xz:
		return lzma_encode(data, level, true);
	case packing::lzma:
		return lzma_encode(data, level, false);
	case packing::lz4:
		return lz4_frame(data, level);
	case packing::lz4_legacy:
		return lz4_legacy(data);
	}
	// Reached only by a value outside the enumeration, as each case returns.
	throw std::logic_error("no such packing");
}

std::string zboot_payload(const std::string &method, const std::string &image, int level)
{
	if (method == "gzip")
		return compress(packing::gzip, image, level);
	if (method == "zstd22" || method == "zstd")
		return compress(packing::zstd, image, level);
	if (method == "xzkern")
		return compress(packing::xz, image, level);
	if (method == "lzma")
		return compress(packing::lzma, image, level);
	if (method == "lz4") {
		/* The kernel's lz4 payload is the legacy format without the appended size. */
		std::string legacy = compress(packing::lz4_legacy, image, level);
		// The legacy output is at least 8 bytes long, so the subtraction cannot wrap. zboot
		// appends the size itself.
		return legacy.substr(0, legacy.size() - 4);
	}
	return "";
}

std::string zboot(const std::string &method, const std::string &payload, uint32_t image_size)
{
	// The zero fill supplies each header byte not set below, and the payload appended later lands
	// exactly at this offset.
	std::string out(ZBOOT_PAYLOAD_OFFSET, '\0');
	auto *head = reinterpret_cast<uint8_t *>(out.data());
	memcpy(head, "MZ\0\0zimg", 8);
	put_le32(head + 8, ZBOOT_PAYLOAD_OFFSET);
	put_le32(head + 12, uint32_t(payload.size()));
	// The name has 32 bytes, from 0x18 up to the field at 0x38; copying at most 31 keeps a
	// terminating NUL.
	memcpy(head + 0x18, method.data(), std::min<size_t>(method.size(), 31));
	put_le32(head + 0x38, 0x818223cd);
	// In the MZ header, 0x3c holds the offset of the PE signature, which is written at 0x40.
	put_le32(head + 0x3c, 0x40);
	memcpy(head + 0x40, "PE\0\0", 4);
	put_le16(head + 0x44, 0xaa64);
	out += payload;
	// A gzip stream already ends with its uncompressed size, so only the other methods get it
	// appended.
	if (method != "gzip")
		append_le32(&out, image_size);
	return out;
}

}
