# SPDX-License-Identifier: MIT
"""The order of a run: the command line, the volume's plan, what the boot
needs, the volume laid out, then the boot attempts."""
import os
import shutil
import signal
import subprocess

from . import children, fat32, kernel, layout, machine, needs, options, report
from .report import (EX_EXCEPTION, EX_FAILURE, EX_NO_KERNEL, EX_OUTPUT, EX_PANIC, EX_TIME,
                     EX_UNAVAILABLE, Exit, bad_usage, fail, say, step_error, stderr_text,
                     unavailable)
from .rundir import RunDir
from .volume import MARKER, Volume, strip_slashes


class Installation:
    """The installation or source checkout this program belongs to: a
    checkout when CMakeLists.txt and host/efi/main.cpp lie one level above
    the program's real path. Only a checkout installs what it misses."""

    def __init__(self, program):
        self.here = os.path.dirname(os.path.realpath(program))
        top = os.path.dirname(self.here)
        self.checkout = (top if os.path.isfile(os.path.join(top, "CMakeLists.txt"))
                         and os.path.isfile(os.path.join(top, "host/efi/main.cpp")) else "")

    def efi_default(self):
        if not self.checkout:
            return os.path.join(os.path.dirname(self.here), "share/linuxload/BOOTAA64.EFI")
        # The documented build first, then the newest of the others.
        plain = os.path.join(self.checkout, "build/plain/host/efi/BOOTAA64.EFI")
        if os.path.isfile(plain):
            return plain
        build = os.path.join(self.checkout, "build")
        found = []
        try:
            for d in os.listdir(build):
                f = os.path.join(build, d, "host/efi/BOOTAA64.EFI")
                if os.path.isfile(f):
                    found.append((os.stat(f).st_mtime, f))
        except OSError:
            pass
        return max(found)[1] if found else plain

    def efi_default_text(self):
        if self.checkout:
            return "the one built in %s/build" % self.checkout
        return "share/linuxload/BOOTAA64.EFI of this installation"

    def efi_missing(self, path):
        if self.checkout:
            unavailable("no boot application %s: build it (cmake --build build/plain in %s)"
                        % (path, self.checkout))
        unavailable("no boot application %s: install the package linuxload-efi, which holds it"
                    % path)

    def signer(self):
        """The signing tool of the same installation: tools/sign in the
        sources, linuxload-sign once installed."""
        if self.checkout:
            return os.path.join(self.checkout, "tools/sign")
        beside = os.path.join(self.here, "linuxload-sign")
        if os.access(beside, os.X_OK):
            return beside
        return shutil.which("linuxload-sign") or ""

    def signer_text(self):
        return "tools/sign" if self.checkout else "linuxload-sign"


def usage(inst):
    from .usage import text
    return text(inst, MARKER)


def _under(path, top):
    return path == top or path.startswith(top.rstrip("/") + "/")


