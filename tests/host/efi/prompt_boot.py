#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The console prompt on AAVMF under QEMU, its serial console on a
pseudo-terminal that the test reads and types into as a person would: wait
for the text, then type.

  rescue   a script whose kernel is missing; a key opens the prompt, and the
           boot is mended there with an edited line (Ctrl-C, Ctrl-U,
           Backspace, an arrow, the history), then initrd and boot: /init
           reports the typed command line
  no-key   the same script without --interactive: the terminal is left as
           it was and a key typed on it is not the machine's, so the script
           goes on after the wait and the host shuts the machine down as
           without a prompt
  reset    help at one prompt, Ctrl-D to leave it, reset at the next, booted
           as a user tries it by hand (qemu-boot --interactive)
  pause    an arrow's escape sequence cut by a pause: AAVMF's terminal joins
           its bytes again when they follow the ESC within its own 2 s, and
           hands on the ESC alone after those 2 s, when the prompt's 200 ms
           apply

usage: prompt_boot.py QEMU-BOOT BOOTAA64.EFI INIT SCENARIO
Exit status 77 (skipped) when QEMU, the kernel, the cross toolchain or the
test /init cannot be had."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from pty_console import Console, screen  # noqa: E402

QEMU_BOOT, EFI, INIT, SCENARIO = sys.argv[1:5]
PROMPT = b"linuxload> "
UP, LEFT = b"\x1b[A", b"\x1b[D"
BS, CTRL_C, CTRL_D, CTRL_U = b"\x7f", b"\x03", b"\x04", b"\x15"

SCRIPT = """linux /Missing.Image console=ttyAMA0
initrd newc:/init:/init
boot
prompt 5
linux /Missing.Again
"""
TYPED_TAIL = ' console=ttyAMA0 "typed at the prompt" rescue=1'
CMDLINE = 'init: cmdline: BOOT_IMAGE=/Image console=ttyAMA0 "typed at the prompt" rescue=1'


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


def boot(work, script, *options):
    cfg = os.path.join(work, "linuxload.cfg")
    with open(cfg, "w") as f:
        f.write(script)
    return Console([QEMU_BOOT, "--efi", EFI, "--config", cfg, "--log", os.path.join(work, "console.log"),
                    *options, "/init=" + INIT], env=dict(os.environ, TMPDIR=work))


def line(c, keys, wait=PROMPT):
    """Types keys at the prompt and waits for what they lead to."""
    c.type(keys)
    c.expect(wait, timeout=60)


def rescue(c):
    c.expect(b"linuxload.cfg:1: error: file '/Missing.Image' not found", timeout=100)
    c.expect(b"press any key within 5 s for the console prompt")
    c.type(b" ")
    c.expect(PROMPT)
    line(c, BS + b"\r")                           # nothing to erase: a bell
    line(c, b"lx" + CTRL_U + b"ls /\r")
    line(c, b"garbage" + CTRL_C)
    line(c, b"linux /Missing.Image" + TYPED_TAIL.encode() + b"\r")
    # The line again from the history, mended in place: the cursor moved back
    # over the arguments, "Missing." erased before it.
    line(c, UP + LEFT * (len("Image") + len(TYPED_TAIL)) + BS * len("Missing.") + b"\r")
    line(c, b"initrd newc:/init:/init\r")
    c.type(b"boot\r")
    c.expect(b"init: power off", timeout=100)
    return c.finish(timeout=60)


def check_rescue(out, status):
    problems = []
    shown = screen(out)
    want = [
        "linuxload> ls /",
        "linuxload> linux /Image" + TYPED_TAIL,
        "console:3: error: file '/Missing.Image' not found",
        CMDLINE,
        "init: power off",
    ]
    for text in want:
        if text not in shown:
            problems.append(f"no line {text!r}")
    for text in ("Image", "init", "EFI/", "linuxload.cfg"):
        if not any(l.endswith("  " + text) for l in shown):
            problems.append(f"ls / did not list {text}")
    if any(l.startswith("console:") and "garbage" in l for l in shown):
        problems.append("the line dropped with Ctrl-C ran")
    if any(l.startswith(("console:4:", "console:5:", "console:6:")) for l in shown):
        problems.append("the mended linux line, initrd or boot failed")
    if b"\a" not in out:
        problems.append("no bell reached the serial console")
    if b"linuxload: shutting down" in out:
        problems.append("the host shut down after the kernel took over")
    if status != 0:
        problems.append(f"qemu-boot exited {status}")
    return problems


def no_key(c):
    c.expect(b"press any key within 5 s for the console prompt", timeout=100)
    asked = time.monotonic()
    # Without --interactive the terminal stays as it was (Ctrl-C stops
    # qemu-boot), and what is typed on it is not the machine's.
    c.terminal_kept = c.terminal_restored()
    c.type(b" ")
    c.expect(b"linuxload.cfg:5: error: file '/Missing.Again' not found", timeout=60)
    waited = time.monotonic() - asked
    status = c.finish(timeout=60)
    return status, waited


def check_no_key(out, status, waited, terminal_kept):
    problems = []
    if not terminal_kept:
        problems.append("without --interactive the terminal was changed while the machine ran")
    if PROMPT in out:
        problems.append("the prompt opened without a key")
    if waited < 4.0:
        problems.append(f"went on after {waited:.1f} s of a 5 s wait")
    if b"linuxload: shutting down" not in out:
        problems.append("no shutdown at the end of the script")
    if b"init: cmdline" in out:
        problems.append("a kernel ran")
    # qemu-boot's status for a script that ended without a kernel taking over.
    if status != 4:
        problems.append(f"qemu-boot exited {status}, not 4")
    return problems


