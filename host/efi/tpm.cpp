// SPDX-License-Identifier: MIT
/*
 * Measured boot: every string handed to string_verify is measured into the
 * TPM through EFI_TCG2_PROTOCOL, PCR 8, as an EV_IPL event whose data is the
 * string's bytes without its NUL. With no TPM nothing is measured and the
 * verification succeeds; a TPM that fails the measurement fails it.
 * Verification refuses nothing itself: that is Secure Boot's part, in the
 * firmware.
 *
 * A full event log is no failure: the firmware answers EFI_VOLUME_FULL once
 * the PCR is extended and only the log entry is missing, and refusing then
 * would leave a machine that boots no kernel at all, its fallback included.
 * The console says so once.
 */
#include <stdio.h>

#include "host/byteorder.h"
#define EFI_SOURCE "host/efi/tpm"
#define EFI_DEBUG_CONDITION "tpm"
#include "host/efi/efi_host.h"

#define TPM_PCR 8

#define TPM_ALG_SHA1 0x0004
#define TPM_ALG_SHA256 0x000b
#define SHA256_SIZE 32

static EFI_TCG2_PROTOCOL *tcg2;
static bool log_full_said;

int efi_tpm_measure(const char *text, size_t length, int)
{
	size_t size = sizeof(EFI_TCG2_EVENT) + length;
	EFI_TCG2_EVENT *event;
	EFI_STATUS status;

	if (!tcg2)
		return 0;
	if (size > UINT32_MAX)
		return error_raise(ERR_OUT_OF_RANGE, "overflow is detected");
	event = (EFI_TCG2_EVENT *)port_alloc(size);
	if (!event) {
		error_raise(ERR_OUT_OF_MEMORY, "out of memory");
		core_error_detail("the firmware gave no %zu bytes for the TPM event", size);
		return current_error;
	}
	event->Size = (uint32_t)size;
	event->Header.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER);
	event->Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
	event->Header.PCRIndex = TPM_PCR;
	event->Header.EventType = EV_IPL;
	memcpy(event->Event, text, length);

	status = tcg2->HashLogExtendEvent(tcg2, 0, (EFI_PHYSICAL_ADDRESS)(uintptr_t)text, length,
					  event);
	port_free(event);
	if (status == EFI_VOLUME_FULL) {
		if (!log_full_said)
			core_print(CORE_ERR, "%s: the TPM event log is full: commands are still measured "
					     "into PCR %d, but no longer logged\n", EFI_HOST_NAME, TPM_PCR);
		log_full_said = true;
		return 0;
	}
	if (status != EFI_SUCCESS)
		return error_raise(ERR_IO, "cannot measure into the TPM: %s", efi_status_text(status));
	return 0;
}

void efi_tpm_start(void)
{
	static const EFI_GUID tcg2_guid = EFI_TCG2_PROTOCOL_GUID;
	EFI_TCG2_BOOT_SERVICE_CAPABILITY caps;
	void *protocol = nullptr;

	tcg2 = nullptr;
	log_full_said = false;
	if (efi_bs->LocateProtocol(&tcg2_guid, nullptr, &protocol) != EFI_SUCCESS || !protocol)
		return;
	memset(&caps, 0, sizeof(caps));
	caps.Size = sizeof(caps);
	/* A protocol that cannot say whether a TPM is there still gets the
	 * measurements: if it fails them, the command says so. */
	if (((EFI_TCG2_PROTOCOL *)protocol)->GetCapability((EFI_TCG2_PROTOCOL *)protocol, &caps) ==
		    EFI_SUCCESS &&
	    !caps.TPMPresentFlag)
		return;
	tcg2 = (EFI_TCG2_PROTOCOL *)protocol;
}

void efi_tpm_stop(void)
{
	tcg2 = nullptr;
}

/*
 * What the TPM holds, for "set debug=tpm": PCR 8 read back with TPM2_PCR_Read
 * and the PCR 8 events of the firmware's log.
 */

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

