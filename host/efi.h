// SPDX-License-Identifier: MIT
/*
 * The UEFI definitions the module and the firmware host need, written from
 * the layouts of the public UEFI specification. Only what is used is spelled
 * out; the rest of each table is kept as opaque pointers so that every member
 * lands at its architectural offset.
 */
#ifndef HOST_EFI_H
#define HOST_EFI_H

#include <stddef.h>
#include <stdint.h>

#if defined(__x86_64__)
// On x86-64, UEFI firmware uses the Microsoft calling convention, with the first integer arguments
// in rcx, rdx, r8 and r9. A compiler for a System V target would pass them in rdi and rsi, so a
// service type without EFIAPI would compile and then hand over garbage.
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

typedef uint64_t EFI_STATUS;
typedef void *EFI_HANDLE;
typedef uint64_t EFI_PHYSICAL_ADDRESS;
typedef uint8_t BOOLEAN;
// A plain integer type, not char16_t, so a u"" literal does not convert to it in C++; strings have
// to be built as arrays of units or converted.
typedef uint16_t CHAR16;
// Fixed at 64 bits rather than following the pointer width, so these declarations describe 64-bit
// firmware.
typedef uint64_t UINTN;
typedef void *EFI_EVENT;

// Data1 to Data3 are integers in memory order, Data4 is plain bytes: the GUID starting b1b621d5 is
// stored as d5 21 b6 b1 on a little-endian machine. 4 + 2 + 2 + 8 = 16 leaves no padding, which is
// what lets efi_guid_equal compare with memcmp.
struct EFI_GUID {
	uint32_t Data1;
	uint16_t Data2;
	uint16_t Data3;
	uint8_t Data4[8];
};

// The top bit marks an error; a nonzero status without it is a warning. The ULL is needed because
// an int cannot be shifted by 63. EFI_NOT_FOUND comes out as 0x800000000000000e.
#define EFI_ERROR_BIT (1ULL << 63)
#define EFI_SUCCESS 0ULL
#define EFI_LOAD_ERROR (EFI_ERROR_BIT | 1)
#define EFI_INVALID_PARAMETER (EFI_ERROR_BIT | 2)
#define EFI_UNSUPPORTED (EFI_ERROR_BIT | 3)
#define EFI_BAD_BUFFER_SIZE (EFI_ERROR_BIT | 4)
// For services with an in-out size this is a request to retry: the firmware has stored the size it
// needs. list_directory relies on that to enlarge its entry and read again.
#define EFI_BUFFER_TOO_SMALL (EFI_ERROR_BIT | 5)
#define EFI_NOT_READY (EFI_ERROR_BIT | 6)
#define EFI_DEVICE_ERROR (EFI_ERROR_BIT | 7)
#define EFI_WRITE_PROTECTED (EFI_ERROR_BIT | 8)
#define EFI_OUT_OF_RESOURCES (EFI_ERROR_BIT | 9)
#define EFI_VOLUME_CORRUPTED (EFI_ERROR_BIT | 10)
#define EFI_VOLUME_FULL (EFI_ERROR_BIT | 11)
#define EFI_NO_MEDIA (EFI_ERROR_BIT | 12)
#define EFI_MEDIA_CHANGED (EFI_ERROR_BIT | 13)
#define EFI_NOT_FOUND (EFI_ERROR_BIT | 14)
#define EFI_ACCESS_DENIED (EFI_ERROR_BIT | 15)
#define EFI_NO_RESPONSE (EFI_ERROR_BIT | 16)
#define EFI_NO_MAPPING (EFI_ERROR_BIT | 17)
#define EFI_TIMEOUT (EFI_ERROR_BIT | 18)
#define EFI_NOT_STARTED (EFI_ERROR_BIT | 19)
#define EFI_ALREADY_STARTED (EFI_ERROR_BIT | 20)
#define EFI_ABORTED (EFI_ERROR_BIT | 21)
// The codes jump from 21 to 26. A status not defined here, or defined without a case in
// efi_status_text, is printed as a hexadecimal number.
#define EFI_SECURITY_VIOLATION (EFI_ERROR_BIT | 26)

/* EFI_ALLOCATE_TYPE */
#define AllocateAnyPages 0
#define AllocateMaxAddress 1
// With this type *Memory is an input naming the exact address wanted, and with AllocateMaxAddress
// it is the highest acceptable one, so it must be set before the call. AllocateAnyPages ignores
// its incoming value.
#define AllocateAddress 2

/* EFI_MEMORY_TYPE */
#define EfiLoaderCode 1
#define EfiLoaderData 2
#define EfiConventionalMemory 7
#define EfiACPIReclaimMemory 9

/* EFI_RESET_TYPE */
#define EfiResetCold 0
#define EfiResetShutdown 2

/* Event types and EFI_TIMER_DELAY */
#define EVT_TIMER 0x80000000U
#define TimerCancel 0
// The trigger time is then counted from now in units of 100 ns: one second is 10,000,000.
#define TimerRelative 2