def reset(c):
    c.expect(PROMPT, timeout=100)
    line(c, b"help\r")
    line(c, CTRL_D)
    c.type(b"reset\r")
    c.expect(b"linuxload: resetting", timeout=60)
    return c.finish(timeout=60)


def check_reset(out, status):
    problems = []
    shown = screen(out)
    for text in ("ls  List a directory of the boot volume: ls [DIR], the root by default.",
                 "poweroff  Power the machine off.", "reset  Reset the machine.",
                 "continue  Leave the console prompt: the script goes on."):
        if text not in shown:
            problems.append(f"help did not list {text!r}")
    if out.count(b"linuxload: console prompt") != 2:
        problems.append("Ctrl-D did not lead to the script's second prompt")
    if b"linuxload: shutting down" in out:
        problems.append("the script ended instead of the machine being reset")
    if status != 0:
        problems.append(f"qemu-boot exited {status}")
    return problems


# Typed, a pause, typed again, then Enter: the line that runs (and fails)
# shows whether the pause cut the sequence.
PAUSES = [
    (b"ef\x1b", 0, b"[DZ", "eZf"),           # no pause: Left
    (b"ab\x1b", 0.6, b"[DX", "aXb"),         # 0.6 s: joined by the firmware's terminal
    (b"gh\x1b", 1.5, b"[DW", "gWh"),         # 1.5 s: still within its 2 s
    (b"cd\x1b", 3.0, b"[DY", "cd[DY"),       # 3 s: the ESC alone, cut by the prompt's 200 ms
    # A sequence the terminal does not know it hands on at once as ESC and
    # characters: the prompt joins them, or a pause of 200 ms cuts them.
    (b"ij" + LEFT + b"\x1b[3", 0.05, b"~", "i"),
    (b"kl" + LEFT + b"\x1b[3", 0.8, b"~", "k~l"),
]


def pause(c):
    c.expect(PROMPT, timeout=100)
    for before, seconds, after, _ in PAUSES:
        c.type(before)
        time.sleep(seconds)
        line(c, after + b"\r")
    c.type(b"poweroff\r")
    c.expect(b"linuxload: powering off", timeout=60)
    return c.finish(timeout=60)


def check_pause(out, status):
    problems = []
    shown = screen(out)
    for number, (_, seconds, _, typed) in enumerate(PAUSES, 1):
        want = f"console:{number}: error: can't find command '{typed}'"
        if want not in shown:
            got = [l for l in shown if l.startswith(f"console:{number}:")]
            problems.append(f"after a pause of {seconds} s: not {want!r} but {got}")
    if status != 0:
        problems.append(f"qemu-boot exited {status}")
    return problems


def main():
    if not EFI:
        skip("no BOOTAA64.EFI, the aarch64 cross toolchain is not installed")
    if not INIT:
        skip("no test /init, aarch64-linux-gnu-g++ is not installed")
    prepared = subprocess.run([QEMU_BOOT, "--prepare"], capture_output=True, text=True)
    if prepared.returncode == 69:
        skip(prepared.stderr.strip())
    if prepared.returncode != 0:
        print(f"FAIL: qemu-boot --prepare exited {prepared.returncode}: {prepared.stderr}")
        return 1
    with tempfile.TemporaryDirectory() as work:
        start = time.monotonic()
        c = None
        try:
            if SCENARIO == "rescue":
                c = boot(work, SCRIPT, "--interactive", "--timeout", "120")
                status = rescue(c)
                problems = check_rescue(c.out, status)
            elif SCENARIO == "no-key":
                c = boot(work, SCRIPT, "--timeout", "120", "--retries", "0")
                status, waited = no_key(c)
                problems = check_no_key(c.out, status, waited, c.terminal_kept)
            elif SCENARIO == "reset":
                # As a user tries the prompt by hand: qemu-boot --interactive,
                # which needs a terminal.
                refused = subprocess.run([QEMU_BOOT, "--interactive", "--efi", EFI, "--config", "/dev/null"],
                                         stdin=subprocess.DEVNULL, capture_output=True, text=True)
                c = boot(work, "prompt 0\nprompt 0\n", "--interactive")
                status = reset(c)
                problems = check_reset(c.out, status)
                if refused.returncode != 2 or "needs a terminal" not in refused.stderr:
                    problems.append(f"--interactive without a terminal: {refused.returncode} {refused.stderr}")
            elif SCENARIO == "pause":
                c = boot(work, "prompt 0\n", "--interactive", "--timeout", "120")
                status = pause(c)
                problems = check_pause(c.out, status)
            else:
                print(f"FAIL: no scenario {SCENARIO}")
                return 1
        except TimeoutError as e:
            problems = [str(e)]
        finally:
            if c:
                c.close()
        print(f"{SCENARIO}: {time.monotonic() - start:.1f} s")
        if os.environ.get("PROMPT_BOOT_SHOW") and c:
            print("\n".join(screen(c.out)))
        if problems:
            print("--- console:")
            print("\n".join(screen(c.out)) if c else "")
            for p in problems:
                print("FAIL:", p)
            return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
