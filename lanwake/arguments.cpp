// SPDX-License-Identifier: MIT
/* The only argument forms that reach the shell: no quoting is ever needed. */
#include "lanwake/lanwake.h"

#include <stdio.h>

#define ETHERWAKE "/usr/sbin/etherwake"

enum {
	MAC_ADDRESS_LENGTH = 17,	/* six hex pairs, five colons */
	INTERFACE_NAME_MAX = 15,	/* IFNAMSIZ less the NUL */
};

static int hex_digit(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
	       (c >= 'A' && c <= 'F');
}

static int interface_char(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
	       (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
}

/* Stops at the first mismatch, so a short string's NUL is never passed. */
int valid_mac_address(const char *text)
{
	for (int i = 0; i < MAC_ADDRESS_LENGTH; i++) {
		int ok = i % 3 == 2 ? text[i] == ':' : hex_digit(text[i]);

		if (!ok)
			return 0;
	}
	return text[MAC_ADDRESS_LENGTH] == '\0';
}

int valid_interface_name(const char *text)
{
	int length = 0;

	for (; text[length] != '\0'; length++)
		if (length == INTERFACE_NAME_MAX || !interface_char(text[length]))
			return 0;
	return length > 0;
}

/* A command that does not fit is never run cut short: with accepted
 * arguments the longer one has 59 characters, so this only guards. */
int wake_command(char *buffer, size_t bound, const char *interface, const char *mac,
		 int broadcast)
{
	int n = broadcast ? snprintf(buffer, bound, ETHERWAKE " -i %s -b %s", interface, mac)
			  : snprintf(buffer, bound, ETHERWAKE " -i %s %s", interface, mac);

	return n >= 0 && (size_t)n < bound ? 0 : -1;
}
