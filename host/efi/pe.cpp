// SPDX-License-Identifier: MIT
/*
 * Why the firmware refused an image, in words: its answer (EFI_UNSUPPORTED
 * for a truncated kernel as for an x86 one) says nothing of what is wrong.
 * Only the headers are read, each record within the image's size.
 */
#include <stdio.h>
#include <string.h>

#include "host/efi/efi_host.h"

namespace {

/* The record of type T at offset, or false when the image ends before it. */
template <typename T> bool record(const uint8_t *image, uint64_t size, uint64_t offset, T *out)
{
	if (offset > size || size - offset < sizeof(T))
		return false;
	memcpy(out, image + offset, sizeof(T));
	return true;
}

const char *shorter(char *text, size_t capacity, uint64_t size, uint64_t said)
{
	snprintf(text, capacity, "the file is %llu bytes, shorter than the %llu its PE headers say",
		 (unsigned long long)size, (unsigned long long)said);
	return text;
}

}

const char *efi_pe_problem(const void *image_bytes, uint64_t size, char *text, size_t capacity)
{
	const uint8_t *image = (const uint8_t *)image_bytes;
	EFI_IMAGE_DOS_HEADER dos;
	EFI_IMAGE_PE_HEADER pe;
	EFI_IMAGE_OPTIONAL_HEADER64 optional;
	EFI_IMAGE_SECTION_HEADER section;
	uint64_t at, sections, end = 0;

	if (!image)
		return nullptr;
	if (!record(image, size, 0, &dos))
		return shorter(text, capacity, size, sizeof(dos));
	if (dos.Magic != EFI_IMAGE_DOS_MAGIC) {
		snprintf(text, capacity, "it does not start with \"MZ\"");
		return text;
	}
	if (!record(image, size, dos.PeOffset, &pe))
		return shorter(text, capacity, size, (uint64_t)dos.PeOffset + sizeof(pe));
	if (pe.Signature != EFI_IMAGE_PE_SIGNATURE) {
		snprintf(text, capacity, "no PE signature at offset %#x", dos.PeOffset);
		return text;
	}
	if (pe.Machine != EFI_IMAGE_MACHINE_ARM64) {
		snprintf(text, capacity, "its PE header names machine %#06x, not arm64 (%#06x)", pe.Machine,
			 EFI_IMAGE_MACHINE_ARM64);
		return text;
	}
	at = (uint64_t)dos.PeOffset + sizeof(pe);
	if (pe.SizeOfOptionalHeader < sizeof(optional)) {
		snprintf(text, capacity, "its PE optional header is %u bytes, too short for PE32+",
			 pe.SizeOfOptionalHeader);
		return text;
	}
	if (!record(image, size, at, &optional) || size - at < pe.SizeOfOptionalHeader)
		return shorter(text, capacity, size, at + pe.SizeOfOptionalHeader);
	if (optional.Magic != EFI_IMAGE_PE32PLUS_MAGIC) {
		snprintf(text, capacity, "its PE optional header is not PE32+ (magic %#x)", optional.Magic);
		return text;
	}
	if (optional.Subsystem < EFI_IMAGE_SUBSYSTEM_APPLICATION ||
	    optional.Subsystem > EFI_IMAGE_SUBSYSTEM_RUNTIME_DRIVER) {
		snprintf(text, capacity, "its PE subsystem is %u, not one of a UEFI image (10 to 12)",
			 optional.Subsystem);
		return text;
	}
	if (optional.SizeOfHeaders > size)
		return shorter(text, capacity, size, optional.SizeOfHeaders);
	sections = at + pe.SizeOfOptionalHeader;
	if ((uint64_t)pe.NumberOfSections * sizeof(section) > size - sections)
		return shorter(text, capacity, size, sections + (uint64_t)pe.NumberOfSections * sizeof(section));
	/* The whole table is within the image, as just checked. */
	for (uint16_t i = 0; i < pe.NumberOfSections; i++) {
		memcpy(&section, image + sections + i * sizeof(section), sizeof(section));
		if (section.SizeOfRawData && (uint64_t)section.PointerToRawData + section.SizeOfRawData > end)
			end = (uint64_t)section.PointerToRawData + section.SizeOfRawData;
	}
	if (end > size)
		return shorter(text, capacity, size, end);
	return nullptr;
}