// Type is followed by 4 bytes of padding, giving 40 bytes. Firmware may use a larger stride, so a
// map is walked by adding the returned DescriptorSize in bytes, not by indexing an array of this
// type.
struct EFI_MEMORY_DESCRIPTOR {
	uint32_t Type;
	EFI_PHYSICAL_ADDRESS PhysicalStart;
	uint64_t VirtualStart;
	// UEFI pages are 4 KiB whatever the processor's page size: 256 pages are 1 MiB.
	uint64_t NumberOfPages;
	uint64_t Attribute;
};

// At 24 bytes this puts the first service pointer of a table at 0x18. AllocatePages, the third, is
// therefore at 0x18 + 2 * 8 = 0x28, as asserted below.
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
	// The node's size in bytes, low byte first, these 4 header bytes included; a 24-byte node
	// holds 0x18, 0x00. Kept as bytes because nodes follow each other without alignment. A walk
	// adds it to reach the next node, so a value below 4 must stop the walk.
	uint8_t Length[2];
};

#define HARDWARE_DEVICE_PATH 0x01
#define HW_MEMMAP_DP 0x03
#define END_DEVICE_PATH_TYPE 0x7f
// Together with type 0x7f this ends the whole path; a walk has to test for it before stepping on.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xff

// Needs no packing: the 4-byte header and MemoryType fill the first 8 bytes, so both addresses are
// aligned and the size is exactly 24.
struct MEMMAP_DEVICE_PATH {
	EFI_DEVICE_PATH_PROTOCOL Header;
	uint32_t MemoryType;
	EFI_PHYSICAL_ADDRESS StartingAddress;
	EFI_PHYSICAL_ADDRESS EndingAddress;
};

/* The partition and the file an image was loaded from. */
#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_HARDDRIVE_DP 0x01
// A subtype has meaning only together with its type: 0x04 is a file path under MEDIA_DEVICE_PATH,
// while 0x01 is a hard drive as a media subtype and hardware as a type.
#define MEDIA_FILEPATH_DP 0x04
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER 0x02
// The Signature bytes of a hard drive node are a GUID only when SignatureType has this value, so
// test it before comparing them.
#define SIGNATURE_TYPE_GUID 0x02

// The fields add up to 42 bytes; without packing the 8-byte alignment would round sizeof to 48 and
// the node's Length would no longer match.
struct __attribute__((packed)) HARDDRIVE_DEVICE_PATH {
	EFI_DEVICE_PATH_PROTOCOL Header;
	uint32_t PartitionNumber;
	// Start and size count logical blocks, not bytes.
	uint64_t PartitionStart;
	uint64_t PartitionSize;
	uint8_t Signature[16];	/* a GPT partition's unique GUID, in its on-disk bytes */
	uint8_t MBRType;
	uint8_t SignatureType;
};

/* A file path node: the header, then a NUL-terminated UTF-16 path (not
 * aligned within the node). */
struct __attribute__((packed)) FILEPATH_DEVICE_PATH {
	EFI_DEVICE_PATH_PROTOCOL Header;
	// Stands for a tail of variable length, so sizeof says nothing about the path. Its room is the
	// node's Length less 4: a node of 30 bytes holds 13 units, the NUL included.
	CHAR16 PathName[1];
};

// With a SourceBuffer the image is taken from memory and DevicePath describes where it came from;
// with a null one the firmware loads from DevicePath. EFI_SECURITY_VIOLATION can still leave a
// handle behind, which then has to be unloaded.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
					   EFI_DEVICE_PATH_PROTOCOL *DevicePath, void *SourceBuffer,
					   UINTN SourceSize, EFI_HANDLE *ImageHandle);
// Returns when the started image returns or calls Exit. ExitData, if set, is pool memory the
// caller must free.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
					    CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);

typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(uint32_t Type, uint32_t MemoryType, UINTN Pages,
					       EFI_PHYSICAL_ADDRESS *Memory);
// Unlike FreePool this needs the page count, so whoever allocates must keep it beside the address.
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
// MemoryMapSize holds the buffer's size going in and the map's size coming out, also on
// EFI_BUFFER_TOO_SMALL. Allocating the buffer can itself split a region and lengthen the map, so
// leave room for some extra descriptors.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
					       UINTN *MapKey, UINTN *DescriptorSize,
					       uint32_t *DescriptorVersion);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(uint32_t PoolType, UINTN Size, void **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(void *Buffer);
// The interface pointer stays the property of whoever installed the protocol and is not freed by
// the caller.
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
						void **Interface);
// The firmware records the pointer, not a copy, so the table's memory must outlive the call. A
// null Table removes the entry for that GUID.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(const EFI_GUID *Guid, void *Table);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, void *Registration,
						void **Interface);

typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(uint32_t Type, UINTN NotifyTpl, void *NotifyFunction,
					     void *NotifyContext, EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, uint32_t Type, uint64_t TriggerTime);
