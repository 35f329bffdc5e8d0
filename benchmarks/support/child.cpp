#include "benchmarks/support/child.h"

#include <fcntl.h>
#include <unistd.h>

namespace bench {

/* Whatever the benchmarked call writes would only disturb the figures. */
static void silence_standard_streams()
{
	int null = open("/dev/null", O_RDWR);
	if (null >= 0) {
		dup2(null, 0);
		dup2(null, 1);
		dup2(null, 2);
		if (null > 2)
			close(null);
	}
}

int run_in_child(const std::function<int()> &body)
{
	pid_t pid = process::start_child([&] {
		silence_standard_streams();
		return body();
	});
	if (pid < 0)
		return -1;
	return process::wait_for(pid);
}

}
