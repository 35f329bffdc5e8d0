// SPDX-License-Identifier: MIT
/*
 * What the TPM holds, for "set debug=tpm": PCR 8 read back with
 * TPM2_PCR_Read and the PCR 8 events of the firmware's event log.
 *
 * The firmware says where the log starts and where its last record starts.
 * Records follow each other, so every record before the last must end at or
 * before the start of the last one, and none is read past that; the last
 * record's end is not said, and its sizes are capped instead.
 */
#include <stdio.h>
#include <string.h>

#include "host/byteorder.h"
#define EFI_SOURCE "host/efi/tpm_log"
#define EFI_DEBUG_CONDITION "tpm"
#include "host/efi/efi_host.h"

#define MAX_ALGORITHMS 8
#define MAX_DIGEST 64
#define MAX_EVENT_DATA (16u << 20)
/* The most bytes the last record may hold. */
#define MAX_LAST_RECORD                                                                            \
	(sizeof(TCG_PCR_EVENT2_HEADER) + MAX_ALGORITHMS * (2 + MAX_DIGEST) + 4 + MAX_EVENT_DATA)

/* Lowercase hex of n bytes; out holds 2n + 1. */
static void hex_text(char *out, const uint8_t *bytes, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	for (size_t i = 0; i < n; i++) {
		out[2 * i] = digits[bytes[i] >> 4];
		out[2 * i + 1] = digits[bytes[i] & 15];
	}
	out[2 * n] = 0;
}

/* Printable ASCII as it is; other bytes, the backslash and the quote as
 * \xNN, so the console shows every byte. From port_alloc. */
static char *escaped(const uint8_t *data, uint32_t size)
{
	char *out = (char *)port_alloc((size_t)size * 4 + 1);
	char *p = out;

	if (!out)
		return nullptr;
	for (uint32_t i = 0; i < size; i++) {
		uint8_t c = data[i];
		if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'')
			*p++ = (char)c;
		else
			p += snprintf(p, 5, "\\x%02x", c);
	}
	*p = 0;
	return out;
}

static void report_pcr(EFI_TCG2_PROTOCOL *tcg2)
{
	uint8_t command[20], response[64];
	char hex[2 * TCG_SHA256_SIZE + 1];
	EFI_STATUS status;

	put_be16(command, 0x8001);		/* TPM_ST_NO_SESSIONS */
	put_be32(command + 2, sizeof(command));
	put_be32(command + 6, 0x0000017e);	/* TPM_CC_PCR_Read */
	put_be32(command + 10, 1);		/* one selection */
	put_be16(command + 14, TCG_ALG_SHA256);
	command[16] = 3;			/* PCRs 0 to 23 */
	command[17] = 0;
	command[18] = 1 << (EFI_TPM_PCR - 8);
	command[19] = 0;
	memset(response, 0, sizeof(response));
	status = tcg2->SubmitCommand(tcg2, sizeof(command), command, sizeof(response), response);
	if (status != EFI_SUCCESS) {
		efi_debug("tpm: PCR_Read: %s\n", efi_status_text(status));
		return;
	}
	/* tag, size, code, update counter, the selection (10 bytes), the
	 * digest count and the first digest's size. */
	uint32_t code = get_be32(response + 6);
	if (code != 0 || get_be32(response + 24) != 1 || get_be16(response + 28) != TCG_SHA256_SIZE) {
		efi_debug("tpm: PCR_Read: response code %#x, no sha256 digest\n", code);
		return;
	}
	hex_text(hex, response + 30, TCG_SHA256_SIZE);
	efi_debug("tpm: pcr %d sha256 %s\n", EFI_TPM_PCR, hex);
}

/* The bytes of one record: read from at, no more than left of them. */
struct record_reader {
	const uint8_t *at;
	uint64_t left;
};

static bool skip(record_reader *r, uint64_t size, const uint8_t **start)
{
	if (r->left < size)
		return false;
	*start = r->at;
	r->at += size;
	r->left -= size;
	return true;
}

static bool take(record_reader *r, void *out, size_t size)
{
	const uint8_t *start;

	if (!skip(r, size, &start))
		return false;
	memcpy(out, start, size);
	return true;
}

/* Digest sizes by algorithm, from the Spec ID event. */
struct log_algorithms {
	uint32_t count;
	TCG_SPEC_ID_ALGORITHM list[MAX_ALGORITHMS];
};

