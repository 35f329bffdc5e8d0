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

static bool blank(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

/* The parameter of the command line that holds the first file option of
 * the kernel's stub, or null; its length in *length. The stock kernel's
 * stub reads a file for the option wherever its text stands (inside
 * another word, after a tab, inside quotes, escaped or not), so long as
 * anything follows it; the parameter shown runs from white space to white
 * space around it. */
static const char *file_option(const char *text, size_t size, size_t *length)
{
	static const char *const options[] = {"initrd=", "dtb="};
	const char *end = text + size;

	for (const char *at = text; at < end; at++)
		for (const char *option : options) {
			size_t n = strlen(option);
			if (size_t(end - at) <= n || memcmp(at, option, n) != 0)
				continue;
			const char *start = at, *stop = at + n;
			while (start > text && !blank(start[-1]))
				start--;
			while (stop < end && !blank(*stop))
				stop++;
			*length = size_t(stop - start);
			return start;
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
