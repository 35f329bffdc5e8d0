/* Files of the Linux file system, read with read(2); open handles accounted. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/bootsim/sim.h"

using namespace bootsim;
using namespace bootsim::sim;

static bool known(const host_file *file, const char *op)
{
	for (const auto &f : m().files)
		if (f.get() == file)
			return true;
	host_error("%s(%p): not an open file", op, static_cast<const void *>(file));
	return false;
}

host_file *file_open(const char *name, uint32_t kind)
{
	const fault *f = fault_hit("file_open");
	m().opens.push_back(file_open_record{name ? name : "", kind});
	if (!name) {
		host_error("file_open(null)");
		error_raise(ERR_FILE_NOT_FOUND, "no file name");
		return nullptr;
	}
	if (f) {
		error_raise(ERR_FILE_NOT_FOUND, "file '%s' not found", name);
		return nullptr;
	}
	int fd = open(name, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		if (errno == ENOENT || errno == ENOTDIR)
			error_raise(ERR_FILE_NOT_FOUND, "file '%s' not found", name);
		else
			error_raise(ERR_FILE_NOT_FOUND, "cannot open '%s': %s", name, strerror(errno));
		return nullptr;
	}
	struct stat st;
	if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
		bool dir = S_ISDIR(st.st_mode);
		close(fd);
		error_raise(ERR_BAD_FILE_TYPE, dir ? "'%s' is a directory" : "'%s' is not a regular file",
			    name);
		return nullptr;
	}
	m().files.push_back(std::make_unique<host_file>(host_file{fd, name, kind, uint64_t(st.st_size)}));
	return m().files.back().get();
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
		return error_raise(ERR_FILE_READ, "read error in '%s'", file->name.c_str()), -1;
	if (f && length > 0)
		length -= 1;	/* a short count, no error */

	uint64_t done = 0;
	auto *at = static_cast<uint8_t *>(buffer);
	while (done < length) {
		size_t chunk = length - done > (1u << 30) ? (1u << 30) : size_t(length - done);
		ssize_t n = read(file->fd, at + done, chunk);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return error_raise(ERR_FILE_READ, "read error in '%s': %s", file->name.c_str(),
					   strerror(errno)), -1;
		if (n == 0)
			break;
		done += uint64_t(n);
	}
	return int64_t(done);
}

int64_t file_seek(host_file *file, uint64_t position)
{
	const fault *f = fault_hit("file_seek");
	if (!known(file, "file_seek"))
		return error_raise(ERR_OUT_OF_RANGE, "seek in a file that is not open"), -1;
	if (f || position > file->size)
		return error_raise(ERR_OUT_OF_RANGE, "attempt to seek outside of the file"), -1;
	off_t at = lseek(file->fd, off_t(position), SEEK_SET);
	if (at < 0)
		return error_raise(ERR_OUT_OF_RANGE, "seek in '%s': %s", file->name.c_str(), strerror(errno)), -1;
	return int64_t(at);
}

void file_close(host_file *file)
{
	if (!known(file, "file_close"))
		return;
	auto &files = m().files;
	for (auto it = files.begin(); it != files.end(); ++it)
		if (it->get() == file) {
			close(file->fd);
			files.erase(it);
			return;
		}
}
