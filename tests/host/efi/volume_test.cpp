// SPDX-License-Identifier: MIT
/*
 * The boot volume's directory listing and rename for the boot entries
 * (host/efi/volume.cpp), built for Linux against a FAT-like Simple File
 * System of the test's own: names compared without case, directories read
 * one record a Read, and every call the host makes written down, so that a
 * rename is seen to be one SetInfo, then a Flush, and never a Write or a
 * Delete.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/core/entries.h"
#include "host/efi/efi_host.h"
#include "tests/host/efi/counted_memory.h"
#include "tests/host/efi/fake_boot_volume.h"

// Defined outside the unnamed namespace so that code in other translation units can link to them;
// both are null until something sets them.
EFI_SYSTEM_TABLE *efi_system_table;
EFI_BOOT_SERVICES *efi_bs;

namespace {

using counted_memory::live;

/* FAT keeps the case it was given and finds a name in any case. */
std::u16string folded(const std::u16string &s)
{
	// Only a to z are folded, so "\loader\Sub" becomes "\LOADER\SUB" while a letter such as U+00E9
	// stays as it is.
	std::u16string out = s;
	for (auto &c : out)
		if (c >= 'a' && c <= 'z')
			c = char16_t(c - 'a' + 'A');
	return out;
}

// The map key is the folded path; the path kept here holds the case that listings give back.
struct node {
	std::u16string path;	/* as created: "\loader\entries\a.conf" */
	bool directory = false;
	std::string content;
};

// The callbacks cast the protocol pointer straight back to this record, so the protocol must stay
// at offset zero. A handle finds its node by key, not by pointer, so a rename has to update the
// key as well.
struct fake_handle {
	EFI_FILE_PROTOCOL protocol;	/* first: the handle is the record */
	std::u16string key;		/* folded path, "" for the root */
	uint64_t mode = 0;
	size_t next = 0;		/* the next record a directory Read gives */
};

// State shared by the callbacks and the tests. A status other than EFI_SUCCESS makes the matching
// call fail; open_handles counts the root handle too.
struct fake_volume {
	std::map<std::u16string, node> nodes;	/* by folded path */
	std::vector<std::string> calls;
	int open_handles = 0;
	EFI_STATUS read_status = EFI_SUCCESS;
	EFI_STATUS set_info_status = EFI_SUCCESS;
	EFI_STATUS flush_status = EFI_SUCCESS;
	EFI_STATUS open_write_status = EFI_SUCCESS;
	std::vector<EFI_FILE_INFO> set_infos;	/* the fixed part of each record set */
} volume;

// Used for the call log only: a unit outside ASCII becomes '?', so two such names can look alike
// there.
std::string narrow(const std::u16string &s)
{
	std::string out;
	for (char16_t c : s)
		out += c < 0x80 ? char(c) : '?';
	return out;
}

// Parents are not created: a directory has to be added itself before it can be opened. A path that
// folds to an existing key replaces that node.
void add(const std::u16string &path, const std::string &content, bool directory = false)
{
	volume.nodes[folded(path)] = node{path, directory, content};
}

// Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::u16string name_of(const std::u16string &path)
{
	return path.substr(path.rfind(u'\\') + 1);
}

// "\LOADER\ENTRIES" gives "\LOADER"; "\LOADER" has its only backslash at 0 and gives "", the
// root's key.
std::u16string parent_of(const std::u16string &key)
{
	size_t at = key.rfind(u'\\');
	return at == 0 || at == std::u16string::npos ? u"" : key.substr(0, at);
}

/* The names directly in a directory, "." and ".." first as FAT gives them. */
std::vector<std::pair<std::u16string, bool>> children(const std::u16string &key)
{
	std::vector<std::pair<std::u16string, bool>> out;
	if (!key.empty()) {
		out.emplace_back(u".", true);
		out.emplace_back(u"..", true);
	}
	// The map is ordered by folded path, so the order of a listing is fixed: a.conf, b+3.conf,
	// Sub. Only direct children match; deep.conf has "\LOADER\ENTRIES\SUB" as its parent.
	for (const auto &[k, n] : volume.nodes)
		if (parent_of(k) == key)
			out.emplace_back(name_of(n.path), n.directory);
	return out;
}