class Run:
    def __init__(self, opts, inst):
        self.opts = opts
        self.inst = inst
        self.run = None
        self.volume = None
        self.log_fd = None
        self.cache = kernel.Cache(opts.cache, may_install=bool(inst.checkout))
        self.env = dict(os.environ)

    def plan(self):
        o = self.opts
        plan = layout.Plan()
        plan.path_claim(MARKER, "f", "qemu-boot's list of what it wrote")
        plan.file(o.efi, "/EFI/BOOT/BOOTAA64.EFI", "the boot application")
        plan.file(o.config, "/linuxload.cfg", "the configuration")
        if o.kernel_path:
            o.kernel_path = layout.volume_path(o.kernel_path, o.kernel_path)
            plan.path_claim(o.kernel_path, "f", "the stock kernel, --kernel")
        for f in o.files:
            if not os.path.lexists(f) and f.startswith("/") and "=" in f:
                dst, _, src = f.partition("=")
                plan.file(src, layout.volume_path(dst, dst), f)
            elif os.path.isdir(f):
                plan.directory(f)
            elif os.path.isfile(f):
                plan.file(f, layout.volume_path(os.path.basename(f), f), f)
            else:
                fail("%s is no regular file or directory" % f)
        plan.utf8_check()
        return plan

    def sources(self, plan):
        return [e.src for e in plan.entries()]

    def log_check(self, plan):
        """A log in the volume would be a file not of qemu-boot's there; one
        that goes onto the volume would overwrite what it holds, one in the
        kernel cache the kernel every later run boots."""
        o = self.opts
        log_real = os.path.realpath(o.log)
        if o.volume and _under(log_real, os.path.realpath(o.volume)):
            bad_usage("the log %s lies in the volume %s" % (o.log, o.volume))
        if _under(log_real, os.path.realpath(o.cache)):
            bad_usage("the log %s lies in the kernel cache %s" % (o.log, o.cache))
        for e in plan.files:
            if os.path.exists(o.log) and os.path.samefile(o.log, e.src):
                bad_usage("the log %s is %s, which goes onto the volume" % (o.log, e.src))
        for d in plan.dirs:
            if _under(log_real, os.path.realpath(d)):
                bad_usage("the log %s lies in %s, which goes onto the volume" % (o.log, d))
        # Held open to the end, so that a pipe's reader sees one stream.
        try:
            self.log_fd = os.open(o.log, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o666)
        except OSError as err:
            fail("cannot write the log %s: %s" % (o.log, err.strerror), EX_OUTPUT)

    def hold_sources(self, plan):
        """A source that lies in the volume directory is read aside before
        the directory is emptied."""
        vol_real = os.path.realpath(self.opts.volume)
        for d in plan.dirs:
            if vol_real != os.path.realpath(d) and _under(vol_real, os.path.realpath(d)):
                fail("the volume %s lies in %s, which goes onto it" % (self.opts.volume, d))
        held = self.run.file("held")
        for i, e in enumerate(plan.entries()):
            if _under(os.path.realpath(e.src), vol_real):
                os.makedirs(held, 0o700, exist_ok=True)
                copy = os.path.join(held, str(i))
                try:
                    shutil.copyfile(e.src, copy)
                except OSError as err:
                    fail("cannot read %s: %s" % (e.src, err.strerror))
                e.src = copy

    def sign(self, plan, kernel_entry):
        """BOOTAA64.EFI and the kernel signed in the run's directory, before
        they go onto the volume."""
        signer = self.inst.signer()
        if not signer or not os.access(signer, os.X_OK):
            unavailable("no linuxload-sign beside %s/qemu-boot or on PATH: it is installed with qemu-boot"
                        % self.inst.here)
        signing = self.run.file("signed")
        os.mkdir(signing, 0o700)
        pass_file = self.run.file("snakeoil.pass")
        with open(pass_file, "w") as f:
            f.write("snakeoil\n")
        todo = [plan.files[0]]
        if kernel_entry and self.opts.sign_kernel:
            todo.append(kernel_entry)
        for e in todo:
            copy = signing + e.dst
            os.makedirs(os.path.dirname(copy), 0o700, exist_ok=True)
            shutil.copyfile(e.src, copy)
            r = children.run([signer, "--key", needs.SNAKEOIL + ".key", "--cert", needs.SNAKEOIL + ".pem",
                              "--passphrase-file", pass_file, copy],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if r.returncode != 0:
                fail("cannot sign %s for Secure Boot: %s" % (e.dst, step_error(stderr_text(r.stderr))))
            e.src = copy

    def fill(self, vol, plan, kernel_path):
        vol.mkdirs([p for p, kind in plan.kinds() if kind == "d"])
        for e in plan.entries():
            check = None
            if e.dst == self.opts.kernel_path and e.src == kernel_path:
                check = lambda f: kernel.is_image(f) or fail(
                    "the cached kernel %s is no arm64 Image" % kernel_path, EX_UNAVAILABLE)
            try:
                vol.copy_in(e.src, e.dst, check)
            except OSError as err:
                fail("cannot copy %s to the volume: %s" % (e.src, err.strerror))
            vol.marker_write()

    def main(self):
        o = self.opts
        if o.prepare:
            if o.config or o.files:
                bad_usage("--prepare takes no configuration or files")
            self.cache.lock()
            needs.tools(bool(self.inst.checkout))
            needs.extras(False, o.secure_boot, o.tpm, bool(self.inst.checkout))
            report.out(self.cache.ensure(children.run) + "\n")
            return 0
        if not o.config:
            bad_usage("no configuration (--config FILE)")
        if not (os.path.isfile(o.config) and os.access(o.config, os.R_OK)):
            fail("cannot read the configuration %s" % o.config)
        if not o.efi:
            o.efi = self.inst.efi_default()
            if not os.path.exists(o.efi):
                self.inst.efi_missing(o.efi)
        if not (os.path.isfile(o.efi) and os.access(o.efi, os.R_OK)):
            fail("cannot read the boot application %s (--efi FILE)" % o.efi)

        self.run = RunDir()
        self.run.create()
        plan = self.plan()
        sources = self.sources(plan)
        if o.volume:
            o.volume = strip_slashes(o.volume)
            self.volume = Volume(o.volume, o.foreign_volume)
            self.volume.check_path(sources)
        if o.log:
            self.log_check(plan)
        # A terminal is the machine's only with --interactive: QEMU takes it
        # raw, and Ctrl-C would no longer stop qemu-boot.
        stdin_fd = subprocess.DEVNULL if (not o.interactive and os.isatty(0)) else 0
        try:
            os.fstat(0)
        except OSError:
            stdin_fd = subprocess.DEVNULL

        may_install = bool(self.inst.checkout)
        self.cache.lock()
        needs.tools(may_install)
        kernel_path = None
        kernel_entry = None
        if o.kernel_path:
            kernel_path = self.cache.ensure(children.run)
            plan.size_add(os.stat(kernel_path).st_size, kernel_path)
            kernel_entry = layout.Entry(kernel_path, o.kernel_path)
            plan.files.append(kernel_entry)
        fat32_needed = plan.total_bytes > (384 << 20) or plan.root_entries > 480
        needs.extras(fat32_needed, o.secure_boot, o.tpm, may_install)
        self.cache.unlock()
        if o.secure_boot:
            self.sign(plan, kernel_entry)

        # QEMU's scratch files go into the run's directory.
        tmp = self.run.file("tmp")
        os.mkdir(tmp, 0o700)
        self.env["TMPDIR"] = tmp

        private = None
        if not o.volume or o.foreign_volume:
            private = Volume(self.run.file("volume"))
            private.hold_private(self.run.file("volume"))
            self.fill(private, plan, kernel_path)
        if o.volume:
            self.hold_sources(plan)
            self.volume.hold()
            self.volume.recheck(sources)
            self.volume.clear()
            self.fill(self.volume, plan, kernel_path)

        pass_fds = []
        if fat32_needed or o.foreign_volume and o.volume:
            image = self.run.file("volume.img")
            fat32.make((private or self.volume).fd, image, plan.total_bytes, len(plan.names), self.env)
            drive = "file=" + machine.qarg(image)
        else:
            # QEMU's FAT view of the directory held open here, by its
            # options: a "fat:rw:DIR" name would read ":rw:" in DIR as options.
            vol = private or self.volume
            fd = os.dup(vol.fd)
            os.set_inheritable(fd, True)
            pass_fds.append(fd)
            drive = "file.driver=vvfat,file.rw=on,file.dir=" + machine.qarg("/proc/self/fd/%d" % fd)

        if o.secure_boot:
            code_fd, vars_fd = needs.AAVMF + "/AAVMF_CODE.snakeoil.fd", needs.AAVMF + "/AAVMF_VARS.snakeoil.fd"
        else:
            code_fd, vars_fd = needs.AAVMF + "/AAVMF_CODE.fd", needs.AAVMF + "/AAVMF_VARS.fd"
        tpm = machine.Tpm(self.run, o.timeout, self.env) if o.tpm else None
        outputs = machine.Outputs(self.log_fd, o.log)
        attempt = 0
        while True:
            status, watch = machine.boot_once(self.run, o, code_fd, vars_fd, drive, tpm, stdin_fd,
                                              outputs, self.env, pass_fds)
            if watch.exception:
                say("the firmware took an exception: " + watch.exception)
                status = EX_EXCEPTION
            elif watch.panicked:
                say("the kernel panicked")
                status = EX_PANIC
            elif watch.shell and not watch.started:
                say("the firmware could not load the boot application%s, and started its shell"
                    % (": " + watch.load_failed if watch.load_failed else ""))
                status = EX_FAILURE
            elif watch.shell:
                say("the boot application gave control back to the firmware, which started its shell")
                status = EX_FAILURE
            elif status in (124, 137):
                # About one boot in fifty stalls under emulation before the
                # firmware starts the application; a machine that hangs after
                # is no stall.
                if not watch.started and attempt < o.retries:
                    attempt += 1
                    say("the machine did not stop within %d s, before the firmware started the"
                        " boot application; booting again" % o.timeout)
                    continue
                say("the machine did not stop within %d s" % o.timeout)
                status = EX_TIME
            elif status != 0:
                say("QEMU failed (exit status %d)" % status)
                status = EX_FAILURE
            elif watch.shut_down:
                say("the script ended without a kernel taking over")
                status = EX_NO_KERNEL
            if outputs.failed:
                say("the console could not be written in full")
                status = EX_OUTPUT
            return status

    def cleanup(self):
        children.stop_all()
        if self.volume:
            self.volume.close()
        if self.run:
            self.run.remove()


def main(argv):
    inst = Installation(argv[0])
    children.catch_signals()
    r = None
    status = 0
    try:
        opts = options.parse(argv[1:], lambda: usage(inst))
        r = Run(opts, inst)
        status = r.main()
    except Exit as e:
        status = e.status
    except children.Stopped as s:
        say("stopped by " + s.name)
        status = 128 + s.number
    except OSError as err:
        say("%s%s" % (err.filename + ": " if err.filename else "", err.strerror or err))
        status = EX_FAILURE
    finally:
        for s in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
            if signal.getsignal(s) not in (signal.SIG_IGN, signal.SIG_DFL):
                signal.signal(s, signal.SIG_IGN)
        if r:
            r.cleanup()
    return status
