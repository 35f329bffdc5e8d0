// SPDX-License-Identifier: MIT
/*
 * The firmware host's files (host/efi/files.cpp) built for Linux against a
 * Simple File System of the test's own: what the firmware is asked for, what
 * each failure gives back (handles closed, memory freed), short firmware
 * reads looped over, and a size that cannot be held refused before any read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/efi/efi_host.h"
#include "tests/host/efi/counted_memory.h"
#include "tests/host/efi/fake_boot_volume.h"
#include "tools/compress.h"

EFI_SYSTEM_TABLE *efi_system_table;
EFI_BOOT_SERVICES *efi_bs;

namespace {

using counted_memory::live;

struct fake_file {
	EFI_FILE_PROTOCOL protocol;	/* first: the handle is the record */
	std::string content;
	size_t position = 0;
};

struct fake_volume {
	std::map<std::u16string, std::string> files;	/* firmware names */
	std::u16string directory = u"\\dir";
	uint64_t size_override = 0;		/* non-zero: the size GetInfo reports */
	EFI_STATUS info_status = EFI_SUCCESS;	/* as it is, the size unchanged */
	EFI_STATUS open_status = EFI_SUCCESS;
	size_t read_chunk = 0;			/* most bytes per Read; 0: all */
	size_t read_error_at = SIZE_MAX;	/* a Read from here fails */
	std::vector<std::u16string> opened;
	std::vector<size_t> reads;		/* sizes asked */
	int open_handles = 0;
	bool root_closed = false;
} volume;

