# SPDX-License-Identifier: MIT
"""One boot attempt: QEMU on AAVMF, its console copied to standard output
and the log while it is watched, and swtpm beside it."""
import errno
import os
import select
import subprocess
import time

from . import children
from .console import Watch
from .needs import QEMU
from .report import fail, say

# After a panic the kernel says its last lines, then waits or resets.
PANIC_GRACE = 10.0


def qarg(path):
    """A path in a QEMU option list, its commas doubled."""
    return path.replace(",", ",,")


def copy_sparse_zeros(src, dst):
    """SRC to DST with its runs of zeros left as holes."""
    with open(src, "rb") as f, open(dst, "wb") as g:
        size = 0
        while True:
            chunk = f.read(65536)
            if not chunk:
                break
            size += len(chunk)
            if chunk.count(0) == len(chunk):
                g.seek(len(chunk), os.SEEK_CUR)
            else:
                g.write(chunk)
        g.truncate(size)


class Tpm:
    """One software TPM per attempt, powered on with the machine. Its own
    time limit bounds it even if qemu-boot is killed outright."""

    def __init__(self, run, timeout, env):
        self.run = run
        self.timeout = timeout
        self.env = env
        os.mkdir(run.file("tpm"), 0o700)
        # swtpm's option lists cannot hold a comma: then its paths are
        # relative to the run's directory, where it runs.
        self.dir = run.file("tpm") if "," not in run.file("tpm") else "tpm"
        self.proc = None
        with open(run.file("tpm.log"), "wb") as log:
            r = children.run(["swtpm_setup", "--tpm2", "--tpmstate", self.dir, "--createek"],
                             cwd=run.path, stdout=log, stderr=subprocess.STDOUT, env=env)
        if r.returncode != 0:
            fail("swtpm_setup failed: %s" % self._log_tail())

    def _log_tail(self):
        try:
            with open(self.run.file("tpm.log"), "rb") as f:
                lines = f.read().decode("utf-8", "replace").splitlines()[-3:]
        except OSError:
            lines = []
        return " ".join(lines)

    def args(self):
        return ["-chardev", "socket,id=chrtpm,path=" + qarg(self.run.file("tpm/sock")),
                "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                "-device", "tpm-tis-device,tpmdev=tpm0"]

    def start(self):
        sock = self.run.file("tpm/sock")
        try:
            os.unlink(sock)
        except FileNotFoundError:
            pass
        log = open(self.run.file("tpm.log"), "ab")
        self.proc = children.start(
            ["timeout", "-k", "5", str(self.timeout + 30), "swtpm", "socket", "--tpm2", "--terminate",
             "--tpmstate", "dir=" + self.dir, "--ctrl", "type=unixio,path=%s/sock" % self.dir],
            cwd=self.run.path, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            env=self.env, pass_fds=(self.run.lock_fd,))
        log.close()
        for _ in range(50):
            if os.path.exists(sock):
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        fail("swtpm did not start: %s" % self._log_tail())

    def stop(self):
        if self.proc is not None:
            children.stop(self.proc)
            self.proc = None


class Outputs:
    """Where the console goes: standard output and the log. One that fails
    is said once and written no more; a pipe whose reader left is dropped
    without a word."""

    def __init__(self, log_fd, log_name):
        self.targets = [(1, "standard output")]
        if log_fd is not None:
            self.targets.append((log_fd, "the log " + log_name))
        self.failed = False

    def write(self, data):
        keep = []
        for fd, name in self.targets:
            view = memoryview(data)
            try:
                while view:
                    n = os.write(fd, view)
                    view = view[n:]
                keep.append((fd, name))
            except OSError as err:
                if err.errno != errno.EPIPE:
                    say("cannot write %s: %s" % (name, err.strerror))
                    self.failed = True
        self.targets = keep


def boot_once(run, opts, code_fd, vars_fd, drive, tpm, stdin_fd, outputs, env, pass_fds):
    """Boots once; the QEMU status (as timeout gives it) and the watch."""
    for name in ("qemu.pid", "vars.fd"):
        try:
            os.unlink(run.file(name))
        except FileNotFoundError:
            pass
    try:
        copy_sparse_zeros(vars_fd, run.file("vars.fd"))
    except OSError as err:
        fail("cannot copy the firmware's variables: %s" % err.strerror)
    if tpm:
        tpm.start()
    # -no-reboot turns the firmware's and the kernel's resets into an exit,
    # so every way the machine stops ends QEMU.
    cmd = ["timeout", "--foreground", "-k", "5", str(opts.timeout), QEMU,
           "-machine", "virt,acpi=" + opts.acpi, "-cpu", "cortex-a57", "-smp", "1",
           "-m", opts.memory, "-nographic", "-no-reboot", "-nic", "none",
           "-boot", "menu=on,splash-time=0",
           "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + qarg(code_fd),
           "-drive", "if=pflash,format=raw,unit=1,file=" + qarg(run.file("vars.fd")),
           "-drive", "if=virtio,format=raw," + drive]
    cmd += tpm.args() if tpm else []
    cmd += ["-pidfile", run.file("qemu.pid")]
    watch = Watch()
    with open(run.file("qemu.err"), "wb") as err:
        qemu = children.start(cmd, stdin=stdin_fd, stdout=subprocess.PIPE, stderr=err,
                              env=env, pass_fds=tuple(pass_fds) + (run.lock_fd,))
    try:
        pipe = qemu.stdout.fileno()
        panic_deadline = None
        stopping = False
        while True:
            wait = None
            if panic_deadline is not None:
                wait = max(0.0, panic_deadline - time.monotonic())
            ready, _, _ = select.select([pipe], [], [], wait)
            if not ready:
                if not stopping:
                    children.kill_pid_file(run.file("qemu.pid"))
                    stopping = True
                panic_deadline = None
                continue
            data = os.read(pipe, 65536)
            if not data:
                break
            outputs.write(data)
            if watch.feed(data) and not stopping:
                children.kill_pid_file(run.file("qemu.pid"))
                stopping = True
            if watch.panicked and panic_deadline is None and not stopping:
                panic_deadline = time.monotonic() + PANIC_GRACE
        status = children.wait(qemu)
    finally:
        if qemu.returncode is None:
            children.kill_pid_file(run.file("qemu.pid"))
            children.stop(qemu)
        qemu.stdout.close()
        try:
            os.unlink(run.file("qemu.pid"))
        except FileNotFoundError:
            pass
        if tpm:
            tpm.stop()
    _qemu_messages(run.file("qemu.err"))
    return status, watch


def _qemu_messages(path):
    """QEMU's own messages; the signal it was stopped with is ours."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "surrogateescape")
    except OSError:
        return
    for line in text.splitlines():
        if "terminating on signal" not in line:
            say(line)
