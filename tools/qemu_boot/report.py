# SPDX-License-Identifier: MIT
"""Messages on standard error and the exit statuses."""
import os
import re

PROG = "qemu-boot"
VERSION = "0.1.0"

EX_FAILURE = 1
EX_USAGE = 2
EX_PANIC = 3
EX_NO_KERNEL = 4
EX_EXCEPTION = 5
EX_UNAVAILABLE = 69
EX_OUTPUT = 73
EX_TIME = 124


class Exit(Exception):
    """Ends the run with a status; its message is said already."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


def is_control(c):
    """C.UTF-8's control characters: C0, DEL, C1 and the two separators."""
    o = ord(c)
    return o < 0x20 or 0x7F <= o <= 0x9F or o in (0x2028, 0x2029)


def shown(text):
    """A name's control characters as ?, so that a message is one line."""
    return "".join("?" if is_control(c) else c for c in text)


def say(message):
    line = "%s: %s\n" % (PROG, shown(message))
    try:
        os.write(2, line.encode("utf-8", "surrogateescape"))
    except OSError:
        pass


def fail(message, status=EX_FAILURE):
    say(message)
    raise Exit(status)


def unavailable(message):
    fail(message, EX_UNAVAILABLE)


def bad_usage(message):
    say(message)
    say("try '%s --help'" % PROG)
    raise Exit(EX_USAGE)


def out(text):
    """Standard output that cannot be written is an error, not a silent loss."""
    data = text.encode("utf-8", "surrogateescape")
    try:
        while data:
            n = os.write(1, data)
            data = data[n:]
    except OSError:
        fail("cannot write to standard output", EX_OUTPUT)


def reason(err):
    """What an OSError says, without the name it was about."""
    return err.strerror or str(err)


def step_error(text):
    """What a failed step said, on one line: its first three lines, each
    without the program name that starts it."""
    lines = [re.sub(r"^[a-z0-9_.-]*: ", "", l) for l in text.splitlines()[:3]]
    return " ".join(lines).rstrip()


def prefixed(text):
    """Another program's messages, each line as one of ours."""
    for line in text.splitlines():
        say(line)


def stderr_text(data):
    return data.decode("utf-8", "surrogateescape") if isinstance(data, bytes) else data