// Blocks until one event is signalled and stores its zero-based position in Index.
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
// The form of waiting that does not block: EFI_NOT_READY means not signalled yet, and is no
// failure.
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(EFI_EVENT Event);
// Timeout is in seconds, and 0 turns the watchdog off. Firmware arms it before starting a boot
// option, so a host waiting at a prompt would otherwise be reset.
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, uint64_t WatchdogCode, UINTN DataSize,
						   CHAR16 *WatchdogData);

// A slot the size of a function pointer that cannot be called. To use such a service, give its
// member a real function type in place; the offsets after it do not move.
typedef void *EFI_UNUSED_SERVICE;

// Member order is the binary interface. LocateProtocol, for example, has 37 pointers before it:
// 0x18 + 37 * 8 = 0x140. Inserting or dropping one member shifts every later service, and a call
// would land in the wrong function.
struct EFI_BOOT_SERVICES {
	EFI_TABLE_HEADER Hdr;
	EFI_UNUSED_SERVICE RaiseTPL;
	EFI_UNUSED_SERVICE RestoreTPL;
	EFI_ALLOCATE_PAGES AllocatePages;
	EFI_FREE_PAGES FreePages;
	EFI_GET_MEMORY_MAP GetMemoryMap;
	EFI_ALLOCATE_POOL AllocatePool;
	EFI_FREE_POOL FreePool;
	EFI_CREATE_EVENT CreateEvent;
	EFI_SET_TIMER SetTimer;
	EFI_WAIT_FOR_EVENT WaitForEvent;
	EFI_UNUSED_SERVICE SignalEvent;
	EFI_CLOSE_EVENT CloseEvent;
	EFI_CHECK_EVENT CheckEvent;
	EFI_UNUSED_SERVICE InstallProtocolInterface;
	EFI_UNUSED_SERVICE ReinstallProtocolInterface;
	EFI_UNUSED_SERVICE UninstallProtocolInterface;
	EFI_HANDLE_PROTOCOL HandleProtocol;
	EFI_UNUSED_SERVICE Reserved;
	EFI_UNUSED_SERVICE RegisterProtocolNotify;
	EFI_UNUSED_SERVICE LocateHandle;
	EFI_UNUSED_SERVICE LocateDevicePath;
	EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
	EFI_IMAGE_LOAD LoadImage;
	EFI_IMAGE_START StartImage;
	EFI_UNUSED_SERVICE Exit;
	EFI_IMAGE_UNLOAD UnloadImage;
	EFI_UNUSED_SERVICE ExitBootServices;
	EFI_UNUSED_SERVICE GetNextMonotonicCount;
	EFI_UNUSED_SERVICE Stall;
	EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
	EFI_UNUSED_SERVICE ConnectController;
	EFI_UNUSED_SERVICE DisconnectController;
	EFI_UNUSED_SERVICE OpenProtocol;
	EFI_UNUSED_SERVICE CloseProtocol;
	EFI_UNUSED_SERVICE OpenProtocolInformation;
	EFI_UNUSED_SERVICE ProtocolsPerHandle;
	EFI_UNUSED_SERVICE LocateHandleBuffer;
	EFI_LOCATE_PROTOCOL LocateProtocol;
	EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
	EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
	EFI_UNUSED_SERVICE CalculateCrc32;
	EFI_UNUSED_SERVICE CopyMem;
	EFI_UNUSED_SERVICE SetMem;
	EFI_UNUSED_SERVICE CreateEventEx;
};

typedef void(EFIAPI *EFI_RESET_SYSTEM)(uint32_t ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
				       void *ResetData);

// DataSize is in-out as for GetMemoryMap, so a first call with size 0 can ask how much room the
// value needs.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
					     uint32_t *Attributes, UINTN *DataSize, void *Data);
// A DataSize of 0 deletes the variable rather than storing an empty one.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
					     uint32_t Attributes, UINTN DataSize, const void *Data);

#define EFI_VARIABLE_NON_VOLATILE 0x1u
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x2u
// Must be combined with EFI_VARIABLE_BOOTSERVICE_ACCESS; a persistent variable the operating
// system can read too has 0x1 | 0x2 | 0x4 = 0x7.
#define EFI_VARIABLE_RUNTIME_ACCESS 0x4u

struct EFI_RUNTIME_SERVICES {
	EFI_TABLE_HEADER Hdr;
	EFI_UNUSED_SERVICE GetTime;
	EFI_UNUSED_SERVICE SetTime;
	EFI_UNUSED_SERVICE GetWakeupTime;
	EFI_UNUSED_SERVICE SetWakeupTime;
	EFI_UNUSED_SERVICE SetVirtualAddressMap;
	EFI_UNUSED_SERVICE ConvertPointer;
	EFI_GET_VARIABLE GetVariable;
	EFI_UNUSED_SERVICE GetNextVariableName;
	EFI_SET_VARIABLE SetVariable;
	EFI_UNUSED_SERVICE GetNextHighMonotonicCount;
	EFI_RESET_SYSTEM ResetSystem;
};

