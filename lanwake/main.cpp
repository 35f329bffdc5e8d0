// SPDX-License-Identifier: MIT
/* lanwake MAC-ADDRESS INTERFACE: wake a machine through etherwake, run as
 * root, first at its hardware address and then as a broadcast. */
#include "lanwake/lanwake.h"

#include <stdio.h>

enum {
	EXIT_START_FAILED = 1,
	EXIT_USAGE = 2,
	COMMAND_BOUND = 511,	/* NUL included; the longest accepted command is 59 */
};

static char command_buffer[512];

static int usage(const char *problem)
{
	if (problem)
		fprintf(stderr, "lanwake: %s\n", problem);
	else
		fputs("usage: lanwake MAC-ADDRESS INTERFACE\n", stderr);
	return EXIT_USAGE;
}

int main(int argc, char **argv)
{
	const char *mac, *interface;

	if (!privileged_start())
		return EXIT_START_FAILED;
	if (argc < 3)
		return usage(NULL);
	mac = argv[1];
	interface = argv[2];
	if (!valid_mac_address(mac))
		return usage("invalid MAC address: expected six pairs of hex digits separated by colons");
	if (!valid_interface_name(interface))
		return usage("invalid interface name: expected 1 to 15 letters, digits, '.', '-' or '_'");

	/* The results of the runs are not looked at: the broadcast is sent
	 * either way. */
	if (wake_command(command_buffer, COMMAND_BOUND, interface, mac, 0))
		return usage("command line too long");
	safe_system(command_buffer);
	if (wake_command(command_buffer, COMMAND_BOUND, interface, mac, 1))
		return usage("command line too long");
	safe_system(command_buffer);
	return 0;
}
