// SPDX-License-Identifier: MIT
/* bootsim's console input: keys from standard input while it is a terminal. */
#ifndef HOST_BOOTSIM_TERMINAL_H
#define HOST_BOOTSIM_TERMINAL_H

namespace bootsim {

/* Hands the host core the terminal's keys for "prompt", when standard input
 * is a terminal; otherwise the core has no console input. After
 * machine_start, which forgets it. */
void terminal_console_start();

}

#endif