// Declared ahead so that the function type can name it. Using the bare struct name as a type makes
// this header C++ rather than C.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
	EFI_UNUSED_SERVICE Reset;
	// Takes no length and stops at the NUL, which chunk_flush adds. port_output therefore flushes
	// once units + 3 exceeds 256: at 253 units CR, LF and the NUL still fit, at 254 they do not.
	EFI_TEXT_STRING OutputString;
	EFI_UNUSED_SERVICE TestString;
	EFI_UNUSED_SERVICE QueryMode;
	EFI_UNUSED_SERVICE SetMode;
	EFI_UNUSED_SERVICE SetAttribute;
	EFI_UNUSED_SERVICE ClearScreen;
	EFI_UNUSED_SERVICE SetCursorPosition;
	EFI_UNUSED_SERVICE EnableCursor;
	void *Mode;
};

/* Console input. A key is a scan code (0: none) or a character. */
struct EFI_INPUT_KEY {
	uint16_t ScanCode;
	// The Up key arrives as ScanCode 1 with 0 here, a letter as ScanCode 0 with the letter here.
	// Enter is a carriage return, not a line feed.
	CHAR16 UnicodeChar;
};

#define SCAN_NULL 0x00
#define SCAN_UP 0x01
#define SCAN_DOWN 0x02
#define SCAN_RIGHT 0x03
#define SCAN_LEFT 0x04
#define SCAN_HOME 0x05
#define SCAN_END 0x06
#define SCAN_DELETE 0x08
#define SCAN_ESC 0x17

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_INPUT_READ_KEY)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
	EFI_UNUSED_SERVICE Reset;
	// Does not wait: with no key pending it returns EFI_NOT_READY. To block, pass WaitForKey to
	// WaitForEvent first.
	EFI_INPUT_READ_KEY ReadKeyStroke;
	EFI_EVENT WaitForKey;
};

/* A serial port, written to past the firmware's terminal for the bell. */
#define EFI_SERIAL_IO_PROTOCOL_GUID \
	{ 0xbb25cf6f, 0xf1d4, 0x11d2, { 0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0xfd } }

struct EFI_SERIAL_IO_PROTOCOL;
// BufferSize comes back as the bytes actually written, which may be fewer when the port times out.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_WRITE)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, void *Buffer);

struct EFI_SERIAL_IO_PROTOCOL {
	// Only 32 bits wide here, unlike the 64-bit Revision of the file protocols; 4 bytes of padding
	// follow, so Write is at 8 + 4 * 8 = 0x28.
	uint32_t Revision;
	EFI_UNUSED_SERVICE Reset;
	EFI_UNUSED_SERVICE SetAttributes;
	EFI_UNUSED_SERVICE SetControl;
	EFI_UNUSED_SERVICE GetControl;
	EFI_SERIAL_WRITE Write;
	EFI_UNUSED_SERVICE Read;
	void *Mode;
};

struct EFI_CONFIGURATION_TABLE {
	EFI_GUID VendorGuid;
	void *VendorTable;
};

struct EFI_SYSTEM_TABLE {
	EFI_TABLE_HEADER Hdr;
	CHAR16 *FirmwareVendor;
	uint32_t FirmwareRevision;
	EFI_HANDLE ConsoleInHandle;
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
	EFI_HANDLE ConsoleOutHandle;
	// port_output reaches the console through this pointer and drops the text if it is null.
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
	EFI_HANDLE StandardErrorHandle;
	// Left untyped because port_output ignores its stream argument: error text goes to ConOut as
	// well.
	void *StdErr;
	EFI_RUNTIME_SERVICES *RuntimeServices;
	EFI_BOOT_SERVICES *BootServices;
	// A table is found by comparing the GUIDs of this many entries. Installing one can change both
	// the count and the array's address, so read them afresh.
	UINTN NumberOfTableEntries;
	EFI_CONFIGURATION_TABLE *ConfigurationTable;
};

struct EFI_LOADED_IMAGE_PROTOCOL {
	uint32_t Revision;
	EFI_HANDLE ParentHandle;
	EFI_SYSTEM_TABLE *SystemTable;
	// The way to the boot volume: HandleProtocol on this handle with the simple file system GUID
	// gives the interface whose OpenVolume returns the root directory.
	EFI_HANDLE DeviceHandle;
	EFI_DEVICE_PATH_PROTOCOL *FilePath;
	void *Reserved;
	// Counts bytes, not CHAR16 units, and the options need not end in a NUL, so a reader must stop
	// at this size.
	uint32_t LoadOptionsSize;
	void *LoadOptions;
	void *ImageBase;
	uint64_t ImageSize;
	uint32_t ImageCodeType;
	uint32_t ImageDataType;
	void *Unload;
};

/* Files of the volume an image was loaded from. */
#define EFI_FILE_MODE_READ 0x1ULL
// Not valid alone: opening for writing takes read and write together, 0x3.
#define EFI_FILE_MODE_WRITE 0x2ULL
// A bit of EFI_FILE_INFO's Attribute; ls tests it to choose between listing a directory and
// printing one entry.
#define EFI_FILE_DIRECTORY 0x10ULL