EFI_STATUS EFIAPI file_close_fw(EFI_FILE_PROTOCOL *handle)
{
	volume.open_handles--;
	delete reinterpret_cast<fake_file *>(handle);
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_read_fw(EFI_FILE_PROTOCOL *handle, UINTN *size, void *buffer)
{
	auto *f = reinterpret_cast<fake_file *>(handle);
	volume.reads.push_back(*size);
	if (f->position >= volume.read_error_at)
		return EFI_DEVICE_ERROR;
	size_t n = std::min<size_t>(*size, f->content.size() - f->position);
	if (volume.read_chunk)
		n = std::min(n, volume.read_chunk);
	memcpy(buffer, f->content.data() + f->position, n);
	f->position += n;
	*size = n;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_position_fw(EFI_FILE_PROTOCOL *handle, uint64_t position)
{
	reinterpret_cast<fake_file *>(handle)->position = position;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_info_fw(EFI_FILE_PROTOCOL *handle, const EFI_GUID *, UINTN *size, void *buffer)
{
	auto *f = reinterpret_cast<fake_file *>(handle);
	/* A record with a long name, as for a long file name on FAT. */
	UINTN need = sizeof(EFI_FILE_INFO) + 600;
	if (volume.info_status != EFI_SUCCESS)
		return volume.info_status;
	if (*size < need) {
		*size = need;
		return EFI_BUFFER_TOO_SMALL;
	}
	auto *info = static_cast<EFI_FILE_INFO *>(buffer);
	memset(info, 0, need);
	info->Size = need;
	info->FileSize = volume.size_override ? volume.size_override : f->content.size();
	info->Attribute = f->content == "<dir>" ? EFI_FILE_DIRECTORY : 0;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_open_fw(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **out, const CHAR16 *name,
			       uint64_t, uint64_t)
{
	std::u16string n;
	while (*name)
		n += char16_t(*name++);
	volume.opened.push_back(n);
	if (volume.open_status != EFI_SUCCESS)
		return volume.open_status;
	/* As AAVMF's FAT driver answers a name it cannot hold. */
	size_t part = 0;
	for (char16_t c : n) {
		part = c == u'\\' ? 0 : part + 1;
		if (part > 255 || std::u16string_view(u"\"*:<>?|").find(c) != std::u16string_view::npos)
			return EFI_INVALID_PARAMETER;
	}
	auto it = volume.files.find(n);
	if (it == volume.files.end() && n != volume.directory)
		return EFI_NOT_FOUND;
	auto *f = new fake_file;
	f->protocol.Close = file_close_fw;
	f->protocol.Read = file_read_fw;
	f->protocol.SetPosition = file_position_fw;
	f->protocol.GetInfo = file_info_fw;
	f->content = it == volume.files.end() ? "<dir>" : it->second;
	volume.open_handles++;
	*out = &f->protocol;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI root_close_fw(EFI_FILE_PROTOCOL *)
{
	volume.root_closed = true;
	return EFI_SUCCESS;
}

EFI_FILE_PROTOCOL root;

EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **out)
{
	root.Open = file_open_fw;
	root.Close = root_close_fw;
	*out = &root;
	return EFI_SUCCESS;
}

using counted_memory::allocs;
using counted_memory::alloc_fail_from;
using fake_boot_volume::console;
using fake_boot_volume::watchdog_arms;
using fake_boot_volume::watchdog_timeout;

class efi_files : public ::testing::Test {
protected:
	void SetUp() override
	{
		core_reset();
		volume = fake_volume{};
		volume.files[u"\\Image"] = std::string(10000, 'k');
		volume.files[u"\\a\\b"] = "b";
		alloc_fail_from = 0;
		fake_boot_volume::install(open_volume);
		ASSERT_EQ(efi_files_start(nullptr), 0);
	}
	void TearDown() override
	{
		efi_files_stop();
		EXPECT_TRUE(volume.root_closed);
		EXPECT_EQ(volume.open_handles, 0);
		core_reset();
		EXPECT_TRUE(live.empty()) << live.size() << " blocks not given back";
		live.clear();
	}
};

TEST_F(efi_files, names_reach_the_firmware_with_single_backslashes)
{
	for (const char *name : {"/a/b", "//a///b", "/a//b"}) {
		host_file *f = file_open(name, FILE_KIND_INITRD);
		ASSERT_NE(f, nullptr) << name << ": " << core_error_message();
		EXPECT_EQ(volume.opened.back(), u"\\a\\b") << name;
		EXPECT_EQ(file_size(f), 1u);
		file_close(f);
	}
	/* Not UTF-8: no FAT name holds it, the firmware is not asked. */
	volume.opened.clear();
	EXPECT_EQ(file_open("/a\xff", FILE_KIND_KERNEL), nullptr);
	EXPECT_STREQ(core_error_message(), "file '/a\xff' not found");
	EXPECT_EQ(current_error, ERR_FILE_NOT_FOUND);
	EXPECT_TRUE(volume.opened.empty());
}

/*
 * A name that FAT cannot hold gets the same explanation from every command
 * that opens one: a character of those FAT refuses, a backslash (which the
 * firmware would take for a separator, so it is not asked), a name of a
 * path longer than FAT's 255 characters.
 */
TEST_F(efi_files, a_name_fat_cannot_hold_is_explained_alike_everywhere)
{
	const std::string n255(255, 'n'), n256(256, 'n');
	volume.files[u"\\d\\" + std::u16string(255, u'n')] = "long";
	auto repeat = [](const char *s, int n) {
		std::string out;
		while (n--)
			out += s;
		return out;
	};
	const std::string e255 = repeat("\xc3\xa9", 255), e256 = e255 + "\xc3\xa9";
	const std::string pairs127 = repeat("\xf0\x9f\x98\x80", 127), pairs128 = pairs127 + "\xf0\x9f\x98\x80";
	struct {
		std::string name, message;
		bool asked;		/* the firmware is asked to open it */
	} cases[] = {
		{"/a*b", "cannot open '/a*b': '*' cannot be in a FAT file name", true},
		{"/d/x?", "cannot open '/d/x?': '?' cannot be in a FAT file name", true},
		{"/a|b/c", "cannot open '/a|b/c': '|' cannot be in a FAT file name", true},
		{"/a\\b", "cannot open '/a\\b': '\\' cannot be in a FAT file name", false},
		{"\\Image", "cannot open '\\Image': '\\' cannot be in a FAT file name", false},
		{"/" + n256, "cannot open '/" + n256 + "': a FAT file name is at most 255 characters", true},
		{"/" + n256 + "/x", "cannot open '/" + n256 + "/x': a FAT file name is at most 255 characters", true},
		{"/d/" + n255 + "x", "cannot open '/d/" + n255 + "x': a FAT file name is at most 255 characters", true},
		/* Within the limit: no FAT explanation. */
		{"/e/" + n255, "file '/e/" + n255 + "' not found", true},
		/* The limit counts UTF-16 units: two bytes of UTF-8 are one, four are two. */
		{"/" + e256, "cannot open '/" + e256 + "': a FAT file name is at most 255 characters", true},
		{"/e/" + e255, "file '/e/" + e255 + "' not found", true},
		{"/" + pairs128, "cannot open '/" + pairs128 + "': a FAT file name is at most 255 characters", true},
		{"/" + pairs127 + "a", "file '/" + pairs127 + "a' not found", true},
		/* A control character is refused too, and hides no refused character after it. */
		{"/a\x01*b", "cannot open '/a\x01*b': '*' cannot be in a FAT file name", true},
		{"/a\x1f" "b", "cannot open '/a\x1f" "b': control character 0x1f cannot be in a FAT file name", true},
	};
	ASSERT_EQ(efi_commands_register(), 0);
	for (const auto &c : cases) {
		volume.opened.clear();
		EXPECT_EQ(file_open(c.name.c_str(), FILE_KIND_KERNEL), nullptr) << c.name;
		EXPECT_EQ(core_error_message(), c.message) << "file_open";
		EXPECT_EQ(current_error, ERR_FILE_NOT_FOUND);
		EXPECT_EQ(volume.opened.size(), c.asked ? 1u : 0u) << c.name;

		char *argv[] = {const_cast<char *>("ls"), const_cast<char *>(c.name.c_str()), nullptr};
		EXPECT_EQ(core_run_words(2, argv), ERR_FILE_NOT_FOUND) << c.name;
		EXPECT_EQ(core_error_message(), c.message) << "ls";
		EXPECT_EQ(volume.open_handles, 0);
	}
	/* The longest name FAT holds is opened. */
	host_file *f = file_open(("/d/" + n255).c_str(), FILE_KIND_INITRD);
	ASSERT_NE(f, nullptr) << core_error_message();
	EXPECT_EQ(file_size(f), 4u);
	file_close(f);
	efi_commands_remove();
}

TEST_F(efi_files, a_failed_open_gives_back_its_handle_and_memory)
{
	struct {
		const char *name;
		EFI_STATUS open, info;
		const char *message;
	} cases[] = {
		{"/none", EFI_SUCCESS, EFI_SUCCESS, "file '/none' not found"},
		{"/Image", EFI_ACCESS_DENIED, EFI_SUCCESS, "cannot open '/Image': EFI_ACCESS_DENIED"},
		{"/Image", EFI_SUCCESS, EFI_DEVICE_ERROR,
		 "cannot read the size of '/Image': EFI_DEVICE_ERROR"},
		{"/Image", EFI_SUCCESS, EFI_BUFFER_TOO_SMALL,
		 "cannot read the size of '/Image': EFI_BUFFER_TOO_SMALL"},
		{"/dir", EFI_SUCCESS, EFI_SUCCESS, "'/dir' is a directory"},
		{"", EFI_SUCCESS, EFI_SUCCESS, "file '' not found"},
	};
	for (const auto &c : cases) {
		volume.open_status = c.open;
		volume.info_status = c.info;
		EXPECT_EQ(file_open(c.name, FILE_KIND_KERNEL), nullptr) << c.name;
		EXPECT_STREQ(core_error_message(), c.message);
		EXPECT_EQ(volume.open_handles, 0) << c.message;
	}
	core_error_clear();
	EXPECT_TRUE(live.empty()) << live.size() << " blocks held";
}

TEST_F(efi_files, short_firmware_reads_are_looped_and_a_read_error_is_said)
{
	volume.read_chunk = 333;
	host_file *f = file_open("/Image", FILE_KIND_KERNEL);
	ASSERT_NE(f, nullptr);
	volume.reads.clear();	/* those of the kernel's format, at open */
	std::string buffer(10000, '\0');
	EXPECT_EQ(file_read(f, buffer.data(), 10000), 10000);
	EXPECT_EQ(buffer, std::string(10000, 'k'));
	EXPECT_EQ(volume.reads.size(), 31u);
	/* At the end a read is short, not an error. */
	EXPECT_EQ(file_read(f, buffer.data(), 10), 0);
	EXPECT_EQ(current_error, 0);
	file_close(f);

	volume.read_error_at = 999;
	f = file_open("/Image", FILE_KIND_KERNEL);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(file_read(f, buffer.data(), 10000), -1);
	EXPECT_EQ(current_error, ERR_FILE_READ);
	EXPECT_STREQ(core_error_message(), "read error in '/Image': EFI_DEVICE_ERROR");
	file_close(f);
}

/* A compressed kernel reads as its Image, an initrd file as it stands. */
TEST_F(efi_files, a_gzip_kernel_opens_as_its_image_and_an_initrd_as_its_bytes)
{
	std::string image(100000, 'k');
	image.replace(5000, 3, "xyz");
	std::string packed = fixture::compress(fixture::packing::gzip, image);
	volume.files[u"\\Image.gz"] = packed;
	volume.read_chunk = 4096;
	host_file *f = file_open("/Image.gz", FILE_KIND_KERNEL);
	ASSERT_NE(f, nullptr) << core_error_message();
	EXPECT_EQ(file_size(f), image.size());
	std::string buffer(image.size(), '\0');
	EXPECT_EQ(file_read(f, buffer.data(), 4999), 4999);
	EXPECT_EQ(file_read(f, buffer.data() + 4999, image.size()), int64_t(image.size() - 4999));
	EXPECT_EQ(buffer, image);
	EXPECT_EQ(file_seek(f, 5000), 5000);
	EXPECT_EQ(file_read(f, buffer.data(), 3), 3);
	EXPECT_EQ(buffer.substr(0, 3), "xyz");
	file_close(f);

	f = file_open("/Image.gz", FILE_KIND_INITRD);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(file_size(f), packed.size());
	buffer.assign(packed.size(), '\0');
	EXPECT_EQ(file_read(f, buffer.data(), packed.size()), int64_t(packed.size()));
	EXPECT_EQ(buffer, packed);
	file_close(f);

	volume.files[u"\\Image.gz"] = packed.substr(0, packed.size() / 2);
	EXPECT_EQ(file_open("/Image.gz", FILE_KIND_KERNEL), nullptr);
	EXPECT_STREQ(core_error_message(), "cannot decompress '/Image.gz': gzip data corrupt or truncated");
	EXPECT_EQ(volume.open_handles, 0);
	core_error_clear();
}

/* A 2 GiB initrd is read in pieces the firmware's disk driver accepts. */
TEST_F(efi_files, a_large_read_is_asked_of_the_firmware_in_pieces)
{
	const uint64_t size = 2 * EFI_READ_MAX + 5;
	volume.files[u"\\big"] = std::string(size, 'b');
	host_file *f = file_open("/big", FILE_KIND_INITRD);
	ASSERT_NE(f, nullptr);
	std::string buffer(size, '\0');
	EXPECT_EQ(file_read(f, buffer.data(), size), (int64_t)size);
	EXPECT_EQ(buffer, volume.files[u"\\big"]);
	EXPECT_EQ(volume.reads, (std::vector<size_t>{EFI_READ_MAX, EFI_READ_MAX, 5}));
	file_close(f);
}

/* Long reads go to the firmware in pieces, so that a long load can show
 * its progress between them. */
TEST_F(efi_files, a_long_read_goes_in_pieces)
{
	volume.files[u"\\big"] = std::string(10 << 20, 'b');
	host_file *f = file_open("/big", FILE_KIND_INITRD);
	ASSERT_NE(f, nullptr);
	std::string buffer(10 << 20, '\0');
	EXPECT_EQ(file_read(f, buffer.data(), buffer.size()), int64_t(buffer.size()));
	EXPECT_EQ(volume.reads, (std::vector<size_t>{4 << 20, 4 << 20, 2 << 20}));
	EXPECT_EQ(buffer, volume.files[u"\\big"]);
	file_close(f);
}

/*
 * Tens of thousands of files open at once, as an initrd of that many holds
 * them: each is its own, closed in any order; a closed handle and one that
 * was never opened are refused as misuse without being followed, and the
 * volume's stop closes what is left.
 */
TEST_F(efi_files, many_open_files_each_answer_and_stale_handles_are_refused)
{
	const int count = 30000;
	for (int i = 0; i < 64; i++) {
		std::string name = "\\f" + std::to_string(i);
		volume.files[std::u16string(name.begin(), name.end())] = std::string(size_t(i), char('a' + i % 26));
	}
	std::vector<host_file *> files;
	for (int i = 0; i < count; i++) {
		std::string name = "/f" + std::to_string(i % 64);
		files.push_back(file_open(name.c_str(), FILE_KIND_INITRD));
		ASSERT_NE(files.back(), nullptr) << i;
	}
	EXPECT_EQ(volume.open_handles, count);
	for (int i = count - 1; i >= 0; i -= 2) {
		ASSERT_EQ(file_size(files[size_t(i)]), uint64_t(i % 64)) << i;
		char byte = 0;
		ASSERT_EQ(file_read(files[size_t(i)], &byte, 1), i % 64 ? 1 : 0) << i;
		file_close(files[size_t(i)]);
	}
	EXPECT_EQ(volume.open_handles, count / 2);
	EXPECT_EQ(console, "");

	/* Closed, never opened, or an address inside an open one. */
	host_file *closed = files[size_t(count - 1)];
	host_file *foreign = reinterpret_cast<host_file *>(&volume);
	host_file *inside = reinterpret_cast<host_file *>(reinterpret_cast<char *>(files[0]) + 8);
	for (host_file *stale : {closed, foreign, inside}) {
		console.clear();
		char byte;
		EXPECT_EQ(file_read(stale, &byte, 1), -1);
		EXPECT_STREQ(core_error_message(), "read from a file that is not open");
		EXPECT_EQ(file_size(stale), 0u);
		EXPECT_EQ(file_seek(stale, 0), -1);
		EXPECT_EQ(efi_file_handle(stale), nullptr);
		file_close(stale);
		for (const char *op : {"file_read", "file_size", "file_seek", "efi_file_handle", "file_close"})
			EXPECT_NE(console.find(std::string("host error: ") + op + "("), std::string::npos)
				<< op << "\n" << console;
	}
	EXPECT_EQ(volume.open_handles, count / 2);
	/* Those still open answer as before. */
	EXPECT_EQ(file_size(files[0]), 0u);
	EXPECT_EQ(file_size(files[2]), 2u);
}

/*
 * When the firmware holds no more open files, or the host's table of them
 * cannot grow, the open fails at once with a message that says so, and
 * gives back what it took; the files open before stay open and readable.
 * The watchdog that the boot manager armed is armed afresh by the loads.
 */
TEST_F(efi_files, an_open_refused_for_want_of_resources_says_so)
{
	std::vector<host_file *> files;
	for (int i = 0; i < 1000; i++) {
		files.push_back(file_open("/a/b", FILE_KIND_INITRD));
		ASSERT_NE(files.back(), nullptr);
	}
	EXPECT_GE(watchdog_arms, 1u);
	EXPECT_EQ(watchdog_timeout, 300u);

	volume.open_status = EFI_OUT_OF_RESOURCES;
	EXPECT_EQ(file_open("/Image", FILE_KIND_INITRD), nullptr);
	EXPECT_STREQ(core_error_message(), "cannot open '/Image': EFI_OUT_OF_RESOURCES with 1000 files open");
	volume.open_status = EFI_SUCCESS;

	/* The table of open files doubles at 1,024: each allocation of the open
	 * that takes it there fails in turn. */
	for (int i = 0; i < 24; i++)
		files.push_back(file_open("/a/b", FILE_KIND_INITRD));
	std::string last_failure;
	for (uint64_t nth = 1;; nth++) {
		allocs = 0;
		alloc_fail_from = nth;
		host_file *f = file_open("/Image", FILE_KIND_INITRD);
		alloc_fail_from = 0;
		if (f) {
			files.push_back(f);
			break;
		}
		EXPECT_NE(current_error, 0) << nth;
		EXPECT_EQ(volume.open_handles, 1024) << nth;
		last_failure = core_error_message();
	}
	/* The table's growth is the last allocation of the open. */
	EXPECT_EQ(last_failure, "out of memory");
	alloc_fail_from = 0;
	char byte;
	for (host_file *f : files) {
		ASSERT_EQ(file_read(f, &byte, 1), 1);
		file_close(f);
	}
	EXPECT_EQ(volume.open_handles, 0);
	EXPECT_EQ(console, "");
}

/* A file system that reports a size no buffer can hold is not read into one
 * too small for it. */
TEST_F(efi_files, a_script_larger_than_memory_can_hold_is_refused_unread)
{
	char *text = nullptr;
	uint64_t length = 0;
	for (uint64_t size : {UINT64_MAX, UINT64_MAX - 1, uint64_t(1) << 62}) {
		volume.size_override = size;
		volume.reads.clear();
		EXPECT_NE(efi_file_slurp("/Image", &text, &length), 0) << size;
		EXPECT_EQ(current_error, ERR_OUT_OF_MEMORY);
		EXPECT_TRUE(volume.reads.empty()) << size;
		EXPECT_EQ(text, nullptr);
		EXPECT_EQ(volume.open_handles, 0);
	}
	volume.size_override = 0;
	ASSERT_EQ(efi_file_slurp("/a/b", &text, &length), 0);
	EXPECT_STREQ(text, "b");
	EXPECT_EQ(length, 1u);
	port_free(text);
}

}

/* ls is run here; poweroff and reset never. */
[[noreturn]] void efi_reset(uint32_t, EFI_STATUS)
{
	abort();
}

[[noreturn]] void efi_shutdown(EFI_STATUS)
{
	abort();
}

