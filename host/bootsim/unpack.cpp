// SPDX-License-Identifier: MIT
/* A kernel file's compressed bytes, read for the host core's decompression
 * with pread(2) on a descriptor of its own or the file's. */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/bootsim/sim.h"

using namespace bootsim::sim;

namespace {

struct source {
	int fd;
	const char *name;
};

int64_t raw_read(void *context, uint64_t offset, void *buffer, uint64_t length)
{
	auto *from = static_cast<source *>(context);
	uint64_t done = 0;
	while (done < length) {
		ssize_t n = pread(from->fd, static_cast<uint8_t *>(buffer) + done, length - done,
				  off_t(offset + done));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return error_raise(ERR_FILE_READ, "read error in '%s': %s", from->name,
					   strerror(errno)), -1;
		if (n == 0)
			break;
		done += uint64_t(n);
	}
	return int64_t(done);
}

}

int bootsim::sim::kernel_unpack(const char *name, int fd, const struct stat &st, core_unpacked **unpacked)
{
	source from{fd, name};
	struct stat now;
	if (fd < 0) {
		from.fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
		if (from.fd < 0)
			return error_raise(ERR_FILE_NOT_FOUND, "cannot open '%s': %s", name, strerror(errno));
		if (fstat(from.fd, &now) < 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
		    now.st_size != st.st_size) {
			close(from.fd);
			return error_raise(ERR_FILE_READ, "'%s' changed while it was opened", name);
		}
	}
	/* The kernel must fit the machine's memory, and so must its Image. */
	int r = core_unpack_kernel(name, uint64_t(st.st_size), raw_read, &from, m().ram_size, unpacked);
	if (fd < 0)
		close(from.fd);
	return r;
}
