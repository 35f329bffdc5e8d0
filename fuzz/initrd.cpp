// SPDX-License-Identifier: MIT
/*
 * Initrd assembly on random argument lists of the grammar (plain and newc
 * components; names with leading, repeated and trailing slashes, empty names,
 * colons in file names) over files of random sizes, through the plan and the
 * writing pass on the simulated machine. The plan fails exactly at the first
 * name that would end the archive early (the trailer's) or file that cannot
 * be opened; else the pass writes exactly the planned bytes and nothing after
 * them, and a newc reader of this file's own walks the image: each run's
 * entries well formed, every entry's parents before it, no directory twice,
 * names, sizes and bytes as given, one trailer per run.
 */
#include <fuzzer/FuzzedDataProvider.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/machine.h"
#include "loader/arm64/linux/loader.h"
#include "loader/linux/initrd.h"

namespace {

constexpr unsigned char FILL = 0xa5;
const std::string TRAILER = "TRAILER!!!";

/* Files of the scratch directory, as arguments name them. The last two are
 * plain components by the grammar although they begin with "newc:". */
const char *const FILES[] = {"f0", "f:1", "d:2/f:2", "newc:x", "newc:/y"};
constexpr int NEWC_FILES = 3;		/* the ones a newc component may name */
constexpr int FILE_COUNT = (int)std::size(FILES);
/* Names that cannot be opened as a file. */
const char *const UNOPENABLE[] = {"missing", "d:2", "newc:"};

struct component {
	std::string argument;
	bool newc = false;
	std::string name;	/* newc name, leading slashes skipped */
	std::string file_name;
	int file = -1;		/* index in FILES, or -1 when it cannot be opened */
};

/* The grammar, read independently of the plan. */
component parse(const std::string &argument)
{
	component c;
	c.argument = argument;
	std::string file = argument;
	if (argument.compare(0, 5, "newc:") == 0) {
		size_t start = argument.find_first_not_of('/', 5);
		size_t colon = start == std::string::npos ? start : argument.find(':', start);
		if (colon != std::string::npos) {
			c.newc = true;
			c.name = argument.substr(start, colon - start);
			file = argument.substr(colon + 1);
		}
	}
	c.file_name = file;
	for (int k = 0; k < FILE_COUNT; k++)
		if (file == FILES[k])
			c.file = k;
	return c;
}

std::vector<std::string> components_of(const std::string &name)
{
	std::vector<std::string> parts(1);
	for (char ch : name) {
		if (ch == '/')
			parts.emplace_back();
		else
			parts.back() += ch;
	}
	return parts;
}

/* The directories a newc name needs, parents first: for each, the name as
 * far as that component (slashes as written) and the path normalised. */
struct directory {
	std::string raw;
	std::string path;
};

std::vector<directory> parents_of(const std::string &name)
{
	std::vector<directory> dirs;
	std::string path;
	size_t at = 0;
	while (true) {
		size_t begin = name.find_first_not_of('/', at);
		if (begin == std::string::npos)
			break;
		size_t end = name.find('/', begin);
		if (end == std::string::npos)
			break;	/* the last component is the entry itself */
		path += (path.empty() ? "" : "/") + name.substr(begin, end - begin);
		dirs.push_back(directory{name.substr(0, end), path});
		at = end;
	}
	return dirs;
}

/* A name the module refuses, as a reader would stop at its entry and lose
 * every later member: the trailer's name, as the name itself or as its first
 * directory. Every other name, empty, ending in '/' or holding "." or "..",
 * is written as it stands. */
bool refusable(const std::string &name)
{
	if (name == TRAILER)
		return true;
	for (const auto &d : parents_of(name))
		if (d.raw == TRAILER)
			return true;
	return false;
}

std::string normalised(const std::string &name)
{
	std::string path;
	for (const auto &part : components_of(name))
		if (!part.empty())
			path += (path.empty() ? "" : "/") + part;
	return path;
}

/*
 * Arguments
 */
std::string random_name(FuzzedDataProvider &in)
{
	static const char *const parts[] = {"a", "b", "etc", "TRAILER!!!", ".", "..", "", "x y"};
	std::string name(in.ConsumeIntegralInRange(0, 3), '/');
	if (in.ConsumeBool()) {
		std::string raw = in.ConsumeRandomLengthString(24);
		for (char ch : raw)
			if (ch != ':' && ch != '\0')
				name += ch;
		return name;
	}
	for (int n = in.ConsumeIntegralInRange(0, 4), k = 0; k < n; k++) {
		if (k)
			name += std::string(in.ConsumeIntegralInRange(1, 3), '/');
		name += parts[in.ConsumeIntegralInRange(0, (int)std::size(parts) - 1)];
	}
	return name + std::string(in.ConsumeIntegralInRange(0, 2) == 2 ? 1 : 0, '/');
}

std::string random_argument(FuzzedDataProvider &in)
{
	int choice = in.ConsumeIntegralInRange(0, 15);
	if (choice == 0)
		return UNOPENABLE[in.ConsumeIntegralInRange(0, (int)std::size(UNOPENABLE) - 1)];
	if (choice < 5)
		return FILES[in.ConsumeIntegralInRange(0, FILE_COUNT - 1)];
	std::string file = choice == 5 ? UNOPENABLE[in.ConsumeIntegralInRange(0, 1)]
				       : FILES[in.ConsumeIntegralInRange(0, NEWC_FILES - 1)];
	return "newc:" + random_name(in) + ":" + file;
}

/* Distinct bytes for each file, so that a misplaced one shows. */
std::string file_bytes(int file, size_t size, uint8_t seed)
{
	std::string bytes(size, '\0');
	for (size_t k = 0; k < size; k++)
		bytes[k] = (char)(seed + file * 67 + k * 13 + (k >> 8));
	return bytes;
}

/*
 * The newc reader
 */
struct entry {
	uint32_t field[13];	/* ino, mode, ..., check; [0] unused for the magic */
	std::string name;
	uint64_t end;		/* offset after the header, name and fill */
};

enum { INO, MODE, UID, GID, NLINK, MTIME, FILESIZE, DEVMAJOR, DEVMINOR, RDEVMAJOR, RDEVMINOR,
       NAMESIZE, CHECKSUM };

uint64_t align4(uint64_t n)
{
	return (n + 3) & ~uint64_t(3);
}

void check_zero(const std::string &img, uint64_t from, uint64_t to, const char *what)
{
	for (uint64_t k = from; k < to; k++)
		CHECK(img[k] == '\0', "byte %llu of the %s is not zero", (unsigned long long)k, what);
}

entry read_entry(const std::string &img, uint64_t at)
{
	entry e;
	CHECK(at % 4 == 0, "an entry at %llu, not a multiple of 4", (unsigned long long)at);
	CHECK(at + 110 <= img.size(), "an entry at %llu runs past the image of %zu",
	      (unsigned long long)at, img.size());
	CHECK(img.compare(at, 6, "070701") == 0, "no newc magic at %llu", (unsigned long long)at);
	for (int f = 0; f < 13; f++) {
		uint32_t value = 0;
		for (int d = 0; d < 8; d++) {
			char c = img[at + 6 + 8 * f + d];
			bool digit = c >= '0' && c <= '9';
			CHECK(digit || (c >= 'a' && c <= 'f'), "field %d at %llu is not lowercase hex", f,
			      (unsigned long long)at);
			value = value << 4 | (uint32_t)(digit ? c - '0' : c - 'a' + 10);
		}
		e.field[f] = value;
	}
	uint64_t namesize = e.field[NAMESIZE];
	CHECK(namesize >= 1 && at + 110 + namesize <= img.size(), "namesize %llu at %llu",
	      (unsigned long long)namesize, (unsigned long long)at);
	e.name = img.substr(at + 110, namesize - 1);
	CHECK(img[at + 110 + namesize - 1] == '\0' && e.name.find('\0') == std::string::npos,
	      "the name at %llu does not end at its NUL", (unsigned long long)at);
	e.end = align4(at + 110 + namesize);
	CHECK(e.end <= img.size(), "the fill at %llu runs past the image", (unsigned long long)at);
	check_zero(img, at + 110 + namesize, e.end, "fill after a name");
	for (int f : {INO, UID, GID, MTIME, DEVMAJOR, DEVMINOR, RDEVMAJOR, RDEVMINOR, CHECKSUM})
		CHECK(e.field[f] == 0, "field %d of %s is %x", f, shown(e.name).c_str(), e.field[f]);
	CHECK(e.field[NLINK] == 1, "nlink of %s is %u", shown(e.name).c_str(), e.field[NLINK]);
	return e;
}

/* Reads one component's entries at *at: its new parent directories, then
 * its file entry and bytes. */
void read_newc(const std::string &img, uint64_t *at, const component &c, const std::string &bytes,
	       std::set<std::string> *run_dirs)
{
	std::vector<directory> needed = parents_of(c.name);
	while (true) {
		entry e = read_entry(img, *at);
		CHECK(e.name != TRAILER, "a trailer at %llu inside the run, before %s",
		      (unsigned long long)*at, shown(c.argument).c_str());
		if (e.field[MODE] == NEWC_MODE_DIR) {
			std::string path = normalised(e.name);
			CHECK(e.field[FILESIZE] == 0, "directory %s has a size", shown(e.name).c_str());
			CHECK(!run_dirs->count(path), "directory %s twice in one run",
			      shown(e.name).c_str());
			bool parent = false;
			for (const auto &d : needed) {
				if (d.path == path) {
					parent = true;
					CHECK(d.raw == e.name, "directory %s written as %s",
					      shown(d.raw).c_str(), shown(e.name).c_str());
					break;
				}
				CHECK(run_dirs->count(d.path), "directory %s before its parent %s",
				      shown(e.name).c_str(), shown(d.raw).c_str());
			}
			CHECK(parent, "directory %s is no parent of %s", shown(e.name).c_str(),
			      shown(c.name).c_str());
			run_dirs->insert(path);
			*at = e.end;
			continue;
		}
		CHECK(e.field[MODE] == NEWC_MODE_FILE, "entry %s has mode %o", shown(e.name).c_str(),
		      e.field[MODE]);
		CHECK(e.name == c.name, "file entry %s for %s", shown(e.name).c_str(),
		      shown(c.argument).c_str());
		CHECK(e.field[FILESIZE] == bytes.size(), "%s has filesize %u, the file %zu",
		      shown(e.name).c_str(), e.field[FILESIZE], bytes.size());
		for (const auto &d : needed)
			CHECK(run_dirs->count(d.path), "%s before its directory %s", shown(e.name).c_str(),
			      shown(d.raw).c_str());
		*at = e.end;
		return;
	}
}

void read_trailer(const std::string &img, uint64_t *at)
{
	entry e = read_entry(img, *at);
	CHECK(e.name == TRAILER && e.field[MODE] == 0 && e.field[FILESIZE] == 0,
	      "%s at %llu where the run's trailer belongs", shown(e.name).c_str(),
	      (unsigned long long)*at);
	*at = e.end;
}

/* Walks the whole image; returns the offset where it ends. */
uint64_t read_image(const std::string &img, const std::vector<component> &parts,
		    const std::vector<std::string> &contents)
{
	uint64_t at = 0;
	bool run_open = false;
	std::set<std::string> run_dirs;
	for (const auto &c : parts) {
		check_zero(img, at, std::min<uint64_t>(align4(at), img.size()), "gap before a component");
		at = align4(at);
		if (!c.newc && run_open) {
			read_trailer(img, &at);
			run_open = false;
			run_dirs.clear();
		}
		if (c.newc) {
			read_newc(img, &at, c, contents[c.file], &run_dirs);
			run_open = true;
		}
		const std::string &bytes = contents[c.file];
		CHECK(at + bytes.size() <= img.size() && img.compare(at, bytes.size(), bytes) == 0,
		      "the bytes of %s at %llu differ", shown(c.argument).c_str(),
		      (unsigned long long)at);
		at += bytes.size();
	}
	if (run_open) {
		check_zero(img, at, std::min<uint64_t>(align4(at), img.size()), "gap before a trailer");
		at = align4(at);
		read_trailer(img, &at);
	}
	return at;
}

/*
 * The plan's outcome: the first argument in order that is wrong decides it,
 * a refused name before its file is opened.
 */
int expected_outcome(const std::vector<component> &parts, std::string *message)
{
	for (const auto &c : parts) {
		if (c.newc && refusable(c.name)) {
			*message = "invalid newc name in " + c.argument;
			return ERR_BAD_ARGUMENT;
		}
		if (c.file < 0) {
			*message = "";	/* the host's */
			return c.file_name == "missing" ? ERR_FILE_NOT_FOUND : ERR_BAD_FILE_TYPE;
		}
	}
	return 0;
}

/* Runs f with the scratch directory as the working directory, so that the
 * arguments name its files as typed; libFuzzer's own files stay where the
 * run was started. */
template <typename F> auto in_scratch(F f)
{
	static int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	CHECK(home >= 0 && chdir(fuzz_machine::scratch().c_str()) == 0, "cannot enter the scratch directory");
	auto result = f();
	CHECK(fchdir(home) == 0, "cannot go back to the working directory");
	return result;
}

void make_scratch_tree()
{
	static bool made;
	if (made)
		return;
	const std::string &dir = fuzz_machine::scratch();
	CHECK(mkdir((dir + "/d:2").c_str(), 0755) == 0 && mkdir((dir + "/newc:").c_str(), 0755) == 0,
	      "cannot make the scratch tree");
	made = true;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider in(data, size);
	make_scratch_tree();
	uint8_t seed = in.ConsumeIntegral<uint8_t>();
	std::vector<std::string> contents;
	for (int k = 0; k < FILE_COUNT; k++) {
		size_t length = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 8)
						 : in.ConsumeIntegralInRange(0, 5000);
		contents.push_back(file_bytes(k, length, seed));
		fuzz_machine::write_file(FILES[k], contents.back());
	}
	std::vector<std::string> arguments;
	std::vector<component> parts;
	for (int n = in.ConsumeIntegralInRange(1, 10), k = 0; k < n; k++) {
		arguments.push_back(random_argument(in));
		parts.push_back(parse(arguments.back()));
	}
	std::vector<char *> argv;
	for (auto &a : arguments)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	bootsim::machine_config config;
	config.ram_size = 64ULL << 20;
	config.page_fill = FILL;
	fuzz_machine::session machine(config);