struct EFI_FILE_PROTOCOL;
// FileName is resolved relative to This and uses backslashes. The new handle is separate from This
// and needs its own Close.
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
					  const CHAR16 *FileName, uint64_t OpenMode,
					  uint64_t Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
// BufferSize is in-out. A file read may return fewer bytes, and 0 at the end; a directory read
// returns one EFI_FILE_INFO, and 0 after the last.
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, void *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL *This, uint64_t Position);
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_INFO)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
					      UINTN *BufferSize, void *Buffer);
// Replaces the whole record, so read it with GetInfo, change the field and write it back; a
// different FileName renames the file.
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_INFO)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
					      UINTN BufferSize, void *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_FLUSH)(EFI_FILE_PROTOCOL *This);

struct EFI_FILE_PROTOCOL {
	uint64_t Revision;
	EFI_FILE_OPEN Open;
	EFI_FILE_CLOSE Close;
	EFI_UNUSED_SERVICE Delete;
	EFI_FILE_READ Read;
	EFI_UNUSED_SERVICE Write;
	EFI_UNUSED_SERVICE GetPosition;
	EFI_FILE_SET_POSITION SetPosition;
	EFI_FILE_GET_INFO GetInfo;
	EFI_FILE_SET_INFO SetInfo;
	EFI_FILE_FLUSH Flush;
};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
					    EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
	uint64_t Revision;
	EFI_OPEN_VOLUME OpenVolume;
};

// The explicit pads put Nanosecond at 8 and bring the size to 16, so three of these fit into
// EFI_FILE_INFO without gaps.
struct EFI_TIME {
	uint16_t Year;
	uint8_t Month;
	uint8_t Day;
	uint8_t Hour;
	uint8_t Minute;
	uint8_t Second;
	uint8_t Pad1;
	uint32_t Nanosecond;
	// Minutes relative to UTC, or 2047 when the zone is not specified.
	int16_t TimeZone;
	uint8_t Daylight;
	uint8_t Pad2;
};

struct EFI_FILE_INFO {
	uint64_t Size;		/* of the record, the name's NUL included */
	uint64_t FileSize;
	uint64_t PhysicalSize;
	EFI_TIME CreateTime;
	EFI_TIME LastAccessTime;
	EFI_TIME ModificationTime;
	uint64_t Attribute;
	// Starts at byte 0x50 and runs on past the declared unit. A 7-unit name needs 80 + 8 * 2 = 96
	// bytes, so a buffer must be larger than the struct.
	CHAR16 FileName[1];
};

/* Protocol and table identifiers. */
#define EFI_LOADED_IMAGE_PROTOCOL_GUID \
	{ 0x5b1b31a1, 0x9562, 0x11d2, { 0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }
// Like the other GUID macros this is a brace initializer, not an object: initialize a named
// EFI_GUID with it to have an address to pass.
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID \
	{ 0x964e5b22, 0x6459, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }
#define EFI_FILE_INFO_ID \
	{ 0x09576e92, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }
// Differs from EFI_FILE_INFO_ID in the last digit of Data1 alone, 91 against 92.
#define EFI_DEVICE_PATH_PROTOCOL_GUID \
	{ 0x09576e91, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }
#define EFI_GLOBAL_VARIABLE_GUID \
	{ 0x8be4df61, 0x93ca, 0x11d2, { 0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c } }
#define EFI_DTB_TABLE_GUID \
	{ 0xb1b621d5, 0xf19c, 0x41a5, { 0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0 } }

/*
 * Measured boot: EFI_TCG2_PROTOCOL of the TCG EFI Protocol Specification
 * (TPM 2.0). The capability record has natural alignment; the event header
 * and the event are packed.
 */
#define EFI_TCG2_PROTOCOL_GUID \
	{ 0x607f766c, 0x7455, 0x42be, { 0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f } }

#define EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 0x00000002
#define EFI_TCG2_EVENT_HEADER_VERSION 1
/* Event types of the TCG PC Client Platform Firmware Profile. */
#define EV_IPL 0x0000000d
// Events of this type are logged but not extended into a PCR, so replaying a log must leave them
// out of the computed value.
#define EV_NO_ACTION 0x00000003

struct EFI_TCG2_VERSION {
	uint8_t Major;
	uint8_t Minor;
};

struct EFI_TCG2_BOOT_SERVICE_CAPABILITY {
	// An input too: set it to the size of this struct, 36, before GetCapability, so the firmware
	// knows how much it may fill.
	uint8_t Size;
	EFI_TCG2_VERSION StructureVersion;
	EFI_TCG2_VERSION ProtocolVersion;
	uint32_t HashAlgorithmBitmap;
	uint32_t SupportedEventLogs;
	// The protocol can be present without a working TPM, so finding it is not enough; this flag
	// decides.
	BOOLEAN TPMPresentFlag;
	uint16_t MaxCommandSize;
	uint16_t MaxResponseSize;
	uint32_t ManufacturerID;
	uint32_t NumberOfPCRBanks;
	uint32_t ActivePcrBanks;
};

// Packing keeps PCRIndex at 6, right after the 16-bit version; natural alignment would move it to
// 8 and grow the header from 14 to 16 bytes.
struct __attribute__((packed)) EFI_TCG2_EVENT_HEADER {
	uint32_t HeaderSize;
	uint16_t HeaderVersion;
	uint32_t PCRIndex;
	uint32_t EventType;
};

/* Followed by the event data; Size counts the whole record. */
struct __attribute__((packed)) EFI_TCG2_EVENT {
	// With 10 bytes of event data this is 4 + 14 + 10 = 28, while Header.HeaderSize stays 14.
	uint32_t Size;
	EFI_TCG2_EVENT_HEADER Header;
	uint8_t Event[];
};

struct EFI_TCG2_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_TCG2_GET_CAPABILITY)(EFI_TCG2_PROTOCOL *This,
						    EFI_TCG2_BOOT_SERVICE_CAPABILITY *Capability);
