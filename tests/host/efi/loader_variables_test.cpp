// SPDX-License-Identifier: MIT
/*
 * The Boot Loader Interface's variables on the firmware
 * (host/efi/loader_variables.cpp), built for Linux against a variable store
 * of the test's own that refuses what EDK II refuses: a variable set again
 * with other attributes. What reaches the store is checked as the booted
 * system reads it: the GUID, the attributes, the UTF-16 bytes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/core/entries.h"
#include "host/efi/efi_host.h"
#include "tests/host/efi/counted_memory.h"

// Runs the port_var_get and port_var_set hooks and efi_loader_variables_start against an in-memory
// firmware. The two globals here are the tables the code under test goes through; SetUp points
// them at fakes, so a set lands in set_variable and a get in get_variable, both working on the
// shared store. The partition and image path come from byte-built device paths that
// handle_protocol and own_image hand out. Tests then compare the store's raw bytes and attributes,
// and TearDown checks that the memory blocks were given back. The functions at the end stand in
// for the rest of the host.
EFI_SYSTEM_TABLE *efi_system_table;
EFI_BOOT_SERVICES *efi_bs;

namespace {

using counted_memory::live;

const EFI_GUID loader_guid = {0x4a67b082, 0x0a4c, 0x41cf, {0xb6, 0xc7, 0x44, 0x0b, 0x29, 0xbb, 0x8c, 0x4f}};

// The value is held as raw bytes with its length, because UTF-16 text has zero bytes inside it.
struct stored {
	uint32_t attributes;
	std::string data;
};

// Variables are keyed by name alone: the GUID is checked before the map is touched, so it need not
// be part of the key.
struct fake_store {
	std::map<std::u16string, stored> vars;
	std::vector<std::string> calls;
	EFI_STATUS set_status = EFI_SUCCESS;	/* every SetVariable answers this, when set */
} store;

// Keeps the low byte of each unit, which is enough for the ASCII names recorded in the call list.
std::string narrow(const CHAR16 *s)
{
	std::string out;
	for (; *s; s++)
		out += char(*s);
	return out;
}

EFI_STATUS EFIAPI get_variable(const CHAR16 *name, const EFI_GUID *guid, uint32_t *attributes, UINTN *size,
			       void *data)
{
	// Recorded before any check, here and in set_variable, so an empty call list proves that the
	// firmware was never asked.
	store.calls.push_back("get " + narrow(name));
	if (!efi_guid_equal(guid, &loader_guid))
		return EFI_NOT_FOUND;
	auto it = store.vars.find(std::u16string((const char16_t *)name));
	if (it == store.vars.end())
		return EFI_NOT_FOUND;
	// A short buffer is left untouched and the caller learns the size it needs: 4 offered for a
	// 14-byte value comes back as 14.
	if (*size < it->second.data.size()) {
		*size = it->second.data.size();
		return EFI_BUFFER_TOO_SMALL;
	}
	*size = it->second.data.size();
	memcpy(data, it->second.data.data(), *size);
	if (attributes)
		*attributes = it->second.attributes;
	return EFI_SUCCESS;
}

/* As EDK II: size 0 deletes; a variable of other attributes is not
 * overwritten. */
EFI_STATUS EFIAPI set_variable(const CHAR16 *name, const EFI_GUID *guid, uint32_t attributes, UINTN size,
			       const void *data)
{
	store.calls.push_back("set " + narrow(name) + " " + std::to_string(attributes) + " " + std::to_string(size));
	// A forced status comes before the other checks and leaves the variables as they were.
	if (store.set_status != EFI_SUCCESS)
		return store.set_status;
	if (!efi_guid_equal(guid, &loader_guid))
		return EFI_INVALID_PARAMETER;
	std::u16string key((const char16_t *)name);
	auto it = store.vars.find(key);
	// Deletion is decided before the attributes are compared, so a variable can be deleted
	// whatever attributes it was stored with.
	if (size == 0) {
		if (it == store.vars.end())
			return EFI_NOT_FOUND;
		store.vars.erase(it);
		return EFI_SUCCESS;
	}
	// Only an existing variable can conflict; a new name takes the attributes it is given.
	if (it != store.vars.end() && it->second.attributes != attributes)
		return EFI_INVALID_PARAMETER;
	store.vars[key] = stored{attributes, std::string((const char *)data, size)};
	return EFI_SUCCESS;
}

/* A value as the booted system reads it: UTF-16LE with its NUL. */
std::string utf16(const std::string &ascii)
{
	// Holds for ASCII only, where the high byte is zero: "a.conf" gives 6 * 2 + 2 = 14 bytes, the
	// size the tests pass.
	std::string out;
	for (char c : ascii)
		out += c, out += '\0';
	return out + std::string(2, '\0');
}

