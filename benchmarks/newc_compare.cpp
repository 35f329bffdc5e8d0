// SPDX-License-Identifier: MIT
/* newc_compare LABEL=ARCHIVE...: reads cpio newc archives entry by entry and
 * checks that they hold the same entries, compared as a set of (name, type,
 * data), since tools may order a directory's entries differently. They may
 * differ only in the fields each tool fills from its own view of the files:
 * inode, permission bits, owner, group, link count, time, device numbers and
 * the check field. Every archive must be well formed: magic, hex fields,
 * NUL-terminated names, 4-byte alignment, each entry's parent directory
 * before it, no name twice, one trailer, nothing but zero block padding
 * after it. Exit 0 when all holds, 1 otherwise, 2 for a usage error. */
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char *const FIELDS[13] = { "ino",   "mode",	  "uid",       "gid",	    "nlink",
				 "mtime", "filesize", "devmajor",  "devminor", "rdevmajor",
				 "rdevminor", "namesize", "check" };
enum { INO, MODE, UID, GID, NLINK, MTIME, FILESIZE, DEVMAJOR, DEVMINOR, RDEVMAJOR, RDEVMINOR,
       NAMESIZE, CHECK };

struct entry {
	std::string name;
	uint32_t field[13];
	std::string data;
};

struct archive {
	std::string label;
	std::vector<entry> entries;	/* without the trailer */
	uint64_t padding = 0;		/* zero bytes after the trailer */
};

bool hex_field(const std::string &bytes, size_t at, uint32_t *value)
{
	*value = 0;
	for (size_t i = 0; i < 8; i++) {
		char c = bytes[at + i];
		int digit = c >= '0' && c <= '9' ? c - '0'
			  : c >= 'a' && c <= 'f' ? c - 'a' + 10
			  : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
		if (digit < 0)
			return false;
		*value = *value << 4 | uint32_t(digit);
	}
	return true;
}

size_t align4(size_t n)
{
	return (n + 3) & ~size_t(3);
}

bool parse(const std::string &path, archive *a, std::string *why)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		*why = "cannot read " + path;
		return false;
	}
	std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	size_t at = 0;
	for (;;) {
		std::string where = "entry at offset " + std::to_string(at);
		if (at % 4 || bytes.size() - at < 110) {
			*why = where + ": no room for a header (no trailer?)";
			return false;
		}
		if (bytes.compare(at, 6, "070701") != 0) {
			*why = where + ": magic is not 070701";
			return false;
		}
		entry e;
		for (int f = 0; f < 13; f++)
			if (!hex_field(bytes, at + 6 + 8 * size_t(f), &e.field[f])) {
				*why = where + ": field " + FIELDS[f] + " is not hexadecimal";
				return false;
			}
		size_t name_at = at + 110, namesize = e.field[NAMESIZE];
		if (namesize == 0 || bytes.size() - name_at < namesize || bytes[name_at + namesize - 1]) {
			*why = where + ": name not NUL-terminated within the archive";
			return false;
		}
		e.name = bytes.substr(name_at, namesize - 1);
		if (e.name.find('\0') != std::string::npos) {
			*why = where + ": NUL inside the name";
			return false;
		}
		size_t data_at = align4(name_at + namesize), size = e.field[FILESIZE];
		if (data_at > bytes.size() || bytes.size() - data_at < size) {
			*why = where + " (" + e.name + "): data runs past the end";
			return false;
		}
		for (size_t i = name_at + namesize; i < data_at; i++)
			if (bytes[i]) {
				*why = where + " (" + e.name + "): fill after the name is not zero";
				return false;
			}
		e.data = bytes.substr(data_at, size);
		at = data_at + size;
		if (e.name == "TRAILER!!!")
			break;
		a->entries.push_back(e);
		size_t next = align4(at);
		if (next > bytes.size()) {
			*why = where + " (" + e.name + "): no room for the fill after the data";
			return false;
		}
		for (; at < next; at++)
			if (bytes[at]) {
				*why = where + " (" + e.name + "): fill after the data is not zero";
				return false;
			}
	}
	for (size_t i = at; i < bytes.size(); i++)
		if (bytes[i]) {
			*why = "non-zero byte at offset " + std::to_string(i) + " after the trailer";
			return false;
		}
	a->padding = bytes.size() - at;
	return true;
}

