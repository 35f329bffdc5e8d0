/* The "initrd" command. Placeholder until initrd assembly lands. */
#include "loader/arm64/linux/loader.h"

int initrd_command(host_command *, int, char **)
{
	return error_raise(ERR_NOT_SUPPORTED, "initrd: not built yet");
}