// Declared ahead because handle_new stores this function and its body calls handle_new.
EFI_STATUS EFIAPI fw_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **out, const CHAR16 *name,
			  uint64_t mode, uint64_t);

EFI_STATUS EFIAPI fw_close(EFI_FILE_PROTOCOL *self)
{
	auto *h = reinterpret_cast<fake_handle *>(self);
	// The key is logged before the handle is freed; after a rename it is the new one.
	volume.calls.push_back("close " + narrow(h->key));
	volume.open_handles--;
	delete h;
	return EFI_SUCCESS;
}

// Logs and refuses; both the node and the handle stay, so a stray call shows up in
// writes_and_deletes() without upsetting the handle count.
EFI_STATUS EFIAPI fw_delete(EFI_FILE_PROTOCOL *self)
{
	volume.calls.push_back("delete " + narrow(reinterpret_cast<fake_handle *>(self)->key));
	return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI fw_write(EFI_FILE_PROTOCOL *self, UINTN *, void *)
{
	volume.calls.push_back("write " + narrow(reinterpret_cast<fake_handle *>(self)->key));
	return EFI_UNSUPPORTED;
}

// The caller has checked that the buffer holds need bytes, which cover the fixed part, the name
// and its terminating NUL. The rename test looks for the year and the attribute again in the
// record handed to SetInfo.
void fill_info(EFI_FILE_INFO *info, UINTN need, const std::u16string &name, bool directory, size_t size)
{
	memset(info, 0, need);
	info->Size = need;
	info->FileSize = size;
	info->PhysicalSize = 4096;
	info->ModificationTime.Year = 2024;
	info->Attribute = directory ? EFI_FILE_DIRECTORY : 0x20 /* archive */;
	memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(CHAR16));
}

// Gives one directory record a call, and success with a size of 0 once the list is used up. It
// serves directories only: file content is not read through it.
EFI_STATUS EFIAPI fw_read(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer)
{
	auto *h = reinterpret_cast<fake_handle *>(self);
	if (volume.read_status != EFI_SUCCESS)
		return volume.read_status;
	// The list is built anew on each call and next is an index into it, so adding or removing
	// nodes in the middle of a listing would shift what comes next.
	auto list = children(h->key);
	if (h->next >= list.size()) {
		*size = 0;
		return EFI_SUCCESS;
	}
	const auto &[name, directory] = list[h->next];
	// "a.conf" needs the fixed part plus 7 units, 14 bytes, with the NUL counted.
	UINTN need = offsetof(EFI_FILE_INFO, FileName) + (name.size() + 1) * sizeof(CHAR16);
	if (*size < need) {
		*size = need;
		// next is not moved, so a second call with a larger buffer gets the same record; a caller
		// that wants to pass over the name still has to read it.
		return EFI_BUFFER_TOO_SMALL;
	}
	std::u16string key = h->key + u"\\" + folded(name);
	// The count test comes first because operator[] would add an empty node for a key that is not
	// there.
	size_t length = directory ? 0 : volume.nodes.count(key) ? volume.nodes[key].content.size() : 0;
	fill_info(static_cast<EFI_FILE_INFO *>(buffer), need, name, directory, length);
	*size = need;
	h->next++;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fw_get_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *, UINTN *size, void *buffer)
{
	auto *h = reinterpret_cast<fake_handle *>(self);
	// The root has no node. Testing for the empty key first keeps operator[] from inserting one.
	bool directory = h->key.empty() || volume.nodes[h->key].directory;
	std::u16string name = h->key.empty() ? u"" : name_of(volume.nodes[h->key].path);
	UINTN need = offsetof(EFI_FILE_INFO, FileName) + (name.size() + 1) * sizeof(CHAR16);
	if (*size < need) {
		*size = need;
		return EFI_BUFFER_TOO_SMALL;
	}
	fill_info(static_cast<EFI_FILE_INFO *>(buffer), need, name, directory,
		  directory ? 0 : volume.nodes[h->key].content.size());
	*size = need;
	return EFI_SUCCESS;
}

/* As FAT's SetInfo: a new name without '\' renames the file in its
 * directory; a name that is taken is refused. */
