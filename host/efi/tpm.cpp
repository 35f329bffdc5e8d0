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
#include <string.h>

#include "host/efi/efi_host.h"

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
	event->Header.PCRIndex = EFI_TPM_PCR;
	event->Header.EventType = EV_IPL;
	memcpy(event->Event, text, length);

	status = tcg2->HashLogExtendEvent(tcg2, 0, (EFI_PHYSICAL_ADDRESS)(uintptr_t)text, length,
					  event);
	port_free(event);
	if (status == EFI_VOLUME_FULL) {
		if (!log_full_said)
			core_print(CORE_ERR, "%s: the TPM event log is full: commands are still measured "
					     "into PCR %d, but no longer logged\n", EFI_HOST_NAME, EFI_TPM_PCR);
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

EFI_TCG2_PROTOCOL *efi_tpm_protocol(void)
{
	return tcg2;
}
