// SPDX-License-Identifier: MIT
/*
 * The firmware host's pool memory (host/efi/memory.cpp) built for Linux
 * against boot services of the test's own: a refused allocation is "out of
 * memory", and the line after the failed line says how much was asked for
 * and what the firmware answered.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/efi/efi_host.h"

EFI_SYSTEM_TABLE *efi_system_table;
EFI_BOOT_SERVICES *efi_bs;

namespace {

size_t refuse_from = SIZE_MAX;		/* pool requests of this size or more fail */
std::string console;

EFI_STATUS EFIAPI allocate_pool(uint32_t, UINTN size, void **block)
{
	if (size >= refuse_from)
		return EFI_OUT_OF_RESOURCES;
	*block = malloc(size);
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pool(void *block)
{
	free(block);
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *text)
{
	while (*text)
		console += char(*text++);
	return EFI_SUCCESS;
}

/* A command that takes memory as the module does and fails with the host's error. */
int take(host_command *, int argc, char **argv)
{
	size_t size = argc > 0 ? strtoull(argv[0], nullptr, 0) : 0;
	void *block = argc > 1 ? mem_calloc(size, strtoull(argv[1], nullptr, 0)) : mem_alloc(size);
	if (!block)
		return current_error;
	mem_free(block);
	return 0;
}

class efi_memory : public ::testing::Test {
protected:
	void SetUp() override
	{
		static EFI_BOOT_SERVICES services;
		static EFI_SYSTEM_TABLE table;
		static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
		services.AllocatePool = allocate_pool;
		services.FreePool = free_pool;
		con_out.OutputString = output_string;
		table.BootServices = &services;
		table.ConOut = &con_out;
		efi_system_table = &table;
		efi_bs = &services;
		console.clear();
		refuse_from = SIZE_MAX;
		core_reset();
		command = command_add("take", take, nullptr, "", 0);
		ASSERT_NE(command, nullptr);
	}
	void TearDown() override
	{
		command_remove(command);
		core_reset();
		efi_system_table = nullptr;
	}
	unsigned run(const std::string &script)
	{
		return core_run_script(script.data(), script.size(), "linuxload.cfg", nullptr, nullptr);
	}
	host_command *command = nullptr;
};

TEST_F(efi_memory, a_refused_allocation_says_how_much_was_asked_for)
{
	refuse_from = 1 << 20;
	EXPECT_EQ(run("take 4096\ntake 1048576\ntake 3000000000\ntake 0x4000000000000000 8\n"), 3u);
	EXPECT_EQ(console,
		  "linuxload.cfg:2: error: out of memory\r\n"
		  "linuxload.cfg:2: the firmware answered EFI_OUT_OF_RESOURCES to a request for 1048576 bytes\r\n"
		  "linuxload.cfg:3: error: out of memory\r\n"
		  "linuxload.cfg:3: the firmware answered EFI_OUT_OF_RESOURCES to a request for 3000000000 bytes\r\n"
		  "linuxload.cfg:4: error: out of memory\r\n"
		  "linuxload.cfg:4: 4611686018427387904 blocks of 8 bytes were asked for: more than memory can hold\r\n");
}

}