EFI_STATUS EFIAPI fw_set_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *, UINTN size, void *buffer)
{
	auto *h = reinterpret_cast<fake_handle *>(self);
	auto *info = static_cast<EFI_FILE_INFO *>(buffer);
	std::u16string name;
	// A unit is read only if both its bytes lie within size, so a name without a NUL ends at the
	// end of the record.
	for (size_t i = 0; offsetof(EFI_FILE_INFO, FileName) + (i + 1) * 2 <= size && info->FileName[i]; i++)
		name += char16_t(info->FileName[i]);
	// Logged before any check, so that a refused call is still seen by the tests.
	volume.calls.push_back("setinfo " + narrow(h->key) + " " + narrow(name));
	volume.set_infos.push_back(*info);
	if (volume.set_info_status != EFI_SUCCESS)
		return volume.set_info_status;
	if (!(h->mode & EFI_FILE_MODE_WRITE))
		return EFI_ACCESS_DENIED;
	// The record must state its own length and the file's present size; a changed FileSize is
	// refused here instead of resizing the file.
	if (info->Size != size || info->FileSize != volume.nodes[h->key].content.size())
		return EFI_INVALID_PARAMETER;
	std::u16string key = parent_of(h->key) + u"\\" + folded(name);
	// A change of case alone folds to the same key and passes; a key held by another node, file or
	// directory, is refused.
	if (key != h->key && volume.nodes.count(key))
		return EFI_ACCESS_DENIED;
	// Copied before the erase, which destroys the original. The path keeps its directory part as
	// created and takes the new name in the case given.
	node n = volume.nodes[h->key];
	n.path = n.path.substr(0, n.path.rfind(u'\\') + 1) + name;
	volume.nodes.erase(h->key);
	volume.nodes[key] = n;
	// The handle follows its file, so the Flush and Close after a rename are logged under the new
	// name.
	h->key = key;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fw_flush(EFI_FILE_PROTOCOL *self)
{
	volume.calls.push_back("flush " + narrow(reinterpret_cast<fake_handle *>(self)->key));
	return volume.flush_status;
}

fake_handle *handle_new(const std::u16string &key, uint64_t mode)
{
	auto *h = new fake_handle;
	// Only the protocol is cleared, since the record also holds a std::u16string that memset would
	// corrupt. Services not set below stay null.
	memset(&h->protocol, 0, sizeof(h->protocol));
	h->protocol.Open = fw_open;
	h->protocol.Close = fw_close;
	h->protocol.Delete = (EFI_UNUSED_SERVICE)fw_delete;
	h->protocol.Read = fw_read;
	h->protocol.Write = (EFI_UNUSED_SERVICE)fw_write;
	h->protocol.GetInfo = fw_get_info;
	h->protocol.SetInfo = fw_set_info;
	h->protocol.Flush = fw_flush;
	h->key = key;
	h->mode = mode;
	volume.open_handles++;
	return h;
}

EFI_STATUS EFIAPI fw_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **out, const CHAR16 *name,
			  uint64_t mode, uint64_t)
{
	auto *h = reinterpret_cast<fake_handle *>(self);
	std::u16string n;
	while (*name)
		n += char16_t(*name++);
	// A leading backslash starts from the root, anything else from this handle's directory. An
	// empty name is covered too: n[0] is then NUL, and "\LOADER" plus "\" loses its trailing
	// backslash again below, which reopens the same directory. "." and ".." are not resolved.
	std::u16string key = n[0] == u'\\' ? folded(n) : h->key + u"\\" + folded(n);
	while (key.size() > 1 && key.back() == u'\\')
		key.pop_back();
	// The loop above leaves one backslash for the root, whose key is the empty string.
	if (key == u"\\")
		key.clear();
	volume.calls.push_back(std::string("open ") + narrow(key) + (mode & EFI_FILE_MODE_WRITE ? " rw" : ""));
	// Checked before the write status, so a missing file is not found even on a volume that
	// refuses writing.
	if (!key.empty() && !volume.nodes.count(key))
		return EFI_NOT_FOUND;
	// Fails before a handle is made, so there is none to close. Opens for reading still succeed,
	// as on a read-only volume.
	if ((mode & EFI_FILE_MODE_WRITE) && volume.open_write_status != EFI_SUCCESS)
		return volume.open_write_status;
	*out = &handle_new(key, mode)->protocol;
	return EFI_SUCCESS;
}

// The root handle is not logged, but it counts in open_handles until it is closed.
EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **out)
{
	*out = &handle_new(u"", EFI_FILE_MODE_READ)->protocol;
	return EFI_SUCCESS;
}

