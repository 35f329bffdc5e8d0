// SPDX-License-Identifier: MIT
/*
 * What string_verify does on the firmware besides the core's log. A kernel
 * command line that gives the kernel's stub a file of its own to load
 * (initrd= or dtb=) gets a warning: the stub reads such files from the
 * device it was loaded from, and the module loads the kernel from memory,
 * so the stub finds no volume: without its dtb= it gives control back,
 * without its initrd= it boots with none (and panics if it needs one). The
 * line itself still succeeds, as the command line is the user's. Then the
 * string is measured into the TPM, if there is one.
 */
#include <string.h>

#include "host/efi/efi_host.h"

/* The first parameter of the command line that is a file option of the
 * kernel's stub, or null; its length in *length. Parameters are split as
 * the kernel splits them: at spaces outside double quotes, which open and
 * close wherever they stand; a quote at the start is no part of the name. */
static const char *file_option(const char *text, size_t size, size_t *length)
{
	static const char *const options[] = {"initrd=", "dtb="};
	const char *end = text + size;

	for (const char *word = text; word < end;) {
		const char *name = *word == '"' ? word + 1 : word;
		const char *stop = word;
		bool quoted = false;
		for (; stop < end && (quoted || *stop != ' '); stop++)
			quoted ^= *stop == '"';
		for (const char *option : options)
			if (size_t(stop - name) >= strlen(option) && memcmp(name, option, strlen(option)) == 0) {
				*length = size_t(stop - word);
				return word;
			}
		word = stop + 1;
	}
	return nullptr;
}

static int efi_verify(const char *text, size_t length, int kind)
{
	size_t word_length;
	const char *word;

	if (kind == VERIFY_KERNEL_CMDLINE && (word = file_option(text, length, &word_length)))
		core_print(CORE_ERR,
			   "%s: warning: '%.*s': the kernel is loaded from memory and cannot read files "
			   "of the boot volume (the initrd command loads an initrd)\n",
			   EFI_HOST_NAME, (int)word_length, word);
	return efi_tpm_measure(text, length, kind);
}

void efi_verify_start(void)
{
	core_measure_set(efi_verify);
}

void efi_verify_stop(void)
{
	core_measure_set(nullptr);
}