unsigned type_of(const entry &e)
{
	return e.field[MODE] & 0170000;
}

/* Each entry's parent directory, where the archive has it, comes first; no
 * name comes twice. */
bool well_ordered(const archive &a, std::string *why)
{
	std::map<std::string, unsigned> seen;
	std::set<std::string> names;
	for (const entry &e : a.entries)
		names.insert(e.name);
	for (const entry &e : a.entries) {
		if (seen.count(e.name)) {
			*why = e.name + " comes twice";
			return false;
		}
		size_t slash = e.name.rfind('/');
		if (slash != std::string::npos) {
			std::string parent = e.name.substr(0, slash);
			if (names.count(parent) && !seen.count(parent)) {
				*why = e.name + " comes before its directory " + parent;
				return false;
			}
			if (seen.count(parent) && seen[parent] != 0040000) {
				*why = e.name + " is beneath " + parent + ", which is not a directory";
				return false;
			}
		}
		seen[e.name] = type_of(e);
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	std::vector<archive> archives;
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		size_t eq = arg.find('=');
		if (eq == std::string::npos || eq == 0) {
			fprintf(stderr, "usage: newc_compare LABEL=ARCHIVE LABEL=ARCHIVE...\n");
			return 2;
		}
		archive a;
		a.label = arg.substr(0, eq);
		std::string why;
		if (!parse(arg.substr(eq + 1), &a, &why) || !well_ordered(a, &why)) {
			printf("%s: %s\n", a.label.c_str(), why.c_str());
			return 1;
		}
		archives.push_back(a);
	}
	if (archives.size() < 2) {
		fprintf(stderr, "usage: newc_compare LABEL=ARCHIVE LABEL=ARCHIVE...\n");
		return 2;
	}

	const archive &first = archives[0];
	std::map<std::string, const entry *> by_name;
	for (const entry &e : first.entries)
		by_name[e.name] = &e;
	bool same = true;
	std::set<std::string> differing;
	for (const archive &a : archives) {
		printf("%s: %zu entries, %llu zero bytes of padding after the trailer\n", a.label.c_str(),
		       a.entries.size(), (unsigned long long)a.padding);
		if (&a == &first)
			continue;
		bool same_order = a.entries.size() == first.entries.size();
		std::set<std::string> names;
		for (size_t i = 0; i < a.entries.size(); i++) {
			const entry &e = a.entries[i];
			names.insert(e.name);
			same_order = same_order && first.entries[i].name == e.name;
			auto it = by_name.find(e.name);
			if (it == by_name.end()) {
				printf("%s has %s, %s does not\n", a.label.c_str(), e.name.c_str(), first.label.c_str());
				same = false;
				continue;
			}
			const entry &f = *it->second;
			if (type_of(e) != type_of(f) || e.data != f.data) {
				printf("%s differs from %s in the %s of %s\n", a.label.c_str(), first.label.c_str(),
				       type_of(e) != type_of(f) ? "type" : "data", e.name.c_str());
				same = false;
			}
			for (int k = 0; k < 13; k++) {
				uint32_t mine = k == MODE ? e.field[k] & 07777 : e.field[k];
				uint32_t theirs = k == MODE ? f.field[k] & 07777 : f.field[k];
				if (mine != theirs)
					differing.insert(FIELDS[k]);
			}
		}
		for (const entry &f : first.entries)
			if (!names.count(f.name)) {
				printf("%s has %s, %s does not\n", first.label.c_str(), f.name.c_str(), a.label.c_str());
				same = false;
			}
		printf("%s: entries in %s %s\n", a.label.c_str(),
		       same_order ? "the same order as" : "another order than", first.label.c_str());
	}
	std::string fields;
	for (const std::string &f : differing)
		fields += (fields.empty() ? "" : ", ") + (f == "mode" ? std::string("mode (permission bits)") : f);
	/* filesize and namesize follow from data and name, compared above. */
	printf("fields that differ: %s\n", fields.empty() ? "none" : fields.c_str());
	printf("%s\n", same ? "same set of (name, type, data) in every archive"
			    : "the archives hold different entries");
	return same ? 0 : 1;
}