class efi_volume : public ::testing::Test {
protected:
	// The tree is complete before the volume is installed and started. Sub and deep.conf are there
	// to show that a listing neither gives directories nor goes down into them.
	void SetUp() override
	{
		core_reset();
		volume = fake_volume{};
		add(u"\\loader", "", true);
		add(u"\\loader\\entries", "", true);
		add(u"\\loader\\entries\\a.conf", "title A\n");
		add(u"\\loader\\entries\\b+3.conf", "title B\n");
		add(u"\\loader\\entries\\Sub", "", true);
		add(u"\\loader\\entries\\Sub\\deep.conf", "x");
		add(u"\\linuxload.cfg", "boot\n");
		fake_boot_volume::install(open_volume);
		ASSERT_EQ(efi_files_start(nullptr), 0);
		// Whatever starting the volume logged is dropped, so a test sees only the calls it caused.
		volume.calls.clear();
	}
	void TearDown() override
	{
		// The host must stop first: the root stays open until then, and the count below is
		// expected to be zero. Likewise core_reset runs before live blocks are looked at, and live
		// is cleared so that one leak does not fail the next test too.
		efi_files_stop();
		EXPECT_EQ(volume.open_handles, 0);
		core_reset();
		EXPECT_TRUE(live.empty()) << live.size() << " blocks not given back";
		live.clear();
	}

	/* Every name each() saw, or the code. */
	static int list(const char *dir, std::vector<std::string> *names, int stop_after = -1)
	{
		struct ctx {
			std::vector<std::string> *names;
			int stop_after;
		} c{names, stop_after};
		// The lambda captures nothing so that it converts to a plain function pointer; its state
		// comes through p. With stop_after 1 it returns 77 at the first name; the default -1
		// equals no size, so the listing runs to its end.
		return port_dir_list(dir, [](const char *name, void *p) {
			auto *c = static_cast<ctx *>(p);
			c->names->push_back(name);
			return int(c->names->size()) == c->stop_after ? 77 : 0;
		}, &c);
	}

	static std::vector<std::string> writes_and_deletes()
	{
		std::vector<std::string> out;
		// rfind with position 0 matches at the start only, which makes it a prefix test.
		for (const auto &c : volume.calls)
			if (c.rfind("write", 0) == 0 || c.rfind("delete", 0) == 0)
				out.push_back(c);
		return out;
	}
};

TEST_F(efi_volume, a_listing_gives_the_regular_files_of_the_directory_only)
{
	std::vector<std::string> names;
	ASSERT_EQ(list("/loader/entries", &names), 0) << core_error_message();
	EXPECT_EQ(names, (std::vector<std::string>{"a.conf", "b+3.conf"}));

	/* The longest FAT name and names in UTF-8 of two and three bytes come
	 * whole; a name past what FAT holds asks for a larger record, is
	 * left out, and the listing goes on past it. */
	add(u"\\loader\\entries\\" + std::u16string(250, u'x') + u".conf", "l");
	// 300 letters and ".conf" make 305 units, past the 255 of the name above.
	add(u"\\loader\\entries\\" + std::u16string(300, u'y') + u".conf", "l");
	add(u"\\loader\\entries\\\u00e9t\u00e9-\u20ac.conf", "u");
	add(u"\\loader\\entries\\zz.conf", "z");
	names.clear();
	ASSERT_EQ(list("/loader/entries/", &names), 0) << core_error_message();
	// Sorted so that the check does not rest on directory order. Bytes compare as unsigned, which
	// puts the name starting with 0xc3 last.
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"a.conf", "b+3.conf", std::string(250, 'x') + ".conf",
						   "zz.conf", "\xc3\xa9t\xc3\xa9-\xe2\x82\xac.conf"}));
}