// EventLogLastEntry is the start of the last record, not the end of the log; the end is found by
// parsing that record.
typedef EFI_STATUS(EFIAPI *EFI_TCG2_GET_EVENT_LOG)(EFI_TCG2_PROTOCOL *This, uint32_t EventLogFormat,
						   EFI_PHYSICAL_ADDRESS *EventLogLocation,
						   EFI_PHYSICAL_ADDRESS *EventLogLastEntry,
						   BOOLEAN *EventLogTruncated);
// The bytes hashed and the event logged are separate arguments: the digest of DataToHash is
// extended into Header.PCRIndex, and Event merely describes it. EFI_VOLUME_FULL means the PCR was
// extended but the log had no room.
typedef EFI_STATUS(EFIAPI *EFI_TCG2_HASH_LOG_EXTEND_EVENT)(EFI_TCG2_PROTOCOL *This, uint64_t Flags,
							   EFI_PHYSICAL_ADDRESS DataToHash,
							   uint64_t DataToHashLen,
							   EFI_TCG2_EVENT *EfiTcgEvent);
// Input and Output are raw TPM messages with big-endian fields. EFI_SUCCESS says the command was
// delivered; the TPM's own verdict is the response code inside Output.
typedef EFI_STATUS(EFIAPI *EFI_TCG2_SUBMIT_COMMAND)(EFI_TCG2_PROTOCOL *This, uint32_t InputSize,
						    uint8_t *Input, uint32_t OutputSize,
						    uint8_t *Output);

struct EFI_TCG2_PROTOCOL {
	EFI_TCG2_GET_CAPABILITY GetCapability;
	EFI_TCG2_GET_EVENT_LOG GetEventLog;
	EFI_TCG2_HASH_LOG_EXTEND_EVENT HashLogExtendEvent;
	EFI_TCG2_SUBMIT_COMMAND SubmitCommand;
	EFI_UNUSED_SERVICE GetActivePcrBanks;
	EFI_UNUSED_SERVICE SetActivePcrBanks;
	EFI_UNUSED_SERVICE GetResultOfSetActivePcrBanks;
};

static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, HashAlgorithmBitmap) == 8, "HashAlgorithmBitmap");
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, TPMPresentFlag) == 16, "TPMPresentFlag");
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, ManufacturerID) == 24, "ManufacturerID");
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, ActivePcrBanks) == 32, "ActivePcrBanks");
static_assert(sizeof(EFI_TCG2_BOOT_SERVICE_CAPABILITY) == 36, "TCG2 capability size");
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14, "TCG2 event header size");
static_assert(offsetof(EFI_TCG2_EVENT_HEADER, PCRIndex) == 6, "PCRIndex offset");
static_assert(offsetof(EFI_TCG2_EVENT, Header) == 4, "TCG2 event header offset");
static_assert(offsetof(EFI_TCG2_EVENT, Event) == 18, "TCG2 event data offset");

/*
 * The TCG event log in the crypto-agile format (TCG PC Client Platform
 * Firmware Profile), as EFI_TCG2_PROTOCOL's GetEventLog hands it over: a
 * first record in the SHA-1 format whose event is the Spec ID event naming
 * the digest algorithms, then records with one digest per algorithm. Records
 * follow each other with no alignment; each is read from its byte offset.
 */
#define TCG_SPEC_ID_SIGNATURE "Spec ID Event03"	/* 16 bytes with the NUL */
#define TCG_ALG_SHA256 0x000b
#define TCG_SHA256_SIZE 32

/* TCG_PCR_EVENT, the first record: its event (EventSize bytes) follows. */
struct __attribute__((packed)) TCG_PCR_EVENT_HEADER {
	uint32_t PCRIndex;
	uint32_t EventType;
	uint8_t Digest[20];
	// The next record starts at 32 + EventSize. A Spec ID event with one algorithm and an empty
	// vendor part takes 28 + 4 + 1 = 33 bytes, so the second record begins at 65, an odd offset;
	// hence the packed structs.
	uint32_t EventSize;
};

/* TCG_EfiSpecIDEventStruct: NumberOfAlgorithms TCG_SPEC_ID_ALGORITHM
 * records follow, then a vendor part. */
