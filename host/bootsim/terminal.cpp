// SPDX-License-Identifier: MIT
/*
 * bootsim's console input for the prompt: the keys of standard input while
 * it is a terminal. The terminal is raw (no echo, no line discipline, no
 * signal keys, output processing kept) from the first key the core asks for
 * until the prompt closes, so keys typed ahead while a line runs wait for
 * the editor; a signal, or an exit, puts the terminal back first. Any other
 * standard input is no console: "prompt" returns at once.
 */
#include "host/bootsim/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/bootsim/bootsim.h"
#include "host/core/console.h"

namespace {

/* Signals whose default ends or stops the process, handled while raw. */
const int caught[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1,
		      SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
		      SIGSYS, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr size_t CAUGHT = sizeof(caught) / sizeof(caught[0]);

termios cooked, raw;
struct sigaction previous[CAUGHT];
volatile sig_atomic_t is_raw;
bool closed;
unsigned char input[65536];
size_t input_length, input_at;

bool fault(int sig)
{
	return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP;
}

size_t slot(int sig)
{
	size_t i = 0;
	while (i < CAUGHT && caught[i] != sig)
		i++;
	return i;
}

/* Runs on the signals of the process while the terminal is raw. */
void on_signal(int sig, siginfo_t *info, void *)
{
	int saved_errno = errno;
	if (sig == SIGCONT) {
		if (is_raw)
			tcsetattr(0, TCSANOW, &raw);
	} else if (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU) {
		bool was_raw = is_raw;
		if (was_raw)
			tcsetattr(0, TCSANOW, &cooked);
		raise(SIGSTOP);
		if (was_raw)
			tcsetattr(0, TCSANOW, &raw);
	} else {
		/* The terminal as it was, then what the signal did before (the
		 * default, or a sanitizer's report). A fault comes back by itself
		 * when its instruction runs again; any other signal is sent anew. */
		tcsetattr(0, TCSANOW, &cooked);
		is_raw = 0;
		sigaction(sig, &previous[slot(sig)], nullptr);
		if (!fault(sig) || info->si_code <= 0)
			raise(sig);
	}
	errno = saved_errno;
}

void make_raw()
{
	if (is_raw)
		return;
	struct sigaction action {};
	action.sa_sigaction = on_signal;
	action.sa_flags = SA_SIGINFO;
	sigfillset(&action.sa_mask);
	for (size_t i = 0; i < CAUGHT; i++) {
		sigaction(caught[i], nullptr, &previous[i]);
		if (previous[i].sa_handler != SIG_IGN)
			sigaction(caught[i], &action, nullptr);
	}
	is_raw = 1;
	tcsetattr(0, TCSANOW, &raw);
}

/* Back to the terminal the user had and the program's own signal
 * dispositions, so commands run as they always do. */
void keys_done()
{
	if (!is_raw)
		return;
	tcsetattr(0, TCSANOW, &cooked);
	is_raw = 0;
	for (size_t i = 0; i < CAUGHT; i++)
		if (previous[i].sa_handler != SIG_IGN)
			sigaction(caught[i], &previous[i], nullptr);
}

core_key read_key(uint32_t timeout_ms)
{
	if (input_at < input_length)
		return core_key{CORE_KEY_BYTE, input[input_at++]};
	if (closed)
		return core_key{CORE_KEY_CLOSED, 0};
	make_raw();
	pollfd in{0, POLLIN, 0};
	int ready = poll(&in, 1, timeout_ms == CORE_WAIT_FOREVER ? -1 : int(timeout_ms));
	if (ready < 0 && errno == EINTR)
		return core_key{CORE_KEY_NONE, 0};
	if (ready == 0)
		return core_key{CORE_KEY_NONE, 0};
	ssize_t n = ready > 0 ? read(0, input, sizeof(input)) : -1;
	if (n < 0 && (errno == EINTR || errno == EAGAIN))
		return core_key{CORE_KEY_NONE, 0};
	if (n <= 0) {
		/* End of input or a hang-up: no key will come any more. */
		closed = true;
		return core_key{CORE_KEY_CLOSED, 0};
	}
	input_length = size_t(n);
	input_at = 1;
	return core_key{CORE_KEY_BYTE, input[0]};
}

bool machine_ours()
{
	return !bootsim::kernel_running();
}

const core_console terminal = {make_raw, read_key, keys_done, machine_ours};

}

namespace bootsim {

void terminal_console_start()
{
	if (!isatty(0) || tcgetattr(0, &cooked) != 0)
		return;
	raw = cooked;
	raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
	raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
	raw.c_cc[VMIN] = 1;
	raw.c_cc[VTIME] = 0;
	static bool at_exit;
	if (!at_exit)
		at_exit = atexit(keys_done) == 0;
	closed = false;
	input_length = input_at = 0;
	core_console_set(&terminal);
}

}