// A missing variable reads as "<unset>", which keeps it apart from one stored with an empty
// string.
std::string value(const char16_t *name)
{
	auto it = store.vars.find(name);
	return it == store.vars.end() ? "<unset>" : it->second.data;
}

uint32_t attributes_of(const char16_t *name)
{
	auto it = store.vars.find(name);
	return it == store.vars.end() ? 0 : it->second.attributes;
}

EFI_RUNTIME_SERVICES runtime;
EFI_SYSTEM_TABLE system_table;
EFI_BOOT_SERVICES services;
EFI_LOADED_IMAGE_PROTOCOL own_image;
std::vector<uint8_t> device_path;	/* the boot volume's, as its handle has it */
bool have_device_path;

// Ignores both the handle and the GUID, and hands out a pointer into device_path, which must not
// be resized while the code under test is using it.
EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE, const EFI_GUID *, void **out)
{
	if (!have_device_path)
		return EFI_UNSUPPORTED;
	*out = device_path.data();
	return EFI_SUCCESS;
}

void node(std::vector<uint8_t> &path, uint8_t type, uint8_t subtype, const std::vector<uint8_t> &body)
{
	// The length counts the 4-byte header and is stored low byte first: a 38-byte hard-drive body
	// gives 42, written as 0x2a 0x00.
	size_t length = 4 + body.size();
	path.push_back(type);
	path.push_back(subtype);
	path.push_back(uint8_t(length));
	path.push_back(uint8_t(length >> 8));
	path.insert(path.end(), body.begin(), body.end());
}

void end_node(std::vector<uint8_t> &path)
{
	node(path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
}

std::vector<uint8_t> file_node_body(const std::u16string &name)
{
	std::vector<uint8_t> body;
	for (char16_t c : name)
		body.push_back(uint8_t(c)), body.push_back(uint8_t(c >> 8));
	body.push_back(0);
	body.push_back(0);
	return body;
}

/* The hard-drive node of partition 1: GPT with the GUID's disk bytes, or
 * MBR with its 4-byte signature. */
std::vector<uint8_t> harddrive_body(bool gpt, const uint8_t (&signature)[16])
{
	// With the 4-byte header in front these 38 bytes are a whole hard-drive node: partition number
	// at 0, start at 4, signature at 20, then the partition format and the signature type.
	std::vector<uint8_t> body(38, 0);
	body[0] = 1;
	body[4] = 0x00, body[5] = 0x08;	/* start 2048 */
	memcpy(body.data() + 20, signature, 16);
	body[36] = gpt ? MBR_TYPE_EFI_PARTITION_TABLE_HEADER : 0x01;
	body[37] = gpt ? SIGNATURE_TYPE_GUID : 0x01;
	return body;
}

// In disk order, where the first three GUID fields are little-endian: 4e 1a 6a 3c is printed as
// 3C6A1A4E, while the last eight bytes are printed as they stand.
const uint8_t part_guid[16] = {0x4e, 0x1a, 0x6a, 0x3c, 0x2f, 0x5b, 0x7a, 0x4d,
			       0x9e, 0x61, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};

class efi_loader_variables : public ::testing::Test {
protected:
	std::vector<uint8_t> file_path;

	void SetUp() override
	{
		core_reset();
		// A fresh store also puts set_status back to success after a test that forced failures.
		store = fake_store{};
		runtime.GetVariable = get_variable;
		runtime.SetVariable = set_variable;
		system_table.RuntimeServices = &runtime;
		system_table.FirmwareVendor = (CHAR16 *)u"EDK II";
		system_table.FirmwareRevision = 0x10000;
		// Major version in the high half and minor in the low half, which the start test expects
		// as "UEFI 2.70"; the firmware revision 0x10000 likewise becomes "1.00".
		system_table.Hdr.Revision = (2u << 16) | 70;
		efi_system_table = &system_table;
		services.HandleProtocol = handle_protocol;
		efi_bs = &services;
		// The hard-drive node comes second, so it is reached only by stepping over a 10-byte node
		// by its length.
		device_path.clear();
		node(device_path, 0x01, 0x01, {0, 0, 0, 0, 0, 0});	/* a PCI node */
		node(device_path, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, harddrive_body(true, part_guid));
		end_node(device_path);
		have_device_path = true;
		file_path.clear();
		node(file_path, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, file_node_body(u"\\EFI\\BOOT\\BOOTAA64.EFI"));
		end_node(file_path);
		// Any non-null value will do for the handle, as handle_protocol never looks at it.
		own_image.DeviceHandle = (EFI_HANDLE)&own_image;
		own_image.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)file_path.data();
	}
	void TearDown() override
	{
		// The reset comes before the check so that blocks the core still holds are not counted as
		// leaks.
		core_reset();
		EXPECT_TRUE(live.empty()) << live.size() << " blocks not given back";
		// Emptied even after a failure, so that one test's leftover blocks are not reported again
		// by the next.
		live.clear();
	}
};