static bool read_spec_id(record_reader *r, log_algorithms *algorithms)
{
	TCG_PCR_EVENT_HEADER header;
	TCG_SPEC_ID_EVENT id;
	record_reader event;
	const uint8_t *data;

	if (!take(r, &header, sizeof(header)) || !skip(r, header.EventSize, &data))
		return false;
	event = {data, header.EventSize};
	if (!take(&event, &id, sizeof(id)) ||
	    memcmp(id.Signature, TCG_SPEC_ID_SIGNATURE, sizeof(id.Signature)) != 0 ||
	    id.NumberOfAlgorithms == 0 || id.NumberOfAlgorithms > MAX_ALGORITHMS)
		return false;
	algorithms->count = id.NumberOfAlgorithms;
	for (uint32_t i = 0; i < algorithms->count; i++)
		if (!take(&event, &algorithms->list[i], sizeof(algorithms->list[i])) ||
		    algorithms->list[i].DigestSize > MAX_DIGEST)
			return false;
	return true;
}

static int digest_size(const log_algorithms *algorithms, uint16_t id)
{
	for (uint32_t i = 0; i < algorithms->count; i++)
		if (algorithms->list[i].AlgorithmId == id)
			return algorithms->list[i].DigestSize;
	return -1;
}

/* One TCG_PCR_EVENT2, shown when it is of our PCR; false on a record that
 * makes no sense or does not fit. */
static bool read_event(record_reader *r, const log_algorithms *algorithms)
{
	TCG_PCR_EVENT2_HEADER header;
	const uint8_t *sha256 = nullptr, *digest, *data;
	char hex[2 * TCG_SHA256_SIZE + 1] = "none";
	uint32_t data_size;

	if (!take(r, &header, sizeof(header)) || header.DigestCount > algorithms->count)
		return false;
	for (uint32_t i = 0; i < header.DigestCount; i++) {
		uint16_t id;
		int size;
		if (!take(r, &id, sizeof(id)) || (size = digest_size(algorithms, id)) < 0 ||
		    !skip(r, (uint64_t)size, &digest))
			return false;
		if (id == TCG_ALG_SHA256 && size == TCG_SHA256_SIZE)
			sha256 = digest;
	}
	if (!take(r, &data_size, sizeof(data_size)) || data_size > MAX_EVENT_DATA ||
	    !skip(r, data_size, &data))
		return false;
	if (header.PCRIndex == EFI_TPM_PCR) {
		char *text = escaped(data, data_size);
		if (sha256)
			hex_text(hex, sha256, TCG_SHA256_SIZE);
		efi_debug("tpm: log pcr %u type %#x sha256 %s data '%s'\n", header.PCRIndex,
			  header.EventType, hex, text ? text : "(no memory)");
		port_free(text);
	}
	return true;
}

/* The reader of the record at at: up to the start of the last record, or
 * for the last one its cap. */
static record_reader reader_at(const uint8_t *at, const uint8_t *last)
{
	return {at, at < last ? (uint64_t)(last - at) : MAX_LAST_RECORD};
}

static void report_log(EFI_TCG2_PROTOCOL *tcg2)
{
	EFI_PHYSICAL_ADDRESS first = 0, last_address = 0;
	BOOLEAN truncated = 0;
	log_algorithms algorithms;
	const uint8_t *last;
	record_reader r;
	EFI_STATUS status;
	bool bad = false;

	status = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &first, &last_address,
				   &truncated);
	if (status != EFI_SUCCESS || !first) {
		efi_debug("tpm: no event log: %s\n", efi_status_text(status));
		return;
	}
	last = (const uint8_t *)(uintptr_t)last_address;
	r = reader_at((const uint8_t *)(uintptr_t)first, last);
	if (last_address < first || !read_spec_id(&r, &algorithms)) {
		efi_debug("tpm: the event log is not crypto-agile\n");
		return;
	}
	/* The Spec ID event alone: the last record is the first. */
	if (last_address > first) {
		while (!bad && r.at < last) {
			r = reader_at(r.at, last);
			bad = !read_event(&r, &algorithms);
		}
		if (!bad) {
			r = reader_at(last, last);
			bad = !read_event(&r, &algorithms);
		}
	}
	if (bad)
		efi_debug("tpm: the event log ends in a bad record\n");
	if (truncated)
		efi_debug("tpm: the event log is truncated\n");
}

void efi_tpm_report(void)
{
	EFI_TCG2_PROTOCOL *tcg2 = efi_tpm_protocol();

	if (!core_debug_enabled(EFI_DEBUG_CONDITION))
		return;
	if (!tcg2) {
		efi_debug("tpm: no TPM\n");
		return;
	}
	report_pcr(tcg2);
	report_log(tcg2);
}
