/*
 * The few UEFI definitions the module needs, written from the layouts of the
 * public UEFI specification. Only what is used is spelled out; the rest of
 * each table is kept as opaque pointers so that every member lands at its
 * architectural offset.
 */
#ifndef HOST_EFI_H
#define HOST_EFI_H

#include <stddef.h>
#include <stdint.h>

#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

typedef uint64_t EFI_STATUS;
typedef void *EFI_HANDLE;
typedef uint64_t EFI_PHYSICAL_ADDRESS;
typedef uint8_t BOOLEAN;
typedef uint16_t CHAR16;
typedef uint64_t UINTN;

#define EFI_ERROR_BIT (1ULL << 63)
#define EFI_SUCCESS 0ULL
#define EFI_LOAD_ERROR (EFI_ERROR_BIT | 1)
#define EFI_INVALID_PARAMETER (EFI_ERROR_BIT | 2)
#define EFI_UNSUPPORTED (EFI_ERROR_BIT | 3)
#define EFI_BUFFER_TOO_SMALL (EFI_ERROR_BIT | 5)
#define EFI_OUT_OF_RESOURCES (EFI_ERROR_BIT | 9)
#define EFI_NOT_FOUND (EFI_ERROR_BIT | 14)
#define EFI_SECURITY_VIOLATION (EFI_ERROR_BIT | 26)

/* EFI_ALLOCATE_TYPE and EFI_MEMORY_TYPE values used for page allocations. */
#define AllocateMaxAddress 1
#define EfiLoaderData 2

struct EFI_TABLE_HEADER {
	uint64_t Signature;
	uint32_t Revision;
	uint32_t HeaderSize;
	uint32_t CRC32;
	uint32_t Reserved;
};

struct EFI_DEVICE_PATH_PROTOCOL {
	uint8_t Type;
	uint8_t SubType;
	uint8_t Length[2];
};

#define HARDWARE_DEVICE_PATH 0x01
#define HW_MEMMAP_DP 0x03
#define END_DEVICE_PATH_TYPE 0x7f
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xff

struct MEMMAP_DEVICE_PATH {
	EFI_DEVICE_PATH_PROTOCOL Header;
	uint32_t MemoryType;
	EFI_PHYSICAL_ADDRESS StartingAddress;
	EFI_PHYSICAL_ADDRESS EndingAddress;
};

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
					   EFI_DEVICE_PATH_PROTOCOL *DevicePath, void *SourceBuffer,
					   UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
					    CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);

typedef void *EFI_UNUSED_SERVICE;

struct EFI_BOOT_SERVICES {
	EFI_TABLE_HEADER Hdr;
	EFI_UNUSED_SERVICE RaiseTPL;
	EFI_UNUSED_SERVICE RestoreTPL;
	EFI_UNUSED_SERVICE AllocatePages;
	EFI_UNUSED_SERVICE FreePages;
	EFI_UNUSED_SERVICE GetMemoryMap;
	EFI_UNUSED_SERVICE AllocatePool;
	EFI_UNUSED_SERVICE FreePool;
	EFI_UNUSED_SERVICE CreateEvent;
	EFI_UNUSED_SERVICE SetTimer;
	EFI_UNUSED_SERVICE WaitForEvent;
	EFI_UNUSED_SERVICE SignalEvent;
	EFI_UNUSED_SERVICE CloseEvent;
	EFI_UNUSED_SERVICE CheckEvent;
	EFI_UNUSED_SERVICE InstallProtocolInterface;
	EFI_UNUSED_SERVICE ReinstallProtocolInterface;
	EFI_UNUSED_SERVICE UninstallProtocolInterface;
	EFI_UNUSED_SERVICE HandleProtocol;
	EFI_UNUSED_SERVICE Reserved;
	EFI_UNUSED_SERVICE RegisterProtocolNotify;
	EFI_UNUSED_SERVICE LocateHandle;
	EFI_UNUSED_SERVICE LocateDevicePath;
	EFI_UNUSED_SERVICE InstallConfigurationTable;
	EFI_IMAGE_LOAD LoadImage;
	EFI_IMAGE_START StartImage;
	EFI_UNUSED_SERVICE Exit;
	EFI_IMAGE_UNLOAD UnloadImage;
	EFI_UNUSED_SERVICE ExitBootServices;
	EFI_UNUSED_SERVICE GetNextMonotonicCount;
	EFI_UNUSED_SERVICE Stall;
	EFI_UNUSED_SERVICE SetWatchdogTimer;
	EFI_UNUSED_SERVICE ConnectController;
	EFI_UNUSED_SERVICE DisconnectController;
	EFI_UNUSED_SERVICE OpenProtocol;
	EFI_UNUSED_SERVICE CloseProtocol;
	EFI_UNUSED_SERVICE OpenProtocolInformation;
	EFI_UNUSED_SERVICE ProtocolsPerHandle;
	EFI_UNUSED_SERVICE LocateHandleBuffer;
	EFI_UNUSED_SERVICE LocateProtocol;
	EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
	EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
	EFI_UNUSED_SERVICE CalculateCrc32;
	EFI_UNUSED_SERVICE CopyMem;
	EFI_UNUSED_SERVICE SetMem;
	EFI_UNUSED_SERVICE CreateEventEx;
};

struct EFI_CONFIGURATION_TABLE {
	uint8_t VendorGuid[16];
	void *VendorTable;
};

struct EFI_SYSTEM_TABLE {
	EFI_TABLE_HEADER Hdr;
	CHAR16 *FirmwareVendor;
	uint32_t FirmwareRevision;
	EFI_HANDLE ConsoleInHandle;
	void *ConIn;
	EFI_HANDLE ConsoleOutHandle;
	void *ConOut;
	EFI_HANDLE StandardErrorHandle;
	void *StdErr;
	void *RuntimeServices;
	EFI_BOOT_SERVICES *BootServices;
	UINTN NumberOfTableEntries;
	EFI_CONFIGURATION_TABLE *ConfigurationTable;
};

struct EFI_LOADED_IMAGE_PROTOCOL {
	uint32_t Revision;
	EFI_HANDLE ParentHandle;
	EFI_SYSTEM_TABLE *SystemTable;
	EFI_HANDLE DeviceHandle;
	EFI_DEVICE_PATH_PROTOCOL *FilePath;
	void *Reserved;
	uint32_t LoadOptionsSize;
	void *LoadOptions;
	void *ImageBase;
	uint64_t ImageSize;
	uint32_t ImageCodeType;
	uint32_t ImageDataType;
	void *Unload;
};

#if UINTPTR_MAX == UINT64_MAX
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 0xc8, "LoadImage offset");
static_assert(offsetof(EFI_BOOT_SERVICES, StartImage) == 0xd0, "StartImage offset");
static_assert(offsetof(EFI_BOOT_SERVICES, UnloadImage) == 0xe0, "UnloadImage offset");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0x170, "boot services size");
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60, "BootServices offset");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 0x30, "LoadOptionsSize offset");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 0x38, "LoadOptions offset");
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24, "memory-mapped device path node");
#endif

#endif