static void report_pcr(void)
{
	uint8_t command[20], response[64];
	char hex[2 * SHA256_SIZE + 1];
	EFI_STATUS status;

	put_be16(command, 0x8001);		/* TPM_ST_NO_SESSIONS */
	put_be32(command + 2, sizeof(command));
	put_be32(command + 6, 0x0000017e);	/* TPM_CC_PCR_Read */
	put_be32(command + 10, 1);		/* one selection */
	put_be16(command + 14, TPM_ALG_SHA256);
	command[16] = 3;			/* PCRs 0 to 23 */
	command[17] = 0;
	command[18] = 1 << (TPM_PCR - 8);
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
	if (code != 0 || get_be32(response + 24) != 1 || get_be16(response + 28) != SHA256_SIZE) {
		efi_debug("tpm: PCR_Read: response code %#x, no sha256 digest\n", code);
		return;
	}
	hex_text(hex, response + 30, SHA256_SIZE);
	efi_debug("tpm: pcr %d sha256 %s\n", TPM_PCR, hex);
}

/* Digest sizes by algorithm, from the log's first event (the Spec ID
 * event of the crypto-agile format). */
struct log_algs {
	uint32_t count;
	uint16_t id[8];
	uint16_t size[8];
};

static bool log_header(const uint8_t *first, log_algs *algs, const uint8_t **next)
{
	uint32_t event_size = get_le32(first + 28);
	const uint8_t *data = first + 32;

	if (event_size < 28 || memcmp(data, "Spec ID Event03", 16) != 0)
		return false;
	algs->count = get_le32(data + 24);
	if (algs->count == 0 || algs->count > 8 || event_size < 28 + 4 * algs->count)
		return false;
	for (uint32_t i = 0; i < algs->count; i++) {
		algs->id[i] = get_le16(data + 28 + 4 * i);
		algs->size[i] = get_le16(data + 30 + 4 * i);
	}
	*next = data + event_size;
	return true;
}

static int alg_size(const log_algs *algs, uint16_t id)
{
	for (uint32_t i = 0; i < algs->count; i++)
		if (algs->id[i] == id)
			return algs->size[i];
	return -1;
}

/* One TCG_PCR_EVENT2 at p; returns the next one, or null on a record that
 * makes no sense. */
static const uint8_t *report_event(const uint8_t *p, const log_algs *algs)
{
	uint32_t pcr = get_le32(p), type = get_le32(p + 4), count = get_le32(p + 8);
	const uint8_t *sha256 = nullptr;
	char hex[2 * SHA256_SIZE + 1] = "none";

	if (count > algs->count)
		return nullptr;
	p += 12;
	for (uint32_t i = 0; i < count; i++) {
		uint16_t id = get_le16(p);
		int size = alg_size(algs, id);
		if (size < 0)
			return nullptr;
		if (id == TPM_ALG_SHA256 && size == SHA256_SIZE)
			sha256 = p + 2;
		p += 2 + size;
	}
	uint32_t data_size = get_le32(p);
	if (data_size > 16 << 20)
		return nullptr;
	if (pcr == TPM_PCR) {
		char *data = escaped(p + 4, data_size);
		if (sha256)
			hex_text(hex, sha256, SHA256_SIZE);
		efi_debug("tpm: log pcr %u type %#x sha256 %s data '%s'\n", pcr, type, hex,
			  data ? data : "(no memory)");
		port_free(data);
	}
	return p + 4 + data_size;
}

static void report_log(void)
{
	EFI_PHYSICAL_ADDRESS first = 0, last = 0;
	BOOLEAN truncated = 0;
	EFI_STATUS status;
	log_algs algs;
	const uint8_t *p;

	status = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &first, &last, &truncated);
	if (status != EFI_SUCCESS || !first) {
		efi_debug("tpm: no event log: %s\n", efi_status_text(status));
		return;
	}
	if (!log_header((const uint8_t *)(uintptr_t)first, &algs, &p)) {
		efi_debug("tpm: the event log is not crypto-agile\n");
		return;
	}
	while (p && (uintptr_t)p <= last)
		p = report_event(p, &algs);
	if (!p)
		efi_debug("tpm: the event log ends in a bad record\n");
	if (truncated)
		efi_debug("tpm: the event log is truncated\n");
}

void efi_tpm_report(void)
{
	if (!core_debug_enabled(EFI_DEBUG_CONDITION))
		return;
	if (!tcg2) {
		efi_debug("tpm: no TPM\n");
		return;
	}
	report_pcr();
	report_log();
}
