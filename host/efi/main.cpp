// SPDX-License-Identifier: MIT
/*
 * The firmware host's entry: set up the services, load the module, run the
 * script from the boot volume (without one, the boot entries of
 * /loader/entries), and shut the machine down when no kernel took over, so
 * that nothing is left waiting in the firmware.
 */
#include "host/core/entries.h"
#include "host/efi/efi_host.h"

#define SCRIPT_PATH "/linuxload.cfg"
#define SCRIPT_NAME "linuxload.cfg"

static void say_failure(const char *what)
{
	core_print(CORE_ERR, "%s: %s: %s\n", EFI_HOST_NAME, what, core_error_message());
	core_error_clear();
}

/* On firmware a kernel that boots never returns, so every line is followed
 * by the next. */
static bool after_line(int, void *)
{
	return true;
}

static void run_script(void)
{
	char *text = nullptr;
	uint64_t length = 0;
	unsigned failed;

	if (efi_file_slurp(SCRIPT_PATH, &text, &length)) {
		int rc;
		if (current_error != ERR_FILE_NOT_FOUND) {
			say_failure("cannot read " SCRIPT_PATH);
			return;
		}
		/* No configuration: the entries that kernel-install wrote. */
		core_error_clear();
		rc = core_entries_auto("");
		if (rc == ERR_FILE_NOT_FOUND) {
			core_print(CORE_ERR, "%s: no %s and no /loader/entries on the boot volume\n",
				   EFI_HOST_NAME, SCRIPT_PATH);
			core_error_clear();
			return;
		}
		core_error_clear();
		core_print(CORE_ERR, "%s: the boot entries ended without a kernel taking over\n",
			   EFI_HOST_NAME);
		return;
	}
	failed = core_run_script(text, length, SCRIPT_NAME, after_line, nullptr);
	port_free(text);
	core_print(CORE_ERR, "%s: %s ended without a kernel taking over (%s, %u failed %s)\n",
		   EFI_HOST_NAME, SCRIPT_PATH,
		   core_hooks_installed() ? "a kernel is loaded" : "no kernel is loaded", failed,
		   failed == 1 ? "line" : "lines");
}

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table)
{
	efi_system_table = efi_images_table(system_table);
	own_image_handle = image;
	efi_bs = system_table->BootServices;
	efi_stack_guard_init();

	if (efi_files_start(image))
		say_failure("no boot volume");
	if (efi_devtree_start())
		say_failure("no device tree");
	efi_tpm_start();
	efi_verify_start();

	core_entries_enable(EFI_HOST_NAME " " LINUXLOAD_VERSION);
	efi_loader_variables_start(image);

	on_module_load(core_module());
	if (efi_commands_register())
		say_failure("not every command of the host");
	efi_console_start();

	run_script();

	/* What the kernel's hooks own is given back before the module goes. */
	boot_hooks_clear();
	efi_console_stop();
	efi_commands_remove();
	on_module_unload();
	efi_verify_stop();
	efi_tpm_stop();
	efi_devtree_stop();
	efi_files_stop();

	core_print(CORE_ERR, "%s: shutting down\n", EFI_HOST_NAME);
	efi_shutdown(EFI_SUCCESS);
}