TEST_F(efi_volume, a_listing_stops_at_the_callers_word_and_fails_with_the_reason)
{
	std::vector<std::string> names;
	// The callback's own value comes back unchanged, and no name is given after it.
	EXPECT_EQ(list("/loader/entries", &names, 1), 77);
	EXPECT_EQ(names.size(), 1u);

	struct {
		const char *dir;
		int code;
	} cases[] = {
		{"/loader/missing", ERR_FILE_NOT_FOUND},
		{"/linuxload.cfg", ERR_FILE_NOT_FOUND},	/* a file, not a directory */
		{"", ERR_FILE_NOT_FOUND},
	};
	for (const auto &c : cases) {
		names.clear();
		// Cleared each time so that an error left by the case before cannot satisfy the check.
		core_error_clear();
		EXPECT_EQ(list(c.dir, &names), c.code) << c.dir;
		EXPECT_EQ(current_error, c.code) << c.dir;
		EXPECT_TRUE(names.empty()) << c.dir;
	}

	core_error_clear();
	// Opening still works, so this failure comes from reading the directory; the message must name
	// the firmware's status.
	volume.read_status = EFI_DEVICE_ERROR;
	EXPECT_EQ(list("/loader/entries", &names), ERR_FILE_READ);
	EXPECT_NE(std::string(core_error_message()).find("EFI_DEVICE_ERROR"), std::string::npos)
		<< core_error_message();
}

/* A lone surrogate has no UTF-8 form: the name it would become names no
 * file, so it is not given at all; the others still are. */
TEST_F(efi_volume, a_name_that_utf8_cannot_hold_is_left_out)
{
	std::u16string bad = u"\\loader\\entries\\x";
	// Appended as a number because a string literal cannot spell a lone surrogate. The '.' that
	// follows is no low surrogate, so the unit stays unpaired.
	bad += char16_t(0xd800);
	bad += u".conf";
	add(bad, "s");
	std::vector<std::string> names;
	ASSERT_EQ(list("/loader/entries", &names), 0);
	EXPECT_EQ(names, (std::vector<std::string>{"a.conf", "b+3.conf"}));
}

TEST_F(efi_volume, a_rename_is_one_setinfo_then_a_flush)
{
	ASSERT_EQ(port_file_rename("/loader/entries", "b+3.conf", "b+2-1.conf"), 0) << core_error_message();
	EXPECT_EQ(volume.nodes.count(u"\\LOADER\\ENTRIES\\B+3.CONF"), 0u);
	ASSERT_EQ(volume.nodes.count(u"\\LOADER\\ENTRIES\\B+2-1.CONF"), 1u);
	const node &n = volume.nodes[u"\\LOADER\\ENTRIES\\B+2-1.CONF"];
	EXPECT_EQ(n.path, u"\\loader\\entries\\b+2-1.conf");
	EXPECT_EQ(n.content, "title B\n");

	// What comes before SetInfo, the opens and look-ups, is left free; from SetInfo on the order
	// is exact. The file is closed before its directory, and the root stays open.
	std::vector<std::string> from_setinfo;
	bool seen = false;
	for (const auto &c : volume.calls) {
		if (c.rfind("setinfo", 0) == 0)
			seen = true;
		if (seen)
			from_setinfo.push_back(c);
	}
	EXPECT_EQ(from_setinfo, (std::vector<std::string>{
					"setinfo \\LOADER\\ENTRIES\\B+3.CONF b+2-1.conf",
					"flush \\LOADER\\ENTRIES\\B+2-1.CONF",
					"close \\LOADER\\ENTRIES\\B+2-1.CONF",
					"close \\LOADER\\ENTRIES",
				}));
	EXPECT_TRUE(writes_and_deletes().empty());
	/* The record set is the file's own but for the name: a size or an
	 * attribute of ours would truncate the file or change what it is. */
	ASSERT_EQ(volume.set_infos.size(), 1u);
	// "title B\n" is 8 bytes, the size the file had before the rename.
	EXPECT_EQ(volume.set_infos[0].FileSize, 8u);
	EXPECT_EQ(volume.set_infos[0].Attribute, 0x20u);
	EXPECT_EQ(volume.set_infos[0].ModificationTime.Year, 2024);
}

