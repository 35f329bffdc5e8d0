// SPDX-License-Identifier: MIT
/*
 * Files of the Linux file system, as firmware offers them: an open file is a
 * record that knows its name, size and position, found from its handle in
 * constant time. Descriptors are a cache of at most `capacity`, read with
 * pread(2); a file whose descriptor was given up is opened again by name and
 * must still be the file that was opened, or its read comes back short.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/bootsim/sim.h"

using namespace bootsim;
using namespace bootsim::sim;

namespace {

/* Descriptors left to the rest of the process: dumps, scripts, the module. */
constexpr uint64_t DESCRIPTOR_RESERVE = 64;
constexpr uint64_t DESCRIPTOR_CACHE_MAX = 1 << 20;

file_table &table()
{
	return m().files;
}

bool known(const host_file *file, const char *op)
{
	if (table().handles.count(file))
		return true;
	host_error("%s(%p): not an open file", op, static_cast<const void *>(file));
	return false;
}

/* Not the change time, which a new link or a chmod moves as well. */
host_file_identity identity_of(const struct stat &st)
{
	return host_file_identity{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
				  int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
}

uint64_t cache_capacity()
{
	file_table &t = table();
	if (t.capacity)
		return t.capacity;
	struct rlimit limit;
	uint64_t soft = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? uint64_t(limit.rlim_cur) : 1024;
	if (soft > DESCRIPTOR_CACHE_MAX)
		soft = DESCRIPTOR_CACHE_MAX;
	t.capacity = soft > 2 * DESCRIPTOR_RESERVE ? soft - DESCRIPTOR_RESERVE : soft / 2;
	if (!t.capacity)
		t.capacity = 1;
	return t.capacity;
}

void lru_unlink(host_file *file)
{
	file_table &t = table();
	(file->older ? file->older->newer : t.oldest) = file->newer;
	(file->newer ? file->newer->older : t.newest) = file->older;
	file->older = file->newer = nullptr;
}

void lru_push_newest(host_file *file)
{
	file_table &t = table();
	file->older = t.newest;
	file->newer = nullptr;
	(t.newest ? t.newest->newer : t.oldest) = file;
	t.newest = file;
}

void descriptor_drop(host_file *file)
{
	if (file->fd < 0)
		return;
	close(file->fd);
	file->fd = -1;
	lru_unlink(file);
	table().descriptors--;
}

void descriptor_keep(host_file *file, int fd)
{
	file->fd = fd;
	lru_push_newest(file);
	table().descriptors++;
}

/* Gives up the least recently used descriptor; false when none is held. */
bool descriptor_evict()
{
	if (!table().oldest)
		return false;
	descriptor_drop(table().oldest);
	return true;
}

/*
 * A descriptor for reading name, which was a regular file when measured.
 * O_NONBLOCK keeps a FIFO or a device put there since from blocking the
 * open; it stays set, as it changes nothing for a regular file and the
 * descriptor is checked to be the file measured before any read.
 */
int open_for_reading(const char *name)
{
	int fd;
	while ((fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) < 0 &&
	       (errno == EMFILE || errno == ENFILE) && descriptor_evict())
		;
	return fd;
}

/*
 * A descriptor for file that reads the file opened and measured, most
 * recently used now. -1 when that is not what its name leads to any more
 * (replaced, removed, truncated, grown, rewritten, or a FIFO put there): the
 * caller's read is then short. -2 when it cannot be reopened.
 */
int descriptor_for(host_file *file)
{
	struct stat st;
	if (file->fd >= 0) {
		/* No link left: the name now leads elsewhere or nowhere. */
		if (fstat(file->fd, &st) < 0 || !(identity_of(st) == file->identity) ||
		    (file->linked && !st.st_nlink))
			return -1;
		lru_unlink(file);
		lru_push_newest(file);
		return file->fd;
	}
	if (table().descriptors >= cache_capacity())
		descriptor_evict();
	int fd = open_for_reading(file->name);
	if (fd < 0)
		return errno == EMFILE || errno == ENFILE ? -2 : -1;
	if (fstat(fd, &st) < 0 || !(identity_of(st) == file->identity)) {
		close(fd);
		return -1;
	}
	descriptor_keep(file, fd);
	return fd;
}

/*
 * The regular file at name, measured: its descriptor when the cache has
 * room, else -1 once access(2) says it could be opened (it is, when read).
 * A FIFO or a device is refused on its stat, never opened: an open could
 * block on it or act on it. -2 with errno set on failure: EISDIR for a
 * directory, ENODEV for anything else that is not a regular file.
 */
int open_measured(const char *name, struct stat *st)
{
	if (stat(name, st) < 0)
		return -2;
	if (!S_ISREG(st->st_mode)) {
		errno = S_ISDIR(st->st_mode) ? EISDIR : ENODEV;
		return -2;
	}
	if (table().descriptors >= cache_capacity())
		return faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) < 0 ? -2 : -1;
	int fd = open_for_reading(name);
	return fd < 0 ? -2 : fd;
}

}

