# SPDX-License-Identifier: MIT
"""The command line: GNU getopt_long's rules (abbreviated long options,
options and operands in any order, -- to end the options) and messages."""
import os
import pwd
import re

from . import report
from .report import bad_usage

# NAME: whether it takes an argument, its short letter.
LONG = {
    "config": (True, "c"),
    "efi": (True, "e"),
    "kernel": (True, "k"),
    "kernel-cache": (True, None),
    "memory": (True, "m"),
    "timeout": (True, "t"),
    "retries": (True, None),
    "log": (True, "l"),
    "volume": (True, None),
    "foreign-volume": (False, None),
    "prepare": (False, None),
    "secure-boot": (False, None),
    "no-sign-kernel": (False, None),
    "tpm": (False, None),
    "acpi": (False, None),
    "interactive": (False, None),
    "help": (False, "h"),
    "version": (False, None),
}
SHORT = {letter: name for name, (_, letter) in LONG.items() if letter}
# The options that take a value: the attribute that holds it.
VALUES = {
    "config": "config", "efi": "efi", "kernel": "kernel_path", "kernel-cache": "cache",
    "memory": "memory", "timeout": "timeout", "retries": "retries", "log": "log",
    "volume": "volume",
}


def _cache_home():
    """XDG_CACHE_HOME when it is absolute (a relative one is none), else
    .cache in HOME or, without one, in the home the password database names."""
    xdg = os.environ.get("XDG_CACHE_HOME", "")
    if xdg.startswith("/"):
        return xdg
    home = os.environ.get("HOME", "")
    if not home.startswith("/"):
        try:
            home = pwd.getpwuid(os.getuid()).pw_dir
        except KeyError:
            home = "/"
    return os.path.join(home, ".cache")


class Options:
    def __init__(self):
        self.cache = os.path.join(_cache_home(), "linuxload")
        self.config = ""
        self.efi = ""
        self.kernel_path = "/Image"
        self.memory = "1G"
        self.timeout = 120
        self.retries = 1
        self.log = ""
        self.volume = ""
        self.foreign_volume = False
        self.prepare = False
        self.secure_boot = False
        self.sign_kernel = True
        self.tpm = False
        self.acpi = "off"
        self.interactive = False
        self.files = []


def _long(word, args, i):
    """The option of a "--name[=value]" word and its value, and the index
    of the next word."""
    name, eq, value = word[2:].partition("=")
    if name in LONG:
        matches = [name]
    else:
        matches = [n for n in LONG if n.startswith(name)]
    if not matches:
        bad_usage("unrecognized option '%s'" % word)
    if len(matches) > 1:
        bad_usage("option '--%s' is ambiguous; possibilities: %s"
                      % (name, " ".join("'--%s'" % n for n in matches)))
    full = matches[0]
    takes, _ = LONG[full]
    if takes:
        if eq:
            return full, value, i + 1
        if i + 1 >= len(args):
            bad_usage("option '--%s' requires an argument" % full)
        return full, args[i + 1], i + 2
    if eq:
        bad_usage("option '--%s' doesn't allow an argument" % full)
    return full, None, i + 1


def _split(args):
    """The options in order as (name, value), and the operands."""
    found, operands = [], []
    i = 0
    while i < len(args):
        word = args[i]
        if word == "--":
            operands.extend(args[i + 1:])
            break
        if word.startswith("--"):
            name, value, i = _long(word, args, i)
            found.append((name, value))
            continue
        if word.startswith("-") and word != "-":
            j = 1
            i += 1
            while j < len(word):
                letter = word[j]
                if letter not in SHORT:
                    bad_usage("invalid option -- '%s'" % letter)
                name = SHORT[letter]
                if LONG[name][0]:
                    if j + 1 < len(word):
                        value = word[j + 1:]
                    elif i < len(args):
                        value = args[i]
                        i += 1
                    else:
                        bad_usage("option requires an argument -- '%s'" % letter)
                    found.append((name, value))
                    break
                found.append((name, None))
                j += 1
            continue
        operands.append(word)
        i += 1
    return found, operands


def parse(args, usage_text):
    """The options of a run; --help and --version are answered here."""
    found, operands = _split(args)
    o = Options()
    timeout_given = False
    for name, value in found:
        if name == "help":
            report.out(usage_text())
            raise report.Exit(0)
        if name == "version":
            report.out("%s %s\n" % (report.PROG, report.VERSION))
            raise report.Exit(0)
        if name == "timeout":
            timeout_given = True
        if name in VALUES:
            setattr(o, VALUES[name], value)
        elif name == "foreign-volume":
            o.foreign_volume = True
        elif name == "prepare":
            o.prepare = True
        elif name == "secure-boot":
            o.secure_boot = True
        elif name == "no-sign-kernel":
            o.sign_kernel = False
        elif name == "tpm":
            o.tpm = True
        elif name == "acpi":
            o.acpi = "on"
        elif name == "interactive":
            o.interactive = True
    o.files = operands

    if not re.fullmatch(r"[1-9][0-9]*", str(o.timeout)):
        bad_usage("the time limit is a whole number of seconds")
    o.timeout = int(o.timeout)
    if not re.fullmatch(r"[0-9]+", str(o.retries)):
        bad_usage("retries is a whole number")
    o.retries = int(o.retries)
    if not re.fullmatch(r"[1-9][0-9]*[KMGT]?", o.memory):
        bad_usage("the memory size is a whole number of MiB, or one with a K, M, G or T suffix")
    if not o.sign_kernel and not o.secure_boot:
        bad_usage("--no-sign-kernel goes with --secure-boot")
    if o.foreign_volume and not o.volume:
        bad_usage("--foreign-volume goes with --volume")
    if o.kernel_path and not o.kernel_path.startswith("/"):
        bad_usage("the kernel's volume path starts with /")
    if o.interactive:
        if not os.isatty(0):
            bad_usage("--interactive needs a terminal on standard input")
        # A person at the prompt takes the time they need: a day, and once.
        if not timeout_given:
            o.timeout = 86400
        o.retries = 0
    return o