TEST_F(efi_volume, a_rename_that_cannot_be_made_changes_nothing)
{
	// The three statuses are loaded into the volume before each call. The fake itself refuses a
	// taken name, so false in firmware_asked demands that the host finds the clash before it calls
	// SetInfo.
	struct {
		const char *name;
		const char *from, *to;
		EFI_STATUS set_info, flush, open_write;
		int code;
		bool firmware_asked;	/* SetInfo was called */
	} cases[] = {
		{"the new name is taken", "b+3.conf", "a.conf", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, ERR_IO, false},
		{"taken in another case", "b+3.conf", "A.CONF", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, ERR_IO, false},
		{"taken by a directory", "b+3.conf", "sub", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, ERR_IO, false},
		{"no such file", "c+3.conf", "c+2-1.conf", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, ERR_FILE_NOT_FOUND, false},
		{"a directory", "Sub", "Sub2", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, ERR_IO, false},
		{"a path, not a name", "b+3.conf", "../b.conf", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, ERR_IO, false},
		{"a backslash", "b+3.conf", "..\\b.conf", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, ERR_IO, false},
		{"dot dot", "b+3.conf", "..", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, ERR_IO, false},
		{"empty", "b+3.conf", "", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, ERR_IO, false},
		{"not UTF-8", "b+3.conf", "b\xff.conf", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, ERR_IO, false},
		{"the volume is read-only", "b+3.conf", "b+2-1.conf", EFI_SUCCESS, EFI_SUCCESS, EFI_WRITE_PROTECTED, ERR_IO, false},
		{"SetInfo refused", "b+3.conf", "b+2-1.conf", EFI_VOLUME_FULL, EFI_SUCCESS, EFI_SUCCESS, ERR_IO, true},
	};
	// The cases run on one volume without a reset, so each depends on those before it having left
	// the files alone.
	for (const auto &c : cases) {
		volume.set_info_status = c.set_info;
		volume.flush_status = c.flush;
		volume.open_write_status = c.open_write;
		volume.set_infos.clear();
		auto before = volume.nodes.size();
		core_error_clear();
		EXPECT_EQ(port_file_rename("/loader/entries", c.from, c.to), c.code) << c.name;
		EXPECT_EQ(current_error, c.code) << c.name;
		EXPECT_EQ(volume.set_infos.size(), c.firmware_asked ? 1u : 0u) << c.name;
		EXPECT_EQ(volume.nodes.size(), before) << c.name;
		EXPECT_EQ(volume.nodes.count(u"\\LOADER\\ENTRIES\\B+3.CONF"), 1u) << c.name;
		EXPECT_EQ(volume.nodes[u"\\LOADER\\ENTRIES\\A.CONF"].content, "title A\n") << c.name;
		// A failed rename must close the file and directory handles it opened on the way.
		EXPECT_EQ(volume.open_handles, 1) << c.name;	/* the root only */
	}
	EXPECT_TRUE(writes_and_deletes().empty());

	/* A rename the volume did not write back is a failure too. */
	volume.set_info_status = EFI_SUCCESS;
	// Kept out of the table because the fake has already renamed the node when Flush fails: the
	// call reports an error, yet the old name is gone.
	volume.flush_status = EFI_DEVICE_ERROR;
	volume.open_write_status = EFI_SUCCESS;
	core_error_clear();
	EXPECT_EQ(port_file_rename("/loader/entries", "b+3.conf", "b+2-1.conf"), ERR_IO);
	EXPECT_NE(std::string(core_error_message()).find("EFI_DEVICE_ERROR"), std::string::npos);
	// Flush is still set to fail, but the missing directory ends the call earlier and decides the
	// code.
	EXPECT_EQ(port_file_rename("/loader/missing", "b+3.conf", "b+2-1.conf"), ERR_FILE_NOT_FOUND);
}

/* The bytes of a GPT entry's unique GUID as the disk holds them, and the
 * text the booted system compares with its partition's. */
TEST(efi_partition_uuid, the_on_disk_guid_in_its_text_form_upper_case)
{
	// The first three fields are stored low byte first, the last two in reading order: 01 02 03 04
	// is written 04030201, while 09 0a stays 090A.
	struct {
		uint8_t bytes[16];
		const char *text;
	} cases[] = {
		{{0x28, 0x73, 0x2a, 0xc1, 0x1f, 0xf8, 0xd2, 0x11, 0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b},
		 "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"},
		{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10},
		 "04030201-0605-0807-090A-0B0C0D0E0F10"},
		{{}, "00000000-0000-0000-0000-000000000000"},
	};
	for (const auto &c : cases) {
		char text[37];
		// 36 characters and a NUL fill the array. The filler keeps a missing character or
		// terminator from passing as a zero that happened to be there.
		memset(text, 'z', sizeof(text));
		efi_partition_uuid_text(text, c.bytes);
		EXPECT_STREQ(text, c.text);
	}
}

}

