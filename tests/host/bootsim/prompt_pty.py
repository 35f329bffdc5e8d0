#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The console prompt through bootsim on a pseudo-terminal, typed as a person
types: the line editor's keys as a table (what each line ran as, the bells,
the screen), then the prompt's wait, its errors, a boot from the prompt, a
console that is no terminal, and the terminal given back on every exit.

usage: prompt_pty.py BOOTSIM MKIMAGE"""
import contextlib
import os
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from pty_console import Console, screen  # noqa: E402

BOOTSIM, MKIMAGE = sys.argv[1], sys.argv[2]
PROMPT = b"linuxload> "
LIMIT = 4096                # bytes of one typed line
SET = b"set x="
FILL = LIMIT - len(SET)     # value bytes that fit beside "set x="

failures = []


@contextlib.contextmanager
def session(name, args, cwd=None, restored="the terminal was left changed"):
    """bootsim on a pseudo-terminal for one case: a time-out fails the case,
    and the terminal must be as it was at the end (unless restored is None)."""
    c = Console(args, cwd=cwd)
    try:
        yield c
        if restored and not c.terminal_restored():
            fail(name, restored)
    except TimeoutError as e:
        fail(name, str(e))
    finally:
        c.close()


def fail(name, why, console=None):
    tail = f"\n  output: {console.out[-1500:]!r}" if console else ""
    failures.append(f"{name}: {why}{tail}")


def variables(output):
    """The listing of the final "set": NAME=VALUE lines after the last prompt."""
    listing = output[output.rindex(PROMPT) + len(PROMPT):].split(b"\r\n")[1:]
    return dict(line.split(b"=", 1) for line in listing if b"=" in line)


def bells_ok(count, bells):
    low, high = bells
    return low <= count <= high


UP, DOWN, RIGHT, LEFT = b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D"
BS, DEL, CTRL_C, CTRL_D, CTRL_U = b"\x7f", b"\x1b[3~", b"\x03", b"\x04", b"\x15"
NONE, SOME = (0, 0), (1, 50)

# name, keys (bytes, or a float: a pause of that many seconds), the variables
# the typed lines set (None: unset), the bells, the line left on the screen.
CASES = [
    ("printable", [b"set x=hello\r"], {b"x": b"hello"}, NONE, "set x=hello"),
    ("backspace DEL", [b"set x=helx" + BS + b"lo\r"], {b"x": b"hello"}, NONE, "set x=hello"),
    ("backspace BS", [b"set x=helx\x08lo\r"], {b"x": b"hello"}, NONE, "set x=hello"),
    ("backspace at the start", [BS + b"set x=a\r"], {b"x": b"a"}, SOME, "set x=a"),
    ("backspace mid-line", [b"set x=abXc" + LEFT + BS + b"\r"], {b"x": b"abc"}, NONE, "set x=abc"),
    ("delete", [b"set x=abc" + LEFT + LEFT + DEL + b"\r"], {b"x": b"ac"}, NONE, "set x=ac"),
    ("delete at the end", [b"set x=ab" + DEL + b"\r"], {b"x": b"ab"}, SOME, "set x=ab"),
    ("ctrl-u erases the line", [b"set y=wrong" + LEFT + CTRL_U + b"set x=right\r"],
     {b"x": b"right", b"y": None}, NONE, "set x=right"),
    ("ctrl-c drops the line", [b"set y=dropped" + CTRL_C + b"set x=kept\r"],
     {b"x": b"kept", b"y": None}, NONE, "set x=kept"),
    ("left and right", [b"set x=ac" + LEFT + b"b" + RIGHT + RIGHT + b"d\r"], {b"x": b"abcd"}, SOME,
     "set x=abcd"),
    ("left at the start", [b"et x=1" + LEFT * 7 + b"s\r"], {b"x": b"1"}, SOME, "set x=1"),
    ("home and end", [b"et x=1\x1b[Hs\x1b[F2\r"], {b"x": b"12"}, NONE, "set x=12"),
    ("home and end, other forms", [b"et x=1\x1b[1~s\x1b[4~2\x1bOH\x1bOF3\r"], {b"x": b"123"}, NONE,
     "set x=123"),
    ("application-mode arrows", [b"set x=ac\x1bODb\r\x1bOA" + BS + b"d\r"], {b"x": b"abd"}, NONE,
     "set x=abd"),
    ("history up and edit", [b"set x=first\r", UP + BS * 5 + b"second\r"], {b"x": b"second"}, NONE,
     "set x=second"),
    ("history up, up, down", [b"set x=one\rset x=two\r", UP + UP + DOWN + b"\r"], {b"x": b"two"}, NONE,
     "set x=two"),
    ("history past the oldest", [b"set x=one\r", UP + UP + b"\r"], {b"x": b"one"}, SOME, "set x=one"),
    ("history keeps the draft", [b"set y=one\r", b"set x=dr" + UP + DOWN + b"aft\r"],
     {b"x": b"draft", b"y": b"one"}, NONE, "set x=draft"),
    ("history below the draft", [b"set x=a" + DOWN + b"\r"], {b"x": b"a"}, SOME, "set x=a"),
    ("a shorter history line erases the longer", [b"set x=1\r", b"set x=22222222" + UP + b"\r"],
     {b"x": b"1"}, NONE, "set x=1"),
    ("line at its limit", [SET + b"a" * FILL + b"\r"], {b"x": b"a" * FILL}, NONE, None),
    ("one past the limit", [SET + b"a" * FILL + b"b\r"], {b"x": b"a" * FILL}, SOME, None),
    ("a character that does not fit", [SET + b"a" * (FILL - 1) + "é".encode() + b"\r"],
     {b"x": b"a" * (FILL - 1)}, SOME, None),
    ("utf-8 characters", ["set x=é€😀\r".encode()], {b"x": "é€😀".encode()}, NONE, "set x=é€😀"),
    ("backspace and arrows over utf-8", ["set x=€é".encode() + LEFT + BS + b"a" + RIGHT + b"b\r"],
     {b"x": "aéb".encode()}, NONE, "set x=aéb"),
    ("invalid utf-8", [b"set x=a\xffb\xc3(\xe0\x80c\xed\xa0\x80d\xf4\x90e\xc0\xafz\r"],
     {b"x": b"ab(cdez"}, SOME, "set x=ab(cdez"),
    ("an escape sequence cut by a pause", [b"set x=a\x1b[", 0.5, b"b\r"], {b"x": b"ab"}, SOME, "set x=ab"),
    ("an escape cut by a pause", [b"set x=a\x1b", 0.5, b"b\r"], {b"x": b"ab"}, SOME, "set x=ab"),
    ("an escape sequence cut by Enter", [b"set y=a\x1b[1\r"], {b"y": b"a"}, SOME, "set y=a"),
    ("a character cut by Enter", [b"set y=a\xe2\x82\r"], {b"y": b"a"}, SOME, "set y=a"),
    ("an unknown sequence is dropped whole", [b"set x=a\x1b[5~\x1b[1;5Cb\x1bxc\r"], {b"x": b"abc"}, SOME,
     "set x=abc"),
    ("an overlong sequence is dropped whole", [b"set x=a\x1b[" + b"1;" * 40 + b"Cb\r"], {b"x": b"ab"},
     SOME, "set x=ab"),
    ("other controls ring", [b"set x=a\x01\x00\x1c\x1fb\r"], {b"x": b"ab"}, SOME, "set x=ab"),
    ("a tab is a space", [b"set\tx=a\ty=b\r"], {b"x": b"a", b"y": b"b"}, NONE, "set x=a y=b"),
    ("ctrl-d on a line rings", [b"set x=a" + CTRL_D + b"b\r"], {b"x": b"ab"}, SOME, "set x=ab"),
    ("crlf is one enter", [b"set y=1\r\nset x=2\r\n"], {b"x": b"2", b"y": b"1"}, NONE, "set x=2"),
    ("continue leaves", [b"set x=1\rcontinue\r"], {b"x": b"1"}, NONE, "continue"),
    ("a pasted line of 100 KB", [SET + b"p" * 100000 + b"\r"], {b"x": b"p" * FILL}, SOME, None),
]


def run_case(name, keys, expected, bells, shown):
    with session(name, [BOOTSIM, "-c", "prompt 0", "-c", "set"]) as c:
        c.expect(PROMPT)
        c.type(keys)
        if b"continue\r" not in keys[-1]:
            c.type(CTRL_D)
        status = c.finish()
        if status != 0:
            fail(name, f"exit status {status}", c)
        got = variables(c.out)
        for var, value in expected.items():
            if got.get(var) != value:
                shown_value = got.get(var)
                if shown_value and len(shown_value) > 60:
                    shown_value = shown_value[:20] + b"...%d bytes" % len(shown_value)
                fail(name, f"{var!r} is {shown_value!r}", c)
        rung = c.out.count(b"\a")
        if not bells_ok(rung, bells):
            fail(name, f"{rung} bells, wanted {bells}", c)
        if shown is not None and "linuxload> " + shown not in screen(c.out):
            fail(name, f"the screen has no line {shown!r}: {screen(c.out)}", c)
        if name.startswith("a pasted") or "limit" in name:
            # Nothing past the limit was echoed: the line once, the listing once.
            fill = b"p" if name.startswith("a pasted") else b"a"
            if fill * (FILL + 1) in c.out:
                fail(name, "more of the line echoed than it holds", c)


def test_wait_and_key():
    name = "prompt 3 opened by an arrow key"
    with session(name, [BOOTSIM, "-c", "prompt 3", "-c", "set"]) as c:
        c.expect(b"press any key within 3 s for the console prompt")
        c.type(UP)
        c.expect(PROMPT)
        c.type(b"set x=1\r" + CTRL_D)
        if c.finish() != 0 or variables(c.out).get(b"x") != b"1":
            fail(name, "the line did not run", c)
        if "linuxload> set x=1" not in screen(c.out):
            fail(name, "the opening key's sequence reached the line", c)

    name = "prompt 1 without a key"
    with session(name, [BOOTSIM, "-c", "prompt 1", "-c", "set x=after", "-c", "set"]) as c:
        start = time.monotonic()
        status = c.finish()
        spent = time.monotonic() - start
        if status != 0 or b"x=after" not in c.out or PROMPT in c.out:
            fail(name, f"status {status}", c)
        if spent < 0.9:
            fail(name, f"returned after {spent:.2f} s", c)


def test_not_a_terminal():
    """No new output and no wait where standard input is no terminal."""
    name = "no terminal"
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "boot.cfg")
        with open(script, "w") as f:
            f.write("prompt 30\nset x=1\nprompt 0\nset\n")
        for stdin in (subprocess.DEVNULL, subprocess.PIPE):
            start = time.monotonic()
            r = subprocess.run([BOOTSIM, script], stdin=stdin, capture_output=True, timeout=60)
            spent = time.monotonic() - start
            if r.returncode != 0 or r.stdout != b"x=1\n" or r.stderr != b"":
                fail(name, f"status {r.returncode}, out {r.stdout!r}, err {r.stderr!r}")
            if spent > 20:
                fail(name, f"waited {spent:.1f} s")


def test_errors():
    name = "prompt's errors"
    r = subprocess.run([BOOTSIM, "-c", "prompt", "-c", "prompt x", "-c", "prompt 86401", "-c", "prompt -1",
                        "-c", "prompt 1 2", "-c", "continue", "-c", "prompt 86400x"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    want = "error: prompt SECONDS expected: a whole number from 0 to 86400"
    lines = r.stderr.decode().splitlines()
    for i in (1, 2, 3, 4, 5, 7):
        if f"-c {i}: {want}" not in lines:
            fail(name, f"no '-c {i}: {want}' in {lines}")
    if "-c 6: error: continue: no prompt is open" not in lines or r.returncode != 1:
        fail(name, f"status {r.returncode}: {lines}")

    name = "errors at the prompt are named console:N"
    with session(name, [BOOTSIM, "-c", "prompt 0", "-c", "set x=after", "-c", "set"], restored=None) as c:
        c.expect(PROMPT)
        c.type(b"prompt 0\r\rno-such-command\rcontinue 1\rcontinue\rset y=never\r")
        c.finish()
        out = screen(c.out)
        for line in ("console:1: error: the prompt is open already",
                     "console:3: error: can't find command 'no-such-command'",
                     "console:4: error: continue takes no arguments"):
            if line not in out:
                fail(name, f"no {line!r}", c)
        # The line after "continue" was typed but never ran: the script went on.
        if variables(c.out).get(b"x") != b"after" or b"y=never" in c.out.split(b"x=after")[-1]:
            fail(name, "the script did not go on after 'continue'", c)


def test_boot_from_the_prompt():
    name = "boot from the prompt"
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([MKIMAGE, os.path.join(work, "Image"), "65536"], check=True)
        with session(name, [BOOTSIM, "-c", "prompt 0", "-c", "set x=not-reached"], cwd=work) as c:
            c.expect(PROMPT)
            c.type(b"linux /missing\r" + UP + BS * 8 + b"Image 'root=/dev/vda2'\rboot\rset y=never\r")
            status = c.finish()
            out = screen(c.out)
            if "console:1: error: cannot open '/missing': No such file or directory" not in out and \
                    not any(line.startswith("console:1: error:") for line in out):
                fail(name, "the missing kernel was not refused", c)
            if "kernel command line: BOOT_IMAGE=Image root=/dev/vda2" not in out or status != 0:
                fail(name, f"status {status}: the kernel was not booted", c)
            if b"not-reached" in c.out.split(b"kernel command line")[-1] or b"y=never" in c.out:
                fail(name, "lines ran after the kernel took over", c)


def test_signals():
    """A signal at the prompt ends bootsim as it would, the terminal given back."""
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
        name = f"{signal.Signals(sig).name} at the prompt"
        with session(name, [BOOTSIM, "-c", "prompt 0"], restored="the terminal was left raw") as c:
            c.expect(PROMPT)
            c.type(b"half a li")
            c.expect(b"half a li")
            if termios.tcgetattr(c.slave)[3] & termios.ICANON:
                fail(name, "the terminal was not raw at the prompt")
            os.kill(c.proc.pid, sig)
            status = c.finish()
            if status != -sig:
                fail(name, f"status {status}", c)

    name = "SIGTSTP and SIGCONT at the prompt"
    with session(name, [BOOTSIM, "-c", "prompt 0", "-c", "set"], restored=None) as c:
        c.expect(PROMPT)
        os.kill(c.proc.pid, signal.SIGTSTP)
        time.sleep(0.3)
        if not c.terminal_restored():
            fail(name, "the terminal stayed raw while stopped")
        os.kill(c.proc.pid, signal.SIGCONT)
        time.sleep(0.3)
        if termios.tcgetattr(c.slave)[3] & termios.ICANON:
            fail(name, "the terminal was not raw again after SIGCONT")
        c.type(b"set x=1\r" + CTRL_D)
        if c.finish() != 0 or variables(c.out).get(b"x") != b"1" or not c.terminal_restored():
            fail(name, "the prompt did not go on", c)

    name = "the terminal hangs up"
    c = Console([BOOTSIM, "-c", "prompt 0", "-c", "set x=1"])
    try:
        c.expect(PROMPT)
        os.close(c.master)
        c.master = os.open("/dev/null", os.O_RDONLY)
        c.proc.wait(timeout=20)
    except (TimeoutError, subprocess.TimeoutExpired) as e:
        fail(name, f"bootsim did not end: {e}")
    finally:
        c.close()


def main():
    only = os.environ.get("PROMPT_CASE")
    for case in CASES:
        if not only or only in case[0]:
            run_case(*case)
    if not only:
        test_wait_and_key()
        test_not_a_terminal()
        test_errors()
        test_boot_from_the_prompt()
        test_signals()
    for f in failures:
        print("FAIL", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
