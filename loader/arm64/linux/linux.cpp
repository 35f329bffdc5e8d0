/* The "linux" command. Placeholder until the kernel loader lands. */
#include "loader/arm64/linux/loader.h"

int linux_command(host_command *, int, char **)
{
	return error_raise(ERR_NOT_SUPPORTED, "linux: not built yet");
}
