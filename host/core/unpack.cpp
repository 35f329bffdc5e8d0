// SPDX-License-Identifier: MIT
/*
 * Kernel files as the Image they hold. The format is told by its magic
 * bytes, never by the name. The compressed bytes are read whole into one
 * buffer, decompressed whole into another (the one kept while the file is
 * open), and dropped. Sizes that a file states (gzip's trailer, a zstd or
 * lz4 frame's content size, the xz index, the size the kernel's build
 * appends) only size that buffer; the decoder's own count is what counts,
 * and a stated size that disagrees with it fails the open.
 */
#include <libdeflate.h>
#include <lz4.h>
#include <lz4frame.h>
#include <lzma.h>
#define ZSTD_STATIC_LINKING_ONLY	/* ZSTD_decompressBound */
#include <zstd.h>
#include <zstd_errors.h>

#include "host/byteorder.h"
#include "host/core/internal.h"
#include "host/core/unpack.h"

struct core_unpacked {
	uint8_t *data;
	uint64_t size, position;
};

namespace {

constexpr const char *SOURCE = "host/core/unpack";
constexpr uint64_t SNIFF_BYTES = 64;
/* Deflate codes at best 258 bytes in 2 bits. */
constexpr uint64_t DEFLATE_RATIO_MAX = 1032;
constexpr uint64_t LZ4_LEGACY_BLOCK = 8 << 20;
constexpr uint32_t LZ4_LEGACY_MAGIC = 0x184c2102;
/* The most that LZMA and lz4 frames can expand their input, with room to
 * spare: a stated size beyond it is no reason to ask for that much at once. */
constexpr uint64_t LZMA_RATIO_MAX = 1 << 16;
constexpr uint64_t LZ4_RATIO_MAX = 256;
/* Where nothing states a size: this many times the input to begin with. */
constexpr uint64_t GUESS_RATIO = 4;
constexpr uint64_t GUESS_MIN = 1 << 20;

enum method { PLAIN, GZIP, ZSTD, XZ, LZMA, LZ4_FRAME, LZ4_LEGACY, LZO, ZBOOT };

const char *const METHOD_NAMES[] = {"uncompressed", "gzip", "zstd", "xz", "lzma", "lz4",
				    "legacy lz4", "lzo", "zboot"};

struct magic {
	method found;
	uint8_t length;
	uint8_t bytes[9];
};

const magic MAGICS[] = {
	{GZIP, 2, {0x1f, 0x8b}},
	{ZSTD, 4, {0x28, 0xb5, 0x2f, 0xfd}},
	{XZ, 6, {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00}},
	{LZ4_FRAME, 4, {0x04, 0x22, 0x4d, 0x18}},
	{LZ4_LEGACY, 4, {0x02, 0x21, 0x4c, 0x18}},
	{LZMA, 3, {0x5d, 0x00, 0x00}},
	{LZO, 9, {0x89, 0x4c, 0x5a, 0x4f, 0x00, 0x0d, 0x0a, 0x1a, 0x0a}},
};

/* zboot's names of its payload's compression, as the kernel's build writes them. */
struct zboot_name {
	const char *name;
	method found;
};

const zboot_name ZBOOT_NAMES[] = {
	{"gzip", GZIP}, {"zstd22", ZSTD}, {"zstd", ZSTD}, {"xzkern", XZ},
	{"lzma", LZMA}, {"lz4", LZ4_LEGACY}, {"lzo", LZO},
};

constexpr uint64_t ZBOOT_HEADER = 0x38;
constexpr uint64_t ZBOOT_NAME_AT = 0x18, ZBOOT_NAME_MAX = 32;

/* One open's work: the input, the growing output and the limit. */
struct job {
	const char *name;
	method how;
	bool zboot;		/* how is the method of a zboot payload */
	const uint8_t *in;
	uint64_t in_size;
	uint64_t consumed;	/* of the input, by the decoder */
	uint8_t *out;
	uint64_t out_size, capacity;
	uint64_t limit;
	uint64_t decode_ticks;	/* of the decompression alone, without the read */
	uint64_t reported;	/* of the input, as the decompression's progress */
};

/* The decompression's progress: the input it has consumed. */
void decoded(job *j, uint64_t consumed)
{
	if (consumed <= j->reported)
		return;
	core_progress_read(FILE_KIND_KERNEL, consumed - j->reported);
	j->reported = consumed;
}

/* What a streaming decoder is given at a time, so that its progress shows. */
constexpr uint64_t FEED = 1 << 20;

/* Every failure of a decoder: "cannot decompress 'NAME': CAUSE". */
int fail(job *j, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int fail(job *j, int code, const char *fmt, ...)
{
	char cause[160];
	va_list args;
	va_start(args, fmt);
	vsnprintf(cause, sizeof(cause), fmt, args);
	va_end(args);
	return error_raise(code, "cannot decompress '%s': %s", j->name, cause);
}

int truncated(job *j)
{
	return fail(j, ERR_BAD_IMAGE, "%s data truncated", METHOD_NAMES[j->how]);
}

int corrupt(job *j)
{
	return fail(j, ERR_BAD_IMAGE, "%s data corrupt", METHOD_NAMES[j->how]);
}

/* A size the file states, beyond the limit: refused before it is asked for. */
int too_big_stated(job *j, uint64_t size)
{
	return fail(j, ERR_OUT_OF_MEMORY, "the Image of %llu bytes it states is larger than the memory "
		    "(%llu bytes)", (unsigned long long)size, (unsigned long long)j->limit);
}

/* The output grew past the limit. */
int too_big(job *j)
{
	return fail(j, ERR_OUT_OF_MEMORY, "the Image is larger than the memory (more than %llu bytes)",
		    (unsigned long long)j->limit);
}

/*
 * Room for at least want bytes of output. The buffer is replaced by a
 * larger one (twice the old, or want) and the bytes so far copied over;
 * nothing beyond the limit is asked for.
 */
int reserve(job *j, uint64_t want)
{
	if (want <= j->capacity)
		return 0;
	if (want > j->limit)
		return too_big(j);
	uint64_t capacity = j->capacity > j->limit / 2 ? j->limit : 2 * j->capacity;
	if (capacity < want)
		capacity = want;
	if (capacity > SIZE_MAX)
		return too_big(j);
	uint8_t *grown = (uint8_t *)port_alloc(size_t(capacity));
	if (!grown)
		return fail(j, ERR_OUT_OF_MEMORY, "the Image is larger than the memory (%llu bytes "
			    "could not be had)", (unsigned long long)capacity);
	if (j->out_size)
		memcpy(grown, j->out, size_t(j->out_size));
	port_free(j->out);
	j->out = grown;
	j->capacity = capacity;
	return 0;
}

/* The first buffer: a stated size when there is one that the input could
 * hold at ratio, else a guess; the buffer grows as the data comes. */
int reserve_first(job *j, uint64_t stated, uint64_t ratio)
{
	uint64_t bound = j->in_size > UINT64_MAX / ratio ? UINT64_MAX : j->in_size * ratio;
	if (stated && stated <= bound)
		return reserve(j, stated);
	uint64_t guess = j->in_size > UINT64_MAX / GUESS_RATIO ? UINT64_MAX : j->in_size * GUESS_RATIO;
	if (guess < GUESS_MIN)
		guess = GUESS_MIN;
	return reserve(j, guess < j->limit ? guess : j->limit);
}

int gzip_decode(job *j)
{
	const uint8_t *in = j->in;
	uint64_t size = j->in_size, at = 10;
	if (size < 10)
		return truncated(j);
	uint8_t flags = in[3];
	if (in[2] != 8 || (flags & 0xe0))
		return corrupt(j);
	if (flags & 0x04) {
		if (size < at + 2)
			return truncated(j);
		at += 2 + get_le16(in + at);
	}
	static const uint8_t TEXTS[] = {0x08, 0x10};	/* a name, a comment */
	for (uint8_t text : TEXTS)
		if (flags & text) {
			while (at < size && in[at])
				at++;
			at++;
		}
	if (flags & 0x02)
		at += 2;
	if (at >= size)
		return truncated(j);

	/* The trailer's size, where a plain gzip file has it, is only a hint:
	 * it is modulo 4 GiB, and nothing vouches for it. */
	uint64_t body = size - at;
	uint64_t bound = body > UINT64_MAX / DEFLATE_RATIO_MAX ? UINT64_MAX : body * DEFLATE_RATIO_MAX;
	uint64_t hint = get_le32(in + size - 4);
	if (hint > bound || hint > j->limit)
		hint = 0;
	if (reserve_first(j, hint, DEFLATE_RATIO_MAX))
		return current_error;

	libdeflate_decompressor *d = libdeflate_alloc_decompressor();
	if (!d)
		return fail(j, ERR_OUT_OF_MEMORY, "out of memory");
	size_t used_in = 0, used_out = 0;
	libdeflate_result r;
	while ((r = libdeflate_deflate_decompress_ex(d, in + at, size_t(body), j->out,
						     size_t(j->capacity), &used_in, &used_out)) ==
	       LIBDEFLATE_INSUFFICIENT_SPACE) {
		if (j->capacity >= bound) {
			libdeflate_free_decompressor(d);
			return corrupt(j);
		}
		if (reserve(j, j->capacity + 1)) {
			libdeflate_free_decompressor(d);
			return current_error;
		}
	}
	libdeflate_free_decompressor(d);
	if (r != LIBDEFLATE_SUCCESS)
		return fail(j, ERR_BAD_IMAGE, "gzip data corrupt or truncated");
	j->out_size = used_out;
	at += used_in;
	if (size - at < 8)
		return truncated(j);
	if (get_le32(in + at) != libdeflate_crc32(0, j->out, used_out))
		return fail(j, ERR_BAD_IMAGE, "gzip data corrupt (its CRC does not match)");
	uint32_t stated = get_le32(in + at + 4);
	if (stated != uint32_t(used_out))
		return fail(j, ERR_BAD_IMAGE, "wrong size trailer: %lu bytes stated, %llu decompressed",
			    (unsigned long)stated, (unsigned long long)used_out);
	j->consumed = at + 8;
	return 0;
}

int zstd_failure(job *j, size_t code)
{
	ZSTD_ErrorCode e = ZSTD_getErrorCode(code);
	if (e == ZSTD_error_srcSize_wrong)
		return truncated(j);
	if (e == ZSTD_error_memory_allocation)
		return fail(j, ERR_OUT_OF_MEMORY, "out of memory");
	if (e == ZSTD_error_frameParameter_windowTooLarge)
		return fail(j, ERR_NOT_SUPPORTED, "zstd window larger than 128 MiB");
	return fail(j, ERR_BAD_IMAGE, "zstd data corrupt (%s)", ZSTD_getErrorName(code));
}

int zstd_decode(job *j, uint64_t stated)
{
	size_t frame = ZSTD_findFrameCompressedSize(j->in, size_t(j->in_size));
	if (ZSTD_isError(frame))
		return zstd_failure(j, frame);
	unsigned long long content = ZSTD_getFrameContentSize(j->in, frame);
	unsigned long long bound = ZSTD_decompressBound(j->in, frame);
	if (content == ZSTD_CONTENTSIZE_ERROR || bound == ZSTD_CONTENTSIZE_ERROR)
		return corrupt(j);
	j->consumed = frame;
	if (content != ZSTD_CONTENTSIZE_UNKNOWN) {
		/* Claimed by the frame: refused unless it could be true and fits. */
		if (content > bound)
			return corrupt(j);
		if (content > j->limit)
			return too_big_stated(j, content);
		if (reserve(j, content ? content : 1))
			return current_error;
		size_t r = ZSTD_decompress(j->out, size_t(j->capacity), j->in, frame);
		if (ZSTD_isError(r))
			return zstd_failure(j, r);
		j->out_size = r;
		return r == content ? 0 : corrupt(j);
	}

	if (reserve_first(j, stated && stated <= bound ? stated : 0, UINT64_MAX))
		return current_error;
	ZSTD_DCtx *d = ZSTD_createDCtx();
	if (!d)
		return fail(j, ERR_OUT_OF_MEMORY, "out of memory");
	ZSTD_inBuffer from = {j->in, frame, 0};
	int result = 0;
	for (;;) {
		ZSTD_outBuffer to = {j->out, size_t(j->capacity), size_t(j->out_size)};
		size_t r = ZSTD_decompressStream(d, &to, &from);
		j->out_size = to.pos;
		decoded(j, from.pos);
		if (ZSTD_isError(r)) {
			result = zstd_failure(j, r);
			break;
		}
		if (r == 0)
			break;
		if (from.pos == from.size && to.pos < to.size) {
			result = truncated(j);
			break;
		}
		if (to.pos == to.size && (result = reserve(j, j->capacity + 1)))
			break;
	}
	ZSTD_freeDCtx(d);
	return result;
}

/* The xz index's total, read from the stream's footer at the end or before
 * an appended size: 0 when neither is there. */
uint64_t xz_stated(const job *j)
{
	static const uint64_t TAILS[] = {0, 4};
	for (uint64_t tail : TAILS) {
		if (j->in_size < 2 * LZMA_STREAM_HEADER_SIZE + tail)
			continue;
		const uint8_t *footer = j->in + j->in_size - tail - LZMA_STREAM_HEADER_SIZE;
		lzma_stream_flags flags;
		if (lzma_stream_footer_decode(&flags, footer) != LZMA_OK ||
		    flags.backward_size > uint64_t(footer - j->in) - LZMA_STREAM_HEADER_SIZE)
			continue;
		lzma_index *index = nullptr;
		uint64_t memory = 1 << 20;
		size_t at = 0;
		if (lzma_index_buffer_decode(&index, &memory, nullptr, footer - flags.backward_size, &at,
					     size_t(flags.backward_size)) != LZMA_OK)
			continue;
		uint64_t total = lzma_index_uncompressed_size(index);
		lzma_index_end(index, nullptr);
		return total;
	}
	return 0;
}

int lzma_decode(job *j, uint64_t stated)
{
	lzma_stream s = LZMA_STREAM_INIT;
	lzma_ret r;
	if (j->how == XZ) {
		r = lzma_stream_decoder(&s, j->limit, 0);
		if (!stated)
			stated = xz_stated(j);
	} else {
		r = lzma_alone_decoder(&s, j->limit);
		uint64_t header = j->in_size >= 13 ? get_le64(j->in + 5) : UINT64_MAX;
		if (!stated && header != UINT64_MAX)
			stated = header;
	}
	if (r != LZMA_OK)
		return fail(j, ERR_OUT_OF_MEMORY, "out of memory");
	if (stated > j->limit) {
		lzma_end(&s);
		return too_big_stated(j, stated);
	}
	int result = reserve_first(j, stated, LZMA_RATIO_MAX);
	uint64_t fed = 0;
	while (!result) {
		if (s.avail_in == 0 && fed < j->in_size) {
			s.next_in = j->in + fed;
			s.avail_in = size_t(j->in_size - fed < FEED ? j->in_size - fed : FEED);
			fed += s.avail_in;
		}
		s.next_out = j->out + j->out_size;
		s.avail_out = size_t(j->capacity - j->out_size);
		r = lzma_code(&s, fed == j->in_size ? LZMA_FINISH : LZMA_RUN);
		j->out_size = j->capacity - s.avail_out;
		decoded(j, fed - s.avail_in);
		if (r == LZMA_STREAM_END)
			break;
		if (r == LZMA_OK || (r == LZMA_BUF_ERROR && s.avail_out == 0)) {
			/* OK with room left: the input ran out, which the next call says. */
			if (s.avail_out == 0)
				result = reserve(j, j->capacity + 1);
			continue;
		}
		if (r == LZMA_BUF_ERROR)
			result = truncated(j);
		else if (r == LZMA_MEM_ERROR)
			result = fail(j, ERR_OUT_OF_MEMORY, "out of memory");
		else if (r == LZMA_MEMLIMIT_ERROR)
			result = fail(j, ERR_OUT_OF_MEMORY, "its dictionary of %llu bytes is larger than the memory (%llu bytes)",
				      (unsigned long long)lzma_memusage(&s), (unsigned long long)j->limit);
		else if (r == LZMA_OPTIONS_ERROR || r == LZMA_UNSUPPORTED_CHECK)
			result = fail(j, ERR_NOT_SUPPORTED, "%s options not supported", METHOD_NAMES[j->how]);
		else
			result = corrupt(j);
	}
	j->consumed = fed - s.avail_in;
	lzma_end(&s);
	return result;
}

int lz4_frame_decode(job *j)
{
	LZ4F_dctx *d;
	if (LZ4F_isError(LZ4F_createDecompressionContext(&d, LZ4F_VERSION)))
		return fail(j, ERR_OUT_OF_MEMORY, "out of memory");
	LZ4F_frameInfo_t info;
	size_t at = size_t(j->in_size);
	size_t r = LZ4F_getFrameInfo(d, &info, j->in, &at);
	int result = 0;
	if (LZ4F_isError(r))
		result = at < j->in_size ? corrupt(j) : truncated(j);
	else if (info.contentSize > j->limit)
		result = too_big_stated(j, info.contentSize);
	else
		result = reserve_first(j, info.contentSize, LZ4_RATIO_MAX);
	while (!result && r) {
		if (at == j->in_size) {
			result = truncated(j);
			break;
		}
		if (j->out_size == j->capacity && (result = reserve(j, j->capacity + 1)))
			break;
		size_t out = size_t(j->capacity - j->out_size), in = size_t(j->in_size - at);
		r = LZ4F_decompress(d, j->out + j->out_size, &out, j->in + at, &in, nullptr);
		if (LZ4F_isError(r))
			result = corrupt(j);
		j->out_size += out;
		at += in;
		decoded(j, at);
	}
	LZ4F_freeDecompressionContext(d);
	if (!result && info.contentSize && info.contentSize != j->out_size)
		result = corrupt(j);
	j->consumed = at;
	return result;
}

/* The kernel's Image.lz4: the legacy magic, then blocks of a 32-bit size
 * and at most 8 MiB of output each, to the end (or to the size the build
 * appends). Nothing marks the last block but its being short: a stream
 * that ends after a full one with no size to vouch for it may have been
 * cut there, as may one that ends before its first. */
int lz4_legacy_decode(job *j, uint64_t stated)
{
	uint64_t at = 4;
	bool sized = stated != 0, full = false;
	if (!stated && j->in_size >= 8)
		stated = get_le32(j->in + j->in_size - 4);
	if (reserve_first(j, stated <= j->limit ? stated : 0, LZ4_RATIO_MAX))
		return current_error;
	while (at < j->in_size) {
		if (j->in_size - at < 4)
			return truncated(j);
		uint32_t block = get_le32(j->in + at);
		if (block == LZ4_LEGACY_MAGIC) {
			at += 4;
			continue;
		}
		if (j->in_size - at == 4) {
			sized = true;	/* the appended size */
			break;
		}
		if (block > uint32_t(LZ4_compressBound(int(LZ4_LEGACY_BLOCK))))
			return corrupt(j);
		if (block > j->in_size - at - 4)
			return truncated(j);
		uint64_t want = j->out_size + LZ4_LEGACY_BLOCK;
		if (want > j->limit)
			want = j->limit;
		if (reserve(j, want))
			return current_error;
		int room = int(j->capacity - j->out_size < LZ4_LEGACY_BLOCK ? j->capacity - j->out_size
									    : LZ4_LEGACY_BLOCK);
		int n = LZ4_decompress_safe((const char *)j->in + at + 4, (char *)j->out + j->out_size,
					    int(block), room);
		if (n < 0)
			return room < int(LZ4_LEGACY_BLOCK) ? too_big(j) : corrupt(j);
		j->out_size += uint64_t(n);
		full = uint64_t(n) == LZ4_LEGACY_BLOCK;
		at += 4 + block;
		decoded(j, at);
	}
	if ((full && !sized) || j->out_size == 0)
		return truncated(j);
	j->consumed = at;
	return 0;
}

int decode(job *j, uint64_t stated)
{
	switch (j->how) {
	case GZIP:
		return gzip_decode(j);
	case ZSTD:
		return zstd_decode(j, stated);
	case XZ:
	case LZMA:
		return lzma_decode(j, stated);
	case LZ4_FRAME:
		return lz4_frame_decode(j);
	case LZ4_LEGACY:
		return lz4_legacy_decode(j, stated);
	default:
		return fail(j, ERR_NOT_SUPPORTED, "%s compression not supported", METHOD_NAMES[j->how]);
	}
}

method sniff(const uint8_t *head, uint64_t length)
{
	if (length >= ZBOOT_HEADER && head[0] == 'M' && head[1] == 'Z' && memcmp(head + 4, "zimg", 4) == 0)
		return ZBOOT;
	for (const magic &m : MAGICS)
		if (length >= m.length && memcmp(head, m.bytes, m.length) == 0)
			return m.found;
	return PLAIN;
}

/* The compressed bytes at offset, read whole and counted as the load. */
int read_input(job *j, core_raw_read read, void *source, uint64_t offset, uint64_t length,
	       uint8_t **input)
{
	/* Stored blocks make the worst data a little larger than itself. */
	if (length > SIZE_MAX || length - length / 16 > j->limit)
		return fail(j, ERR_OUT_OF_MEMORY, "%llu compressed bytes hold more than the memory",
			    (unsigned long long)length);
	uint8_t *buffer = (uint8_t *)port_alloc(size_t(length));
	if (!buffer)
		return fail(j, ERR_OUT_OF_MEMORY, "out of memory for the %llu compressed bytes",
			    (unsigned long long)length);
	for (uint64_t done = 0; done < length;) {
		uint64_t chunk = length - done < CORE_PROGRESS_CHUNK ? length - done : CORE_PROGRESS_CHUNK;
		int64_t n = read(source, offset + done, buffer + done, chunk);
		if (n <= 0) {
			port_free(buffer);
			if (n < 0 || current_error)
				return current_error ? current_error : error_raise(ERR_FILE_READ, "read error");
			return error_raise(ERR_FILE_READ, "premature end of file %s", j->name);
		}
		done += uint64_t(n);
		core_progress_read(FILE_KIND_KERNEL, uint64_t(n));
	}
	*input = buffer;
	return 0;
}

/* What a zboot header says: the payload's place, its method and the size
 * the build appended to it (0 for gzip, which carries its own). */
int zboot_payload(job *j, const uint8_t *head, uint64_t file_size, uint64_t *offset,
		  uint64_t *length, uint64_t *stated_at)
{
	const char *name = (const char *)head + ZBOOT_NAME_AT;
	char shown[ZBOOT_NAME_MAX + 1];
	size_t n = 0;
	while (n < ZBOOT_NAME_MAX && name[n]) {
		shown[n] = name[n] >= 0x20 && name[n] < 0x7f && name[n] != '\'' ? name[n] : '?';
		n++;
	}
	shown[n] = 0;
	j->how = PLAIN;
	j->zboot = true;
	for (const zboot_name &z : ZBOOT_NAMES)
		if (n < ZBOOT_NAME_MAX && core_streq(shown, z.name))
			j->how = z.found;
	if (j->how == PLAIN || j->how == LZO)
		return fail(j, ERR_NOT_SUPPORTED, "zboot compression '%s' not supported", shown);
	*offset = get_le32(head + 8);
	*length = get_le32(head + 12);
	uint64_t end = *offset + *length + (j->how == GZIP ? 0 : 4);
	if (*length == 0 || end > file_size)
		return fail(j, ERR_BAD_IMAGE, "zboot payload (%llu bytes at %llu) outside the file",
			    (unsigned long long)*length, (unsigned long long)*offset);
	*stated_at = j->how == GZIP ? 0 : *offset + *length;
	return 0;
}

/* Bytes after the stream: none, zero padding, or the build's appended
 * size, which then must be the Image's. Anything else would be a second
 * stream (a concatenated gzip member, another zstd frame) whose bytes the
 * Image would lack. */
int check_tail(job *j, uint64_t stated)
{
	uint64_t left = j->in_size - j->consumed;
	if (!stated && left == 4)
		stated = get_le32(j->in + j->consumed);
	else
		for (uint64_t at = j->consumed; at < j->in_size; at++)
			if (j->in[at])
				return fail(j, ERR_BAD_IMAGE, "%llu bytes after the end of the %s data",
					    (unsigned long long)left, METHOD_NAMES[j->how]);
	if (stated && stated != uint32_t(j->out_size))
		return fail(j, ERR_BAD_IMAGE, "wrong size trailer: %llu bytes stated, %llu decompressed",
			    (unsigned long long)stated, (unsigned long long)j->out_size);
	return 0;
}

uint64_t micros(uint64_t ticks, uint64_t frequency)
{
	return frequency ? ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency : 0;
}

int unpack(job *j, uint64_t file_size, const uint8_t *head, core_raw_read read, void *source)
{
	uint64_t offset = 0, length = file_size, stated = 0, stated_at = 0;
	if (j->how == ZBOOT && zboot_payload(j, head, file_size, &offset, &length, &stated_at))
		return current_error;
	if (stated_at) {
		uint8_t size[4];
		if (read(source, stated_at, size, 4) != 4)
			return current_error ? current_error : truncated(j);
		stated = get_le32(size);
		if (stated > j->limit)
			return too_big_stated(j, stated);
	}
	if (j->how == LZO)
		return decode(j, 0);
	uint8_t *input = nullptr;
	if (read_input(j, read, source, offset, length, &input))
		return current_error;
	j->in = input;
	j->in_size = length;
	/* The decompression is a load of its own, its figures the input. */
	core_progress_closed(FILE_KIND_KERNEL);
	core_progress_opened(FILE_KIND_KERNEL, length);
	uint64_t frequency, start = port_ticks(&frequency);
	int r = decode(j, stated);
	if (!r)
		r = check_tail(j, stated);
	decoded(j, j->consumed);
	j->decode_ticks = port_ticks(&frequency) - start;
	port_free(input);
	j->in = nullptr;
	return r;
}

}

int core_unpack_kernel(const char *name, uint64_t file_size, core_raw_read read, void *source,
		       uint64_t limit, core_unpacked **unpacked)
{
	uint8_t head[SNIFF_BYTES];
	uint64_t length = file_size < SNIFF_BYTES ? file_size : SNIFF_BYTES;
	*unpacked = nullptr;
	if (read(source, 0, head, length) != int64_t(length))
		return current_error ? current_error
				     : error_raise(ERR_FILE_READ, "premature end of file %s", name);
	job j = {name, sniff(head, length), false, nullptr, 0, 0, nullptr, 0, 0, limit, 0, 0};
	if (j.how == PLAIN)
		return 0;

	uint64_t frequency = 0, start = port_ticks(&frequency);
	core_progress_opened(FILE_KIND_KERNEL, file_size);
	int r = unpack(&j, file_size, head, read, source);
	core_progress_closed(FILE_KIND_KERNEL);
	core_unpacked *result = r ? nullptr : (core_unpacked *)port_alloc(sizeof(core_unpacked));
	if (!r && !result)
		r = fail(&j, ERR_OUT_OF_MEMORY, "out of memory");
	if (r) {
		port_free(j.out);
		return r;
	}
	uint64_t total = port_ticks(&frequency) - start;
	debug_print(SOURCE, __LINE__, "linux",
		    "%s: %s%s, %llu bytes decompressed to %llu in %llu us, read in %llu us\n", name,
		    j.zboot ? "zboot " : "", METHOD_NAMES[j.how], (unsigned long long)file_size,
		    (unsigned long long)j.out_size, (unsigned long long)micros(j.decode_ticks, frequency),
		    (unsigned long long)micros(total - j.decode_ticks, frequency));
	*result = core_unpacked{j.out, j.out_size, 0};
	*unpacked = result;
	return 0;
}

uint64_t core_unpacked_size(const core_unpacked *unpacked)
{
	return unpacked->size;
}

int64_t core_unpacked_read(core_unpacked *unpacked, void *buffer, uint64_t length)
{
	uint64_t left = unpacked->size - unpacked->position;
	if (length > left)
		length = left;
	memcpy(buffer, unpacked->data + unpacked->position, size_t(length));
	unpacked->position += length;
	core_progress_read(FILE_KIND_KERNEL, length);
	return int64_t(length);
}

void core_unpacked_seek(core_unpacked *unpacked, uint64_t position)
{
	unpacked->position = position < unpacked->size ? position : unpacked->size;
}

void core_unpacked_free(core_unpacked *unpacked)
{
	if (!unpacked)
		return;
	port_free(unpacked->data);
	port_free(unpacked);
}