struct __attribute__((packed)) TCG_SPEC_ID_EVENT {
	uint8_t Signature[16];
	uint32_t PlatformClass;
	uint8_t SpecVersionMinor;
	uint8_t SpecVersionMajor;
	uint8_t SpecErrata;
	uint8_t UintnSize;
	uint32_t NumberOfAlgorithms;
};

struct __attribute__((packed)) TCG_SPEC_ID_ALGORITHM {
	uint16_t AlgorithmId;
	// Lets a reader step over digests of algorithms it does not know, since the later records
	// carry no digest length.
	uint16_t DigestSize;
};

/* TCG_PCR_EVENT2: DigestCount digests follow, each an algorithm identifier
 * (uint16_t) and its digest, then the event's size (uint32_t) and data. */
struct __attribute__((packed)) TCG_PCR_EVENT2_HEADER {
	uint32_t PCRIndex;
	uint32_t EventType;
	// A record with one SHA-256 digest and 10 bytes of event data takes 12 + (2 + 32) + 4 + 10 =
	// 60 bytes. The event size can be located only after stepping over every digest.
	uint32_t DigestCount;
};

static_assert(sizeof(TCG_PCR_EVENT_HEADER) == 32, "TCG_PCR_EVENT header size");
static_assert(offsetof(TCG_PCR_EVENT_HEADER, EventSize) == 28, "TCG_PCR_EVENT EventSize offset");
static_assert(sizeof(TCG_SPEC_ID_EVENT) == 28, "Spec ID event size");
static_assert(offsetof(TCG_SPEC_ID_EVENT, NumberOfAlgorithms) == 24, "NumberOfAlgorithms offset");
static_assert(sizeof(TCG_SPEC_ID_ALGORITHM) == 4, "Spec ID algorithm size");
static_assert(offsetof(TCG_SPEC_ID_ALGORITHM, DigestSize) == 2, "DigestSize offset");
static_assert(sizeof(TCG_PCR_EVENT2_HEADER) == 12, "TCG_PCR_EVENT2 header size");
static_assert(offsetof(TCG_PCR_EVENT2_HEADER, DigestCount) == 8, "DigestCount offset");

/*
 * PE/COFF, the format of a UEFI image, as far as the host reads it to say
 * why the firmware refused one: the DOS header's pointer, the COFF header
 * after the "PE\0\0" signature, the PE32+ optional header up to its
 * subsystem, the section headers. All little-endian; records are read from
 * any byte offset.
 */
#define EFI_IMAGE_DOS_MAGIC 0x5a4d		/* "MZ" */
#define EFI_IMAGE_PE_SIGNATURE 0x00004550	/* "PE\0\0" */
#define EFI_IMAGE_MACHINE_ARM64 0xaa64
#define EFI_IMAGE_PE32PLUS_MAGIC 0x20b
#define EFI_IMAGE_SUBSYSTEM_APPLICATION 10
#define EFI_IMAGE_SUBSYSTEM_RUNTIME_DRIVER 12

struct __attribute__((packed)) EFI_IMAGE_DOS_HEADER {
	uint16_t Magic;
	uint8_t Unused[58];
	// Counted from the start of the file and taken from the file itself, so it must be checked
	// against the file's size before use.
	uint32_t PeOffset;		/* e_lfanew */
};

struct __attribute__((packed)) EFI_IMAGE_PE_HEADER {
	uint32_t Signature;
	uint16_t Machine;
	uint16_t NumberOfSections;
	uint32_t TimeDateStamp;
	uint32_t PointerToSymbolTable;
	uint32_t NumberOfSymbols;
	// The section headers start this many bytes after the COFF header, not after the 72 bytes
	// declared below: with PeOffset 128 and a size of 240 they begin at 128 + 24 + 240 = 392.
	uint16_t SizeOfOptionalHeader;
	uint16_t Characteristics;
};

/* The PE32+ optional header's first fields; its data directories follow. */
struct __attribute__((packed)) EFI_IMAGE_OPTIONAL_HEADER64 {
	// Check this before reading on: in a PE32 header ImageBase is a 32-bit field at another
	// offset, so the layout here holds for 0x20b alone.
	uint16_t Magic;
	uint8_t MajorLinkerVersion;
	uint8_t MinorLinkerVersion;
	uint32_t SizeOfCode;
	uint32_t SizeOfInitializedData;
	uint32_t SizeOfUninitializedData;
	uint32_t AddressOfEntryPoint;
	uint32_t BaseOfCode;
	uint64_t ImageBase;
	uint32_t SectionAlignment;
	uint32_t FileAlignment;
	uint16_t OperatingSystemVersion[2];
	uint16_t ImageVersion[2];
	uint16_t SubsystemVersion[2];
	uint32_t Win32VersionValue;
	// The span in memory once loaded, which can exceed the file's size; SizeOfHeaders is the part
	// taken from the start of the file.
	uint32_t SizeOfImage;
	uint32_t SizeOfHeaders;
	uint32_t CheckSum;
	uint16_t Subsystem;
	uint16_t DllCharacteristics;
};