	initrd_plan_record plan{};
	int r = in_scratch([&] { return initrd_plan((int)arguments.size(), argv.data(), &plan); });
	std::string message;
	int want = expected_outcome(parts, &message);
	CHECK(r == want, "the plan gave %d (%s), expected %d", r,
	      bootsim::last_error_message().c_str(), want);
	CHECK(message.empty() || bootsim::last_error_message() == message, "refused with \"%s\"",
	      bootsim::last_error_message().c_str());
	if (r) {
		CHECK(plan.components == nullptr, "a failed plan kept its components");
		fuzz_machine::check_nothing_left();
		return 0;
	}

	uint64_t total = initrd_get_size(&plan);
	uint64_t pages = pages_for(total) + 1;	/* a spare page to see the end */
	uint64_t target = pages_alloc_any(pages);
	CHECK(target, "no %llu pages for the image", (unsigned long long)pages);
	r = initrd_assemble(&plan, argv.data(), (void *)target);
	CHECK(r == 0, "the writing pass gave %d (%s)", r, bootsim::last_error_message().c_str());

	const unsigned char *p = (const unsigned char *)target;
	for (uint64_t k = total; k < pages * HOST_PAGE_SIZE; k++)
		CHECK(p[k] == FILL, "byte %llu past the planned %llu was written",
		      (unsigned long long)k, (unsigned long long)total);
	std::string img((const char *)target, total);
	uint64_t end = read_image(img, parts, contents);
	CHECK(end == total, "the image reads to %llu, planned %llu", (unsigned long long)end,
	      (unsigned long long)total);

	initrd_release(&plan);
	pages_free(target, pages);
	fuzz_machine::check_nothing_left();
	return 0;
}