TEST_F(efi_loader_variables, the_store_is_the_loaders_guid_volatile_unless_asked)
{
	ASSERT_EQ(port_var_set("LoaderEntrySelected", utf16("a.conf").data(), 14, PORT_VAR_VOLATILE), 0);
	EXPECT_EQ(attributes_of(u"LoaderEntrySelected"),
		  EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
	EXPECT_EQ(value(u"LoaderEntrySelected"), utf16("a.conf"));
	ASSERT_EQ(port_var_set("LoaderEntryOneShot", utf16("b.conf").data(), 14, PORT_VAR_NON_VOLATILE), 0);
	EXPECT_EQ(attributes_of(u"LoaderEntryOneShot"), EFI_VARIABLE_NON_VOLATILE |
		  EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);

	char buffer[64];
	size_t size = sizeof(buffer);
	ASSERT_EQ(port_var_get("LoaderEntryOneShot", buffer, &size), 0);
	EXPECT_EQ(std::string(buffer, size), utf16("b.conf"));
	size = 4;
	EXPECT_EQ(port_var_get("LoaderEntryOneShot", buffer, &size), ERR_OUT_OF_RANGE);
	EXPECT_EQ(size, 14u);
	size = sizeof(buffer);
	EXPECT_EQ(port_var_get("LoaderEntryDefault", buffer, &size), ERR_FILE_NOT_FOUND);

	/* Deleted as the booted system set it; deleting what is not there
	 * is no failure. */
	ASSERT_EQ(port_var_set("LoaderEntryOneShot", nullptr, 0, PORT_VAR_NON_VOLATILE), 0);
	EXPECT_EQ(value(u"LoaderEntryOneShot"), "<unset>");
	// The store answers EFI_NOT_FOUND to this second deletion, and the hook has to turn that into
	// success.
	EXPECT_EQ(port_var_set("LoaderEntryOneShot", nullptr, 0, PORT_VAR_NON_VOLATILE), 0);
	EXPECT_EQ(current_error, 0) << "the hooks raise no error";
}

TEST_F(efi_loader_variables, a_stale_variable_of_the_other_kind_is_replaced)
{
	/* Left non-volatile by someone else: a volatile value would be
	 * refused by the firmware as it stands. */
	store.vars[u"LoaderEntrySelected"] = stored{7, utf16("old.conf")};
	// The store refuses 6 over 7, so the new value can only get in once the old variable has been
	// deleted.
	ASSERT_EQ(port_var_set("LoaderEntrySelected", utf16("new.conf").data(), 18, PORT_VAR_VOLATILE), 0);
	EXPECT_EQ(attributes_of(u"LoaderEntrySelected"), 6u);
	EXPECT_EQ(value(u"LoaderEntrySelected"), utf16("new.conf"));
}

TEST_F(efi_loader_variables, a_store_that_fails_says_so_without_raising)
{
	struct {
		EFI_STATUS status;
		int code;
	} cases[] = {
		{EFI_OUT_OF_RESOURCES, ERR_OUT_OF_MEMORY},
		{EFI_DEVICE_ERROR, ERR_IO},
		{EFI_WRITE_PROTECTED, ERR_IO},
	};
	for (const auto &c : cases) {
		store.set_status = c.status;
		// The value is "a" in UTF-16 with its NUL, 4 bytes in all.
		EXPECT_EQ(port_var_set("LoaderEntries", "a\0\0\0", 4, PORT_VAR_VOLATILE), c.code);
		EXPECT_EQ(current_error, 0);
	}
	store.set_status = EFI_SUCCESS;

	/* A name the firmware would need more than ASCII for, or a very
	 * long one, never reaches it. */
	store.calls.clear();
	size_t size = 8;
	char buffer[8];
	EXPECT_EQ(port_var_set("Loader\xc3\xa9", "x", 1, PORT_VAR_VOLATILE), ERR_IO);
	EXPECT_EQ(port_var_get(std::string(200, 'L').c_str(), buffer, &size), ERR_IO);
	EXPECT_TRUE(store.calls.empty());

	/* A firmware without runtime services. */
	system_table.RuntimeServices = nullptr;
	// The table itself is still there and only its runtime pointer is null; SetUp puts the pointer
	// back for the next test.
	EXPECT_EQ(port_var_get("LoaderEntryDefault", buffer, &size), ERR_IO);
	EXPECT_EQ(port_var_set("LoaderEntries", "a\0\0\0", 4, PORT_VAR_VOLATILE), ERR_IO);
}

TEST_F(efi_loader_variables, the_start_sets_what_the_firmware_host_knows)
{
	efi_loader_variables_start(nullptr);
	EXPECT_EQ(value(u"LoaderFirmwareInfo"), utf16("EDK II 1.00"));
	EXPECT_EQ(value(u"LoaderFirmwareType"), utf16("UEFI 2.70"));
	EXPECT_EQ(value(u"LoaderImageIdentifier"), utf16("\\EFI\\BOOT\\BOOTAA64.EFI"));
	EXPECT_EQ(value(u"LoaderDevicePartUUID"), utf16("3C6A1A4E-5B2F-4D7A-9E61-0A1B2C3D4E5F"));
	/* 3.5 s of a 62.5 MHz counter. */
	EXPECT_EQ(value(u"LoaderTimeInitUSec"), utf16("3500000"));
	// 6 is boot-service plus runtime access without the non-volatile bit, so none of these
	// outlives a reset.
	for (const char16_t *name : {u"LoaderFirmwareInfo", u"LoaderFirmwareType", u"LoaderImageIdentifier",
				     u"LoaderDevicePartUUID", u"LoaderTimeInitUSec"})
		EXPECT_EQ(attributes_of(name), 6u) << narrow((const CHAR16 *)name);
}

TEST_F(efi_loader_variables, the_partition_and_the_path_as_the_firmware_may_give_them)
{
	// The second case has no separator between its two nodes and the third ends its first node
	// with one; both must give the same path, with exactly one backslash at the join.
	struct {
		const char *name;
		std::vector<uint8_t> device;	/* empty: no device path at all */
		std::vector<std::u16string> file_nodes;
		const char *part_uuid;		/* null: not set */
		const char *identifier;
	} cases[] = {
		{"an MBR partition", {}, {u"\\EFI\\BOOT\\BOOTAA64.EFI"}, nullptr, "\\EFI\\BOOT\\BOOTAA64.EFI"},
		{"no device path", {}, {u"\\EFI\\BOOT", u"BOOTAA64.EFI"}, nullptr, "\\EFI\\BOOT\\BOOTAA64.EFI"},
		{"GPT, the path in two nodes", {}, {u"\\EFI\\BOOT\\", u"BOOTAA64.EFI"},
		 "3C6A1A4E-5B2F-4D7A-9E61-0A1B2C3D4E5F", "\\EFI\\BOOT\\BOOTAA64.EFI"},
		{"a node of length 0 ends the walk", {}, {}, nullptr, nullptr},
	};
	cases[0].device.clear();
	node(cases[0].device, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, harddrive_body(false, part_guid));
	end_node(cases[0].device);
	node(cases[2].device, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, harddrive_body(true, part_guid));
	end_node(cases[2].device);
	cases[3].device = {0x01, 0x01, 0x00, 0x00};	/* would loop forever if followed */
	for (auto &c : cases) {
		// Cleared for each case, or a value set by an earlier one would hide that this one sets
		// nothing.
		store = fake_store{};
		device_path = c.device;
		have_device_path = !c.device.empty();
		file_path.clear();
		for (const auto &n : c.file_nodes)
			node(file_path, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, file_node_body(n));
		// The malformed file node has length 0 too, so in that case both the partition and the
		// path must stay unset while the firmware type is still written.
		if (c.file_nodes.empty())
			file_path = {0x04, 0x04, 0x00, 0x00};
		else
			end_node(file_path);
		// Taken again because refilling the vector may have moved its bytes.
		own_image.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)file_path.data();
		efi_loader_variables_start(nullptr);
		EXPECT_EQ(value(u"LoaderDevicePartUUID"), c.part_uuid ? utf16(c.part_uuid) : "<unset>") << c.name;
		EXPECT_EQ(value(u"LoaderImageIdentifier"), c.identifier ? utf16(c.identifier) : "<unset>") << c.name;
		EXPECT_EQ(value(u"LoaderFirmwareType"), utf16("UEFI 2.70")) << c.name;
	}
}

}

// Answers for any handle, which is why the tests can start with a null one.
EFI_LOADED_IMAGE_PROTOCOL *loaded_image_get(EFI_HANDLE)
{
	return &own_image;
}

const char *port_fault(const char *)
{
	return nullptr;
}

int port_boot_run(boot_hook_fn hook)
{
	// Runs the hook at once and passes its result through.
	return hook();
}

/* 3.5 s after the reset on a 62.5 MHz counter, as QEMU's. */
uint64_t port_ticks(uint64_t *frequency)
{
	*frequency = 62500000;
	// 187500000 + 31250000 = 218750000 ticks, which at 62500000 a second is 3500000 microseconds.
	return 62500000ull * 3 + 31250000;
}

/* The entries' boot path, which these tests never take. */
int port_dt_replace(const void *, size_t)
{
	// ADD_FAILURE marks the test as failed but does not stop it, so a value still has to be
	// returned.
	ADD_FAILURE() << "port_dt_replace called";
	return ERR_IO;
}

bool port_kernel_running(void)
{
	ADD_FAILURE() << "port_kernel_running called";
	return false;
}
