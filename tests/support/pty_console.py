# SPDX-License-Identifier: MIT
"""A person at a terminal, for the console prompt's tests: a program run on a
pseudo-terminal, its output waited for, keys typed, and the screen that the
output draws, as a terminal draws it."""
import os
import select
import subprocess
import termios
import time


class Console:
    def __init__(self, argv, cwd=None, env=None):
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.proc = subprocess.Popen(argv, stdin=self.slave, stdout=self.slave, stderr=self.slave,
                                     cwd=cwd, env=env, start_new_session=True)
        self.out = b""
        self.seen = 0
        os.set_blocking(self.master, False)

    def _pump(self, wait):
        """Reads what is there within wait seconds; False once nothing more can come."""
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            return True
        try:
            data = os.read(self.master, 65536)
        except (BlockingIOError, InterruptedError):
            return True
        except OSError:
            return False
        self.out += data
        return bool(data)

    def expect(self, text, timeout=20.0):
        """Waits until text is in the output past what an earlier expect took."""
        end = time.monotonic() + timeout
        while text not in self.out[self.seen:]:
            if time.monotonic() > end or self.proc.poll() is not None and not self._pump(0.05):
                raise TimeoutError(f"no {text!r}; output: {self.out[-3000:]!r}")
            self._pump(0.05)
        self.seen = self.out.index(text, self.seen) + len(text)

    def type(self, keys):
        """Types bytes, or pauses for a float of seconds; reads the echo
        meanwhile, so that a long paste never fills the terminal's buffers."""
        for item in keys if isinstance(keys, list) else [keys]:
            if isinstance(item, float):
                end = time.monotonic() + item
                while time.monotonic() < end:
                    self._pump(0.02)
                continue
            data = item
            while data:
                _, writable, _ = select.select([], [self.master], [], 0.05)
                if writable:
                    try:
                        data = data[os.write(self.master, data[:4096]):]
                    except BlockingIOError:
                        pass
                self._pump(0)

    def finish(self, timeout=20.0):
        """Waits for the program to end, reading all it wrote; its status."""
        end = time.monotonic() + timeout
        while self.proc.poll() is None:
            if time.monotonic() > end:
                self.proc.kill()
                self.proc.wait()
                raise TimeoutError(f"the program did not end within {timeout} s; output: {self.out[-2000:]!r}")
            self._pump(0.05)
        while self._pump(0.05) and select.select([self.master], [], [], 0)[0]:
            pass
        return self.proc.returncode

    def terminal_restored(self):
        return termios.tcgetattr(self.slave) == self.before

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def screen(output):
    """The lines a terminal shows for output: text overwrites at the cursor,
    a backspace moves it left, CR to the start, LF to a new line; one column
    a character; a bell shows nothing."""
    text = output.decode("utf-8", errors="replace")
    lines, row, col = [[]], 0, 0
    for ch in text:
        if ch == "\n":
            row += 1
            col = 0
            if row == len(lines):
                lines.append([])
        elif ch == "\r":
            col = 0
        elif ch == "\b":
            col = max(col - 1, 0)
        elif ch == "\a":
            pass
        else:
            line = lines[row]
            while len(line) <= col:
                line.append(" ")
            line[col] = ch
            col += 1
    return ["".join(line).rstrip(" ") for line in lines]
