# SPDX-License-Identifier: MIT
"""What the serial console shows, line by line: the firmware started the
boot application from the volume (the one PCI disk; its shell comes from
the firmware volume, "Fv(...)") or could not load it, the firmware took an
exception, the kernel panicked, the boot application shut the machine down.
Only lines the firmware and the kernel write count, by how they start: a
kernel's command line or a program's output that holds the same words
elsewhere is text, and so is a line without the time once the kernel's
lines carry it. The firmware's exceptions count until the kernel's stub
leaves its boot services."""
import re

CSI = re.compile(rb"^(?:\x1b\[[0-9;=?]*[A-Za-z])+")
STARTED = re.compile(rb'BdsDxe: starting Boot[0-9A-F]{4} "[^"]*" from PciRoot')
LOAD_FAILED = re.compile(rb'BdsDxe: failed to load Boot[0-9A-F]{4} "[^"]*" from PciRoot\S*: (.*)')
SHELL = re.compile(rb'BdsDxe: starting Boot[0-9A-F]{4} "[^"]*" from Fv\(')
EXCEPTION = re.compile(rb"(?:Synchronous|SError|IRQ|FIQ) Exception at 0x[0-9A-Fa-f]+")
KERNEL_TIME = re.compile(rb"\[ *[0-9]+\.[0-9]+\] ")
LEFT_FIRMWARE = re.compile(rb"EFI stub: Exiting boot services")
PANIC = re.compile(rb"Kernel panic - not syncing")
PANIC_END = re.compile(rb"---\[ end Kernel panic")
SHUT_DOWN = b"linuxload: shutting down"


class Watch:
    def __init__(self):
        self.partial = b""
        self.started = False
        self.load_failed = None     # the firmware's reason
        self.shell = False          # the firmware started its shell instead
        self.exception = None
        self.kernel = False         # the kernel took over from the firmware
        self.kernel_timed = False   # its lines start with the time
        self.panicked = False
        self.panic_over = False     # the kernel said its last
        self.shut_down = False

    def feed(self, data):
        """Reads DATA; true when the machine should be stopped now."""
        segments = re.split(rb"[\r\n]", self.partial + data)
        self.partial = segments.pop()
        stop = False
        for seg in segments:
            stop |= self._line(seg)
        return stop

    def _line(self, line):
        line = CSI.sub(b"", line)
        if not line:
            return False
        if line == SHUT_DOWN:
            self.shut_down = True
            return False
        timed = KERNEL_TIME.match(line)
        if timed:
            self.kernel = self.kernel_timed = True
        elif LEFT_FIRMWARE.match(line):
            self.kernel = True
        # Once the kernel's lines carry the time, a line without is a program's.
        text = line[timed.end():] if timed else None if self.kernel_timed else line
        if text is None:
            return False
        if PANIC.match(text):
            self.panicked = True
            return False
        if PANIC_END.match(text):
            self.panicked = self.panic_over = True
            return True
        if self.kernel:
            return False
        m = EXCEPTION.match(line)
        if m:
            if self.exception is None:
                self.exception = m.group(0).decode()
            return True
        if STARTED.match(line):
            self.started = True
            return False
        m = LOAD_FAILED.match(line)
        if m and not self.started:
            self.load_failed = m.group(1).decode("utf-8", "replace").strip()
            return False
        if SHELL.match(line):
            self.shell = True
            return True
        return False
