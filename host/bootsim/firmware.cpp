// SPDX-License-Identifier: MIT
/*
 * The UEFI firmware beneath the boot loader: a system table whose boot
 * services load images from memory, start and unload them.
 */
#include <csetjmp>
#include <cstring>

#include "host/bootsim/sim.h"
#include "host/byteorder.h"

EFI_SYSTEM_TABLE *efi_system_table;
EFI_HANDLE own_image_handle;

using namespace bootsim;
using namespace bootsim::sim;

namespace {

EFI_SYSTEM_TABLE system_table;
EFI_BOOT_SERVICES boot_services;
EFI_CONFIGURATION_TABLE configuration_table;

/* The frame that a kernel which does not return lands in. */
jmp_buf boot_frame;
bool boot_frame_set;

constexpr uint64_t SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;	/* "IBI SYST" */
constexpr uint64_t BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ULL;	/* "BOOTSERV" */
constexpr uint16_t PE_MACHINE_ARM64 = 0xaa64;
constexpr uint32_t LOADED_IMAGE_REVISION = 0x1000;
constexpr uint32_t EFI_LOADER_CODE = 1;
/* A warning: the high bit clear, not success. */
constexpr EFI_STATUS WARN_STALE_DATA = 5;
/* The device-tree configuration table, b1b621d5-f19c-41a5-830b-d9152c69aae0. */
constexpr uint8_t DTB_TABLE_GUID[16] = {0xd5, 0x21, 0xb6, 0xb1, 0x9c, 0xf1, 0xa5, 0x41,
					0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0};

image *find_image(EFI_HANDLE handle)
{
	for (const auto &img : m().images)
		if (img.get() == handle)
			return img.get();
	return nullptr;
}

/* A PE/COFF image for arm64: MZ, then "PE\0\0" and machine 0xAA64 at the
 * offset stored at 0x3c. */
bool arm64_pe(const uint8_t *buffer, uint64_t size)
{
	if (size < 0x40 || buffer[0] != 'M' || buffer[1] != 'Z')
		return false;
	uint64_t pe = get_le32(buffer + 0x3c);
	if (pe > size || size - pe < 6)
		return false;
	return memcmp(buffer + pe, "PE\0\0", 4) == 0 && get_le16(buffer + pe + 4) == PE_MACHINE_ARM64;
}

/* The memory-mapped node must describe exactly the source buffer, and the end
 * node must follow it. */
bool memory_path_matches(const EFI_DEVICE_PATH_PROTOCOL *path, uint64_t buffer, uint64_t size)
{
	const auto *node = reinterpret_cast<const uint8_t *>(path);
	if (node[0] != HARDWARE_DEVICE_PATH || node[1] != HW_MEMMAP_DP || get_le16(node + 2) != 24)
		return false;
	if (get_le32(node + 4) != EfiLoaderData || get_le64(node + 8) != buffer ||
	    get_le64(node + 16) != buffer + size)
		return false;
	const uint8_t *end = node + 24;
	return end[0] == END_DEVICE_PATH_TYPE && end[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE &&
	       get_le16(end + 2) == 4;
}

EFI_STATUS EFIAPI load_image(BOOLEAN boot_policy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *path,
			     void *source, UINTN source_size, EFI_HANDLE *handle)
{
	const fault *f = fault_hit("LoadImage");
	if (!handle || !path || !source || boot_policy || parent != own_image_handle)
		return EFI_INVALID_PARAMETER;
	uint64_t buffer = reinterpret_cast<uint64_t>(source);
	if (!range_usable("LoadImage source", buffer, source_size) ||
	    !range_usable("LoadImage device path", reinterpret_cast<uint64_t>(path), 28))
		return EFI_INVALID_PARAMETER;
	if (!memory_path_matches(path, buffer, source_size))
		return EFI_INVALID_PARAMETER;
	if (!arm64_pe(static_cast<const uint8_t *>(source), source_size))
		return EFI_LOAD_ERROR;
	if (f && f->how == "denied")
		return EFI_ACCESS_DENIED;	/* refused by policy, nothing loaded */
	/* Firmware that reports success and hands back no image. */
	if (f && f->how == "nohandle") {
		*handle = nullptr;
		return EFI_SUCCESS;
	}
	if (f && f->how != "security" && f->how != "warning")
		return EFI_LOAD_ERROR;

	auto img = std::make_unique<image>();
	const auto *bytes = reinterpret_cast<const uint8_t *>(path);
	img->device_path.assign(bytes, bytes + 28);
	EFI_LOADED_IMAGE_PROTOCOL &li = img->protocol;
	li.Revision = LOADED_IMAGE_REVISION;
	li.ParentHandle = parent;
	li.SystemTable = efi_system_table;
	li.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(img->device_path.data());
	li.ImageBase = source;
	li.ImageSize = source_size;
	li.ImageCodeType = EFI_LOADER_CODE;
	li.ImageDataType = EfiLoaderData;
	*handle = img.get();
	m().images.push_back(std::move(img));
	/* A failed authentication, or a warning, still loads the image: the
	 * caller must unload it. */
	if (f)
		return f->how == "warning" ? WARN_STALE_DATA : EFI_SECURITY_VIOLATION;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI start_image(EFI_HANDLE handle, UINTN *, CHAR16 **)
{
	image *img = find_image(handle);
	if (!img || img->started)
		return EFI_INVALID_PARAMETER;
	img->started = true;
	record_kernel(*img);
	if (m().config.kernel_returns || !boot_frame_set)
		return m().config.kernel_status;
	/* The kernel owns the machine now; nothing below this frame runs again. */
	longjmp(boot_frame, 1);
}

EFI_STATUS EFIAPI unload_image(EFI_HANDLE handle)
{
	auto &images = m().images;
	for (auto it = images.begin(); it != images.end(); ++it)
		if (it->get() == handle) {
			/* The image may read its options until it is gone: they must
			 * not be given back before it is unloaded. */
			const EFI_LOADED_IMAGE_PROTOCOL &li = (*it)->protocol;
			range_usable("UnloadImage: the image's load options",
				     reinterpret_cast<uint64_t>(li.LoadOptions), li.LoadOptionsSize);
			images.erase(it);
			return EFI_SUCCESS;
		}
	host_error("UnloadImage(%p): not a loaded image", handle);
	return EFI_INVALID_PARAMETER;
}

}

EFI_LOADED_IMAGE_PROTOCOL *loaded_image_get(EFI_HANDLE handle)
{
	if (fault_hit("loaded_image_get"))
		return nullptr;
	if (handle && handle == own_image_handle)
		return &m().own_image->protocol;
	image *img = find_image(handle);
	return img ? &img->protocol : nullptr;
}

namespace bootsim::sim {

void firmware_start()
{
	boot_services = EFI_BOOT_SERVICES{};
	boot_services.Hdr.Signature = BOOT_SERVICES_SIGNATURE;
	boot_services.Hdr.HeaderSize = sizeof(boot_services);
	boot_services.LoadImage = load_image;
	boot_services.StartImage = start_image;
	boot_services.UnloadImage = unload_image;

	system_table = EFI_SYSTEM_TABLE{};
	system_table.Hdr.Signature = SYSTEM_TABLE_SIGNATURE;
	system_table.Hdr.HeaderSize = sizeof(system_table);
	system_table.BootServices = &boot_services;
	efi_system_table = &system_table;

	m().own_image = std::make_unique<image>();
	m().own_image->protocol.Revision = LOADED_IMAGE_REVISION;
	m().own_image->protocol.SystemTable = &system_table;
	own_image_handle = m().own_image.get();
}

void firmware_stop()
{
	m().images.clear();
	m().own_image.reset();
	own_image_handle = nullptr;
	efi_system_table = nullptr;
	system_table.ConfigurationTable = nullptr;
	system_table.NumberOfTableEntries = 0;
}

void tree_publish()
{
	memcpy(&configuration_table.VendorGuid, DTB_TABLE_GUID, sizeof(DTB_TABLE_GUID));
	configuration_table.VendorTable = m().installed_tree.data();
	system_table.ConfigurationTable = &configuration_table;
	/* A machine without a tree (--fdt none) has no such table. */
	system_table.NumberOfTableEntries = m().installed_tree.empty() ? 0 : 1;
}

}

namespace bootsim {

int run_as_boot(int (*entry)(void))
{
	unsigned starts = m().kernel_starts;
	volatile int result = 0;
	if (setjmp(boot_frame) == 0) {
		boot_frame_set = true;
		result = entry();
		boot_frame_set = false;
	} else {
		boot_frame_set = false;
		m().kernel_running = true;
	}
	m().boot_result = m().kernel_running ? 0 : result;
	if (m().kernel_starts != starts && !m().config.dump_dir.empty()) {
		std::string problem;
		if (!write_boot_dumps(&problem))
			fprintf(stderr, "bootsim: %s\n", problem.c_str());
	}
	return m().boot_result;
}

unsigned kernel_starts()
{
	return m().kernel_starts;
}

bool kernel_running()
{
	return m().kernel_running;
}

const kernel_record &last_kernel()
{
	return m().kernel;
}

}