host_file *file_open(const char *name, uint32_t kind)
{
	const fault *f = fault_hit("file_open");
	const std::string &recorded = m().opens.emplace_back(file_open_record{name ? name : "", kind}).name;
	if (!name) {
		host_error("file_open(null)");
		error_raise(ERR_FILE_NOT_FOUND, "no file name");
		return nullptr;
	}
	if (f) {
		error_raise(ERR_FILE_NOT_FOUND, "file '%s' not found", name);
		return nullptr;
	}
	struct stat st;
	int fd = open_measured(name, &st);
	if (fd == -2) {
		if (errno == ENOENT || errno == ENOTDIR)
			error_raise(ERR_FILE_NOT_FOUND, "file '%s' not found", name);
		else if (errno == EISDIR)
			error_raise(ERR_BAD_FILE_TYPE, "'%s' is a directory", name);
		else if (errno == ENODEV)
			error_raise(ERR_BAD_FILE_TYPE, "'%s' is not a regular file", name);
		else
			error_raise(ERR_FILE_NOT_FOUND, "cannot open '%s': %s", name, strerror(errno));
		return nullptr;
	}

	file_table &t = table();
	t.open.push_back(host_file{-1, recorded.c_str(), kind, uint64_t(st.st_size), 0, identity_of(st),
				   st.st_nlink > 0, nullptr, nullptr});
	host_file *file = &t.open.back();
	t.handles.emplace(file, std::prev(t.open.end()));
	/* With the cache full the files opened first keep theirs: they are read first. */
	if (fd >= 0)
		descriptor_keep(file, fd);
	if (m().progress_shown)
		core_progress_opened(kind, file->size);
	return file;
}

uint64_t file_size(const host_file *file)
{
	if (!known(file, "file_size"))
		return 0;
	return file->size;
}

int64_t file_read(host_file *file, void *buffer, uint64_t length)
{
	const fault *f = fault_hit("file_read");
	if (!known(file, "file_read"))
		return error_raise(ERR_FILE_READ, "read from a file that is not open"), -1;
	if (length > INT64_MAX)
		length = INT64_MAX;
	if (!range_usable("file_read into", reinterpret_cast<uint64_t>(buffer), length))
		return error_raise(ERR_FILE_READ, "read into memory that is not allocated"), -1;
	if (f && f->how == "error")
		return error_raise(ERR_FILE_READ, "read error in '%s'", file->name), -1;
	if (f && length > 0)
		length -= 1;	/* a short count, no error */

	int fd = descriptor_for(file);
	if (fd == -2)
		return error_raise(ERR_FILE_READ, "cannot reopen '%s': %s", file->name,
				   strerror(errno)), -1;
	if (fd < 0)
		return 0;	/* not the file that was opened: nothing of it is read */

	uint64_t done = 0;
	auto *at = static_cast<uint8_t *>(buffer);
	while (done < length) {
		/* In pieces, each counted for the progress of the load. */
		size_t chunk = length - done > CORE_PROGRESS_CHUNK ? CORE_PROGRESS_CHUNK : size_t(length - done);
		ssize_t n = pread(fd, at + done, chunk, off_t(file->position + done));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return error_raise(ERR_FILE_READ, "read error in '%s': %s", file->name,
					   strerror(errno)), -1;
		if (n == 0)
			break;
		done += uint64_t(n);
		if (m().progress_shown)
			core_progress_read(file->kind, uint64_t(n));
	}
	file->position += done;
	/* Read to its end, the file needs its descriptor no more: the cache
	 * then never holds more than the files not yet read. */
	if (file->position >= file->size)
		descriptor_drop(file);
	return int64_t(done);
}

int64_t file_seek(host_file *file, uint64_t position)
{
	const fault *f = fault_hit("file_seek");
	if (!known(file, "file_seek"))
		return error_raise(ERR_OUT_OF_RANGE, "seek in a file that is not open"), -1;
	if (f || position > file->size)
		return error_raise(ERR_OUT_OF_RANGE, "attempt to seek outside of the file"), -1;
	file->position = position;
	return int64_t(position);
}

void file_close(host_file *file)
{
	if (!known(file, "file_close"))
		return;
	file_table &t = table();
	if (m().progress_shown)
		core_progress_closed(file->kind);
	descriptor_drop(file);
	auto at = t.handles.find(file);
	t.open.erase(at->second);
	t.handles.erase(at);
}