struct __attribute__((packed)) EFI_IMAGE_SECTION_HEADER {
	// Padded with NULs, but a name of exactly 8 bytes has none, so print it with a length limit.
	uint8_t Name[8];
	uint32_t VirtualSize;
	uint32_t VirtualAddress;
	// The section's bytes in the file run from PointerToRawData for this length; the sum of the
	// two can exceed 32 bits. Where VirtualSize is larger, the rest is zero in memory.
	uint32_t SizeOfRawData;
	uint32_t PointerToRawData;
	uint32_t PointerToRelocations;
	uint32_t PointerToLinenumbers;
	uint16_t NumberOfRelocations;
	uint16_t NumberOfLinenumbers;
	uint32_t Characteristics;
};

static_assert(sizeof(EFI_IMAGE_DOS_HEADER) == 64, "DOS header size");
static_assert(offsetof(EFI_IMAGE_DOS_HEADER, PeOffset) == 0x3c, "e_lfanew offset");
static_assert(sizeof(EFI_IMAGE_PE_HEADER) == 24, "signature and COFF header size");
static_assert(offsetof(EFI_IMAGE_PE_HEADER, Machine) == 4, "Machine offset");
static_assert(offsetof(EFI_IMAGE_PE_HEADER, SizeOfOptionalHeader) == 20, "SizeOfOptionalHeader offset");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase) == 24, "ImageBase offset");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage) == 56, "SizeOfImage offset");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders) == 60, "SizeOfHeaders offset");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem) == 68, "Subsystem offset");
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 72, "optional header fields read");
static_assert(sizeof(EFI_IMAGE_SECTION_HEADER) == 40, "section header size");
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, SizeOfRawData) == 16, "SizeOfRawData offset");
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData) == 20, "PointerToRawData offset");

#if UINTPTR_MAX == UINT64_MAX
// The checks from here on sit behind the pointer-width test because most of these structs hold
// pointers, and their offsets hold only where those take 8 bytes.
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 0x10, "HashLogExtendEvent offset");
static_assert(offsetof(EFI_TCG2_PROTOCOL, SubmitCommand) == 0x18, "SubmitCommand offset");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140, "LocateProtocol offset");
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 0xc8, "LoadImage offset");
static_assert(offsetof(EFI_BOOT_SERVICES, StartImage) == 0xd0, "StartImage offset");
static_assert(offsetof(EFI_BOOT_SERVICES, UnloadImage) == 0xe0, "UnloadImage offset");
// The offset of the last declared member: 0x18 + 43 * 8 = 0x170. A slot lost or added anywhere
// before it fails here, even among the services that have no check of their own.
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0x170, "boot services size");
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60, "BootServices offset");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 0x30, "LoadOptionsSize offset");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 0x38, "LoadOptions offset");
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24, "memory-mapped device path node");
static_assert(sizeof(EFI_GUID) == 16, "GUID size");
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 0x28, "AllocatePages offset");
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 0x48, "FreePool offset");
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x98, "HandleProtocol offset");
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 0xc0,
	      "InstallConfigurationTable offset");
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68, "ResetSystem offset");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 0x40, "ConOut offset");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 0x30, "ConIn offset");
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == 0x08, "ReadKeyStroke offset");
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 0x10, "WaitForKey offset");
static_assert(sizeof(EFI_INPUT_KEY) == 4, "EFI_INPUT_KEY size");
static_assert(offsetof(EFI_SERIAL_IO_PROTOCOL, Write) == 0x28, "serial Write offset");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 0x50, "CreateEvent offset");
static_assert(offsetof(EFI_BOOT_SERVICES, SetTimer) == 0x58, "SetTimer offset");
static_assert(offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 0x60, "WaitForEvent offset");
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 0x70, "CloseEvent offset");
static_assert(offsetof(EFI_BOOT_SERVICES, CheckEvent) == 0x78, "CheckEvent offset");
static_assert(offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer) == 0x100, "SetWatchdogTimer offset");
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 0x58, "RuntimeServices offset");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70, "ConfigurationTable offset");
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "configuration table entry");
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 0x08, "OutputString offset");
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "memory descriptor");
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 0x18, "NumberOfPages offset");
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 0x20, "Read offset");
static_assert(offsetof(EFI_FILE_PROTOCOL, SetPosition) == 0x38, "SetPosition offset");
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 0x40, "GetInfo offset");
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 0x08, "OpenVolume offset");
static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME size");
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 0x48, "Attribute offset");
static_assert(offsetof(EFI_FILE_INFO, FileName) == 0x50, "FileName offset");
static_assert(offsetof(EFI_FILE_PROTOCOL, SetInfo) == 0x48, "SetInfo offset");
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 0x50, "Flush offset");
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 0x48, "GetVariable offset");
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 0x58, "SetVariable offset");
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42, "hard drive device path node");
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, Signature) == 24, "partition signature offset");
static_assert(offsetof(FILEPATH_DEVICE_PATH, PathName) == 4, "file path offset");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 0x18, "DeviceHandle offset");
#endif

#endif
