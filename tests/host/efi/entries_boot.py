#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Boot entries on AAVMF under QEMU, from a disk that persists across boots.

The ESP is the FAT partition of a GPT disk image, laid out by systemd's own
kernel-install (the bls layout, a fixed machine id, everything in scratch)
for the stock Debian arm64 kernel and an initrd holding the test /init and
efivarfs.ko. BOOTAA64.EFI boots it without a /linuxload.cfg; the firmware's
variables live in a copy of AAVMF_VARS.fd that the boots share. /init reports
the loader's variables through efivarfs, and the test compares them, the
kernel command line and the entries on the disk with what they must be.

usage: entries_boot.py QEMU_BOOT EFI_APP INIT SCENARIO

  kernel-install  two kernel versions; the newest boots, reports the
                  variables and sets the older as the one-shot entry, which
                  boots once, and then the newest again
  ab              slot B written with three tries reboots without blessing:
                  three boots of B, then A, B reported bad; B blessed boots
  default         the newest sets the older as the default entry, which
                  boots on the next two starts
  mbr-script      a /linuxload.cfg beside the entries, on an MBR disk: the
                  script boots, and no LoaderDevicePartUUID is set
  power-cuts      QEMU killed at random moments of boots that rename an
                  entry (ENTRIES_CUTS times, default 24); after each,
                  fsck.fat -n and the entries checked

Exit status 0 passed, 1 failed, 77 skipped (QEMU, the kernel, root or a tool
cannot be had).
"""
import fcntl
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

LOADER_GUID = "4a67b082-0a4c-41cf-b6c7-440b29bb8c4f"
ESP_TYPE = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"
MACHINE_ID = "0123456789abcdef0123456789abcdef"
AAVMF = "/usr/share/AAVMF"
SECTOR = 512
PART_START = 2048			# sectors: the partition at 1 MiB
PART_SECTORS = 320 * 2048		# 320 MiB: four copies of the kernel
BOOT_LIMIT_S = 150
FEATURES = (1 << 2) | (1 << 3) | (1 << 4)

failures = []


def say(text):
    print(text, flush=True)


def check(ok, what, detail=""):
    if ok:
        say("ok: " + what)
    else:
        failures.append(what)
        say("FAIL: " + what + (("\n" + detail) if detail else ""))
    return ok


def skip(why):
    say("skipped: " + why)
    sys.exit(77)


def run(args, **kw):
    """Runs a program, its output captured; fails the test when it fails."""
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s exited %d: %s%s" % (args[0], r.returncode, r.stdout, r.stderr))
    return r.stdout


def tool(name):
    for d in ("", "/usr/sbin/", "/sbin/"):
        path = shutil.which(d + name) if d else shutil.which(name)
        if path:
            return path
    return None


# ---------------------------------------------------------------- the parts

def prepare(qemu_boot):
    """The stock kernel's path, after qemu-boot made sure of QEMU and AAVMF."""
    r = subprocess.run([qemu_boot, "--prepare"], capture_output=True, text=True)
    if r.returncode == 69:
        skip("QEMU or the stock kernel cannot be had: " + r.stderr.strip())
    if r.returncode != 0:
        raise RuntimeError("qemu-boot --prepare exited %d: %s" % (r.returncode, r.stderr))
    return r.stdout.strip().splitlines()[-1]


def efivarfs_module(kernel):
    """efivarfs.ko of the stock kernel's package, kept beside the kernel.

    The stock kernel has efivarfs as a module; its package comes from
    Debian's archive through apt-get, as qemu-boot fetches the kernel."""
    cache = os.path.dirname(kernel)
    pkg = os.path.basename(kernel)[:-len(".Image")]
    module = os.path.join(cache, pkg + ".efivarfs.ko")
    if os.path.exists(module):
        return module
    with open(os.path.join(cache, ".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(module):
            return module
        with tempfile.TemporaryDirectory(dir=cache) as tmp:
            os.chmod(tmp, 0o755)	# apt-get download writes as _apt when it can
            r = subprocess.run(["apt-get", "download", "-q", pkg + ":arm64"], cwd=tmp,
                               capture_output=True, text=True)
            debs = [f for f in os.listdir(tmp) if f.endswith(".deb")]
            if r.returncode != 0 or not debs:
                skip("cannot fetch %s for efivarfs.ko: %s" % (pkg, r.stderr.strip()))
            tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", os.path.join(tmp, debs[0])],
                                   stdout=subprocess.PIPE)
            run(["tar", "-x", "-C", tmp, "--wildcards", "./lib/modules/*/kernel/fs/efivarfs/efivarfs.ko"],
                stdin=tar.stdout)
            tar.wait()
            found = [os.path.join(d, f) for d, _, fs in os.walk(tmp) for f in fs if f == "efivarfs.ko"]
            if not found:
                raise RuntimeError("no efivarfs.ko in " + debs[0])
            shutil.move(found[0], module + ".part")
            os.rename(module + ".part", module)
    return module


def newc(members):
    """A cpio newc archive of (name, mode, bytes), as the kernel unpacks it."""
    out = bytearray()
    for ino, (name, mode, data) in enumerate(members + [("TRAILER!!!", 0, b"")], 1):
        encoded = name.encode() + b"\0"
        out += b"070701" + b"".join(b"%08X" % v for v in (
            ino if mode else 0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0))
        out += encoded
        out += b"\0" * (-len(out) % 4)
        out += data
        out += b"\0" * (-len(out) % 4)
    return bytes(out)


def kernel_install(work, esp, version, kernel, initrd, options, tries=None):
    """systemd's kernel-install, as a distribution runs it on a kernel
    update, with its configuration in scratch. Its entry names the files
    from the root of the ESP's mount: the ESP is a tmpfs mounted in a mount
    namespace of its own, copied out before the namespace ends."""
    conf = os.path.join(work, "kernel-conf")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "install.conf"), "w") as f:
        f.write("layout=bls\n")
    with open(os.path.join(conf, "cmdline"), "w") as f:
        f.write(options + "\n")
    tries_file = os.path.join(conf, "tries")
    if tries is None:
        if os.path.exists(tries_file):
            os.unlink(tries_file)
    else:
        with open(tries_file, "w") as f:
            f.write("%d\n" % tries)
    mnt = os.path.join(work, "esp-mount")
    tmp = os.path.join(work, "tmp")
    os.makedirs(mnt, exist_ok=True)
    os.makedirs(tmp, exist_ok=True)
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "TMPDIR": tmp, "KERNEL_INSTALL_CONF_ROOT": conf,
           "MACHINE_ID": MACHINE_ID, "BOOT_ROOT": mnt,
           "KERNEL_INSTALL_PLUGINS": "/usr/lib/kernel/install.d/90-loaderentry.install"}
    script = ('mount -t tmpfs -o size=1g esp "$1" && mnt=$1 esp=$2 && shift 2 && '
              'cp -a "$esp/." "$mnt/" && kernel-install add "$@" && cp -a "$mnt/." "$esp/"')
    run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", mnt, esp,
         version, kernel, initrd], env=env)


class Disk:
    """A disk image whose first partition is the ESP, FAT32 by mtools: of
    a GPT with the partition's GUID, or of an MBR (part_uuid None)."""

    def __init__(self, work, esp, part_uuid):
        self.path = os.path.join(work, "disk.img")
        self.at = "%s@@%d" % (self.path, PART_START * SECTOR)
        self.work = work
        with open(self.path, "wb") as f:
            f.truncate((PART_START + PART_SECTORS + 2048) * SECTOR)
        if part_uuid:
            table = ("label: gpt\nstart=%d, size=%d, type=%s, uuid=%s, name=\"ESP\"\n"
                     % (PART_START, PART_SECTORS, ESP_TYPE, part_uuid))
        else:
            table = "label: dos\nstart=%d, size=%d, type=ef\n" % (PART_START, PART_SECTORS)
        run([tool("sfdisk"), "-q", self.path], input=table)
        self.mtools(["mformat", "-F", "-T", str(PART_SECTORS), "-h", "64", "-s", "32", "-v", "ESP", "::"])
        self.mtools(["mcopy", "-s"] + [os.path.join(esp, n) for n in sorted(os.listdir(esp))] + ["::/"])

    def mtools(self, args):
        return run([args[0], "-i", self.at] + args[1:], env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))

    def entries(self):
        out = self.mtools(["mdir", "-b", "::/loader/entries"])
        return sorted(os.path.basename(l) for l in out.split("\n") if l.strip().endswith(".conf"))

    def rename(self, old, new):
        self.mtools(["mren", "::/loader/entries/" + old, "::/loader/entries/" + new])

    def read(self, name):
        return self.mtools(["mtype", "::/loader/entries/" + name])

    def fsck(self):
        """fsck.fat -n of the partition, copied out of the disk."""
        part = os.path.join(self.work, "partition.img")
        with open(self.path, "rb") as src, open(part, "wb") as dst:
            src.seek(PART_START * SECTOR)
            left = PART_SECTORS * SECTOR
            while left:
                chunk = src.read(min(left, 1 << 22))
                dst.write(chunk)
                left -= len(chunk)
        r = subprocess.run([tool("fsck.fat"), "-n", part], capture_output=True, text=True)
        os.unlink(part)
        return r.returncode, r.stdout + r.stderr


class Machine:
    """AAVMF under QEMU with the disk and a VARS file of its own that every
    boot of this machine shares."""

    def __init__(self, work, disk):
        self.disk = disk
        self.vars = os.path.join(work, "vars.fd")
        shutil.copyfile(os.path.join(AAVMF, "AAVMF_VARS.fd"), self.vars)
        self.boots = 0

    def command(self):
        return ["qemu-system-aarch64", "-machine", "virt,acpi=off", "-cpu", "cortex-a57", "-smp", "1", "-m", "1G",
                "-nographic", "-no-reboot", "-nic", "none", "-boot", "menu=on,splash-time=0",
                "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + os.path.join(AAVMF, "AAVMF_CODE.fd"),
                "-drive", "if=pflash,format=raw,unit=1,file=" + self.vars,
                "-drive", "if=virtio,format=raw,file=" + self.disk.path]

    def boot(self, kill_after=None):
        """One boot to its end (power-off or reboot, QEMU then exits), or
        QEMU killed kill_after seconds after its start. Returns the
        console's lines and, for each, the seconds since the start."""
        self.boots += 1
        proc = subprocess.Popen(self.command(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        start = time.monotonic()
        lines, stamps = [], []

        def reader():
            pending = b""
            for chunk in iter(lambda: os.read(proc.stdout.fileno(), 4096), b""):
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()].", "", line.decode("utf-8", "replace"))
                    lines.append(text.replace("\r", ""))
                    stamps.append(time.monotonic() - start)
            if pending:
                lines.append(pending.decode("utf-8", "replace").replace("\r", ""))
                stamps.append(time.monotonic() - start)

        t = threading.Thread(target=reader, daemon=True)
        t.start()
        limit = kill_after if kill_after is not None else BOOT_LIMIT_S
        try:
            proc.wait(timeout=limit)
            timed_out = False
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            timed_out = True
        t.join(timeout=10)
        if timed_out and kill_after is None:
            raise RuntimeError("boot %d did not end within %d s:\n%s" % (self.boots, limit, "\n".join(lines[-40:])))
        return lines, stamps


# ------------------------------------------------------------- reading a boot

def efivars(lines):
    """The variables /init reported: name -> (attributes, [strings] or hex)."""
    found = {}
    for l in lines:
        m = re.match(r'init: efivar (\S+) attrs (0x[0-9a-f]+) (utf16|hex) ?(.*)$', l)
        if not m:
            continue
        value = re.findall(r'"([^"]*)"', m.group(4)) if m.group(3) == "utf16" else m.group(4)
        found[m.group(1)] = (int(m.group(2), 16), value)
    return found


def cmdline(lines):
    for l in lines:
        if l.startswith("init: cmdline: "):
            return l[len("init: cmdline: "):]
    return None


def console(lines):
    return "\n".join(lines[-60:])


def booted(lines, word):
    """The kernel that /init reports was the entry whose options hold word."""
    c = cmdline(lines)
    return c is not None and word in c.split()


def one_value(vars_, name):
    v = vars_.get(name)
    return v[1][0] if v and isinstance(v[1], list) and len(v[1]) == 1 else None


# ------------------------------------------------------------------ scenarios

def build(work, kernel, init, module, installs, gpt=True, extra=None):
    """The ESP from kernel-install runs (version, options, tries) and
    BOOTAA64.EFI, and what extra(esp) adds, on a disk image; the machine
    that boots it."""
    with open(init, "rb") as f:
        init_bytes = f.read()
    with open(module, "rb") as f:
        module_bytes = f.read()
    initrd = os.path.join(work, "initrd.img")
    with open(initrd, "wb") as f:
        f.write(newc([("init", 0o100755, init_bytes), ("efivarfs.ko", 0o100644, module_bytes)]))
    esp = os.path.join(work, "esp")
    os.makedirs(esp)
    for version, options, tries in installs:
        kernel_install(work, esp, version, kernel, initrd, options, tries)
    os.makedirs(os.path.join(esp, "EFI", "BOOT"))
    shutil.copyfile(EFI_APP, os.path.join(esp, "EFI", "BOOT", "BOOTAA64.EFI"))
    if extra:
        extra(esp)
    elif os.path.exists(os.path.join(esp, "linuxload.cfg")):
        raise RuntimeError("the ESP holds a /linuxload.cfg")
    part_uuid = "3C6A1A4E-5B2F-4D7A-9E61-%012X" % random.getrandbits(48) if gpt else None
    disk = Disk(work, esp, part_uuid)
    return Machine(work, disk), part_uuid, esp


def entry_id(version):
    return "%s-%s.conf" % (MACHINE_ID, version)


BASE = "console=ttyAMA0 panic=-1"


def scenario_kernel_install(work, kernel, init, module):
    new, old = "6.1.0-59-arm64", "6.1.0-9-arm64"
    # 59 is newer than 9 by the version comparison, older by the bytes.
    def beside(esp):
        # A directory named as an entry and a user's own notes, which are
        # no entries.
        os.makedirs(os.path.join(esp, "loader", "entries", "0-a-directory.conf"))
        with open(os.path.join(esp, "loader", "entries", "notes.txt"), "w") as f:
            f.write("title not an entry\nlinux /nothing\n")

    machine, part_uuid, esp = build(work, kernel, init, module, [
        (old, BASE + " entry=old", None),
        (new, BASE + " entry=new init.oneshot=" + entry_id(old), None)], extra=beside)
    check(machine.disk.entries() == sorted([entry_id(new), entry_id(old)]),
          "kernel-install wrote one entry per version", str(machine.disk.entries()))

    lines, _ = machine.boot()
    v = efivars(lines)
    if not check(booted(lines, "entry=new"), "the newest version boots first, with no /linuxload.cfg", console(lines)):
        return
    with open(os.path.join(esp, "loader", "entries", entry_id(new))) as f:
        options = re.search(r"^options\s+(.*)$", f.read(), re.M).group(1)
    check(cmdline(lines) == "BOOT_IMAGE=/%s/%s/linux %s" % (MACHINE_ID, new, options),
          "the kernel's command line is BOOT_IMAGE= and the entry's options",
          "%r\n%r" % (cmdline(lines), options))
    check(any(l.startswith("init: file /efivarfs.ko ") for l in lines), "the entry's initrd reached the kernel")

    expect = {
        "LoaderInfo": lambda s: re.fullmatch(r"linuxload \d+\.\d+\.\d+", s) is not None,
        "LoaderFirmwareInfo": lambda s: s.startswith("EDK II "),
        "LoaderFirmwareType": lambda s: re.fullmatch(r"UEFI \d+\.\d\d", s) is not None,
        "LoaderDevicePartUUID": lambda s: s == part_uuid,
        "LoaderImageIdentifier": lambda s: s == "\\EFI\\BOOT\\BOOTAA64.EFI",
        "LoaderEntrySelected": lambda s: s == entry_id(new),
        "LoaderTimeInitUSec": lambda s: s.isdigit() and int(s) > 0,
        "LoaderTimeExecUSec": lambda s: s.isdigit() and int(s) > int(one_value(v, "LoaderTimeInitUSec") or 0),
    }
    for name, ok in expect.items():
        value = one_value(v, name)
        check(value is not None and ok(value), "%s is %r" % (name, value), str(v.get(name)))
        check(v.get(name, (0,))[0] == 0x6, "%s is volatile, boot and runtime access" % name, str(v.get(name)))
    check(v.get("LoaderEntries") == (0x6, [entry_id(new), entry_id(old)]),
          "LoaderEntries lists both ids, newest first", str(v.get("LoaderEntries")))
    check(v.get("LoaderFeatures") == (0x6, FEATURES.to_bytes(8, "little").hex()),
          "LoaderFeatures holds exactly the features built", str(v.get("LoaderFeatures")))
    check("LoaderBootCountPath" not in v, "no LoaderBootCountPath for an entry without counters")
    check("init: oneshot %s written" % entry_id(old) in lines, "the booted system set the one-shot entry",
          console(lines))

    lines, _ = machine.boot()
    v = efivars(lines)
    check(booted(lines, "entry=old"), "the one-shot entry boots on the next start", console(lines))
    check(one_value(v, "LoaderEntrySelected") == entry_id(old), "LoaderEntrySelected is the one-shot entry",
          str(v.get("LoaderEntrySelected")))
    check("LoaderEntryOneShot" not in v, "the one-shot is gone from the store before its kernel ran",
          str(v.get("LoaderEntryOneShot")))

    # The one-shot was used once: the default boots again (and its /init
    # sets the one-shot anew, after this boot was seen).
    lines, _ = machine.boot()
    check(booted(lines, "entry=new"), "after its one boot, the one-shot entry is not booted again", console(lines))

    # Neither a script nor entries: said, and the machine powers off.
    machine.disk.mtools(["mdeltree", "::/loader/entries"])
    lines, _ = machine.boot()
    check("linuxload: no /linuxload.cfg and no /loader/entries on the boot volume" in lines
          and cmdline(lines) is None, "a volume without entries or a script is said so, and no kernel runs",
          console(lines))

    bootctl = tool("bootctl")
    if not bootctl:
        say("note: no bootctl on this machine (Debian 12 ships it apart from the systemd package): "
            "its listing of the ESP is not compared")
        return
    r = subprocess.run([bootctl, "--esp-path=" + esp, "--no-pager", "list"], capture_output=True, text=True,
                       env=dict(os.environ, SYSTEMD_RELAX_ESP_CHECKS="1", SYSTEMD_PAGER="cat"))
    ids = re.findall(r"^\s*id:\s*(\S+)", r.stdout, re.M)
    check(ids == [entry_id(new), entry_id(old)], "bootctl lists the same entries in the same order",
          r.stdout + r.stderr)


def counted(name, stem):
    """(left, done) of an entry file stem+LEFT[-DONE].conf, None without."""
    if name == stem + ".conf":
        return None
    m = re.fullmatch(re.escape(stem) + r"\+(\d+)(?:-(\d+))?\.conf", name)
    return (int(m.group(1)), int(m.group(2) or 0)) if m else "other"


def scenario_ab(work, kernel, init, module):
    a, b = "1.0-slot-a", "2.0-slot-b"
    machine, _, _ = build(work, kernel, init, module, [
        (a, BASE + " slot=a", None),
        (b, BASE + " slot=b init.then=reboot", 3)])
    stem_b = "%s-%s" % (MACHINE_ID, b)
    check(machine.disk.entries() == sorted([entry_id(a), stem_b + "+3.conf"]),
          "the update wrote slot B with three tries", str(machine.disk.entries()))
    for n in range(1, 4):
        lines, _ = machine.boot()
        v = efivars(lines)
        check(booted(lines, "slot=b") and "init: reboot" in lines, "boot %d: slot B starts and reboots" % n,
              console(lines))
        name = "%s+%d-%d.conf" % (stem_b, 3 - n, n)
        check(machine.disk.entries() == sorted([entry_id(a), name]),
              "boot %d: B renamed to %s before it booted" % (n, name), str(machine.disk.entries()))
        check(v.get("LoaderBootCountPath") == (0x6, ["\\loader\\entries\\" + name]),
              "boot %d: LoaderBootCountPath names the renamed file" % n, str(v.get("LoaderBootCountPath")))
        check(one_value(v, "LoaderEntrySelected") == entry_id(b), "boot %d: LoaderEntrySelected is B's id" % n,
              str(v.get("LoaderEntrySelected")))
    lines, _ = machine.boot()
    v = efivars(lines)
    check(booted(lines, "slot=a"), "after three failed starts of B, slot A boots", console(lines))
    check(machine.disk.entries() == sorted([entry_id(a), stem_b + "+0-3.conf"]),
          "B is left bad (+0-3), A untouched", str(machine.disk.entries()))
    check(v.get("LoaderEntries", (0, []))[1] == [entry_id(a), entry_id(b)],
          "LoaderEntries puts bad B after A", str(v.get("LoaderEntries")))
    check("LoaderBootCountPath" not in v, "no LoaderBootCountPath for A, which has no counters",
          str(v.get("LoaderBootCountPath")))

    # Blessed as systemd-bless-boot marks a good boot: the counters dropped.
    machine.disk.rename(stem_b + "+0-3.conf", entry_id(b))
    lines, _ = machine.boot()
    check(booted(lines, "slot=b"), "blessed, B boots again", console(lines))
    check(machine.disk.entries() == sorted([entry_id(a), entry_id(b)]),
          "a blessed entry is not renamed again", str(machine.disk.entries()))


def scenario_power_cuts(work, kernel, init, module):
    cuts = int(os.environ.get("ENTRIES_CUTS", "24"))
    a, b = "1.0-slot-a", "2.0-slot-b"
    # At most 9 tries, so that DONE keeps one digit; an update writes the
    # slot anew (+9) before its tries run out.
    tries = 9
    machine, _, _ = build(work, kernel, init, module, [
        (a, BASE + " slot=a", None),
        (b, BASE + " slot=b init.then=reboot", tries)])
    stem_a, stem_b = "%s-%s" % (MACHINE_ID, a), "%s-%s" % (MACHINE_ID, b)
    content_b = machine.disk.read(stem_b + "+%d.conf" % tries)
    content_a = machine.disk.read(entry_id(a))

    # One whole boot first: when the firmware starts and when the kernel.
    lines, stamps = machine.boot()
    if not check(booted(lines, "slot=b"), "an uncut boot of the counted entry", console(lines)):
        return
    kernel_at = next(s for l, s in zip(lines, stamps) if "EFI stub: " in l or "Booting Linux" in l)
    v = efivars(lines)
    # The loader ran from LoaderTimeInitUSec to LoaderTimeExecUSec on the
    # machine's clock, which starts with QEMU, and renamed just before the
    # latter: a third of the cuts fall within 0.1 s of it, a third in the
    # loader's run, the others anywhere up to the kernel.
    began = int(one_value(v, "LoaderTimeInitUSec") or 0) / 1e6
    ended = int(one_value(v, "LoaderTimeExecUSec") or 0) / 1e6
    say("note: the loader ran from %.2f to %.2f s, the kernel started %.2f s after QEMU"
        % (began, ended, kernel_at))

    rng = random.Random()
    state = (tries - 1, 1)		# B's (left, done) on the disk now
    moments, renamed = [], 0
    for n in range(1, cuts + 1):
        if n % 3 == 0 and ended > 0.1:
            at = rng.uniform(ended - 0.1, ended + 0.1)
        elif n % 3 == 1 and ended > began:
            at = rng.uniform(max(0.0, began - 0.2), ended + 0.2)
        else:
            at = rng.uniform(0.0, kernel_at + 1.0)
        moments.append("%.2f" % at)
        machine.boot(kill_after=at)
        status, report = machine.disk.fsck()
        check(status == 0, "cut %d at %.2f s: fsck.fat -n finds the volume consistent" % (n, at), report)
        names = machine.disk.entries()
        b_names = [x for x in names if x.startswith(stem_b)]
        check([x for x in names if x.startswith(stem_a)] == [entry_id(a)],
              "cut %d: A present once, as it was" % n, str(names))
        check(len(names) == 2, "cut %d: nothing else in /loader/entries" % n, str(names))
        now = counted(b_names[0], stem_b) if len(b_names) == 1 else None
        left, done = state
        check(now in ((left, done), (left - 1, done + 1)),
              "cut %d: B present once, with its old or its new counters" % n,
              "%s (before: +%d-%d)" % (names, left, done))
        if not isinstance(now, tuple):
            return
        if b_names and machine.disk.read(b_names[0]) != content_b:
            check(False, "cut %d: B's content unchanged" % n)
        if machine.disk.read(entry_id(a)) != content_a:
            check(False, "cut %d: A's content unchanged" % n)
        renamed += now != state
        state = now
        if state[0] <= 1:
            machine.disk.rename(b_names[0], stem_b + "+%d.conf" % tries)
            state = (tries, 0)
    say("note: cut moments (s): " + " ".join(moments))
    say("note: %d of %d cut boots had renamed B before the cut" % (renamed, cuts))
    lines, _ = machine.boot()
    left, done = state
    check(booted(lines, "slot=b") and machine.disk.entries() == sorted(
        [entry_id(a), "%s+%d-%d.conf" % (stem_b, left - 1, done + 1)]),
        "after the cuts, B boots once more and is renamed once", str(machine.disk.entries()))


def scenario_default(work, kernel, init, module):
    """A default entry set from the booted system, as bootctl set-default
    does: it boots from then on, and stays set."""
    new, old = "6.1.0-59-arm64", "6.1.0-9-arm64"
    machine, _, _ = build(work, kernel, init, module, [
        (old, BASE + " entry=old", None),
        (new, BASE + " entry=new init.default=" + entry_id(old), None)])
    lines, _ = machine.boot()
    check(booted(lines, "entry=new") and "init: default %s written" % entry_id(old) in lines,
          "the newest boots first and sets the older as the default", console(lines))
    for n in (2, 3):
        lines, _ = machine.boot()
        v = efivars(lines)
        check(booted(lines, "entry=old"), "boot %d: the default entry boots" % n, console(lines))
        check(v.get("LoaderEntryDefault") == (0x7, [entry_id(old)]),
              "boot %d: LoaderEntryDefault is kept, non-volatile" % n, str(v.get("LoaderEntryDefault")))
        check(v.get("LoaderEntries", (0, []))[1] == [entry_id(new), entry_id(old)],
              "boot %d: LoaderEntries keeps the entries' own order" % n, str(v.get("LoaderEntries")))


def scenario_mbr_script(work, kernel, init, module):
    """A script beside the entries runs instead of them, and an ESP of an
    MBR disk has no partition GUID to give."""
    version = "6.1.0-59-arm64"
    path = "/%s/%s" % (MACHINE_ID, version)

    def script(esp):
        with open(os.path.join(esp, "linuxload.cfg"), "w") as f:
            f.write("linux %s/linux %s from=script\ninitrd %s/initrd.img\nboot\n" % (path, BASE, path))

    machine, _, _ = build(work, kernel, init, module, [(version, BASE + " from=entry", None)], gpt=False,
                          extra=script)
    lines, _ = machine.boot()
    v = efivars(lines)
    check(booted(lines, "from=script"), "with a /linuxload.cfg the script boots, not the entries", console(lines))
    check("LoaderDevicePartUUID" not in v, "no LoaderDevicePartUUID from an MBR partition",
          str(v.get("LoaderDevicePartUUID")))
    check(one_value(v, "LoaderImageIdentifier") == "\\EFI\\BOOT\\BOOTAA64.EFI" and
          v["LoaderImageIdentifier"][0] == 0x6, "LoaderImageIdentifier set for a script's boot too",
          str(v.get("LoaderImageIdentifier")))
    check("LoaderEntries" not in v and "LoaderEntrySelected" not in v,
          "a script's boot sets no entry variables", str(v))


def main():
    global EFI_APP
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    qemu_boot, EFI_APP, init, scenario = sys.argv[1:]
    scenarios = {"kernel-install": scenario_kernel_install, "ab": scenario_ab, "power-cuts": scenario_power_cuts,
                 "mbr-script": scenario_mbr_script, "default": scenario_default}
    if scenario not in scenarios:
        sys.exit("unknown scenario " + scenario)
    if not EFI_APP or not os.path.exists(EFI_APP):
        skip("no BOOTAA64.EFI: the aarch64 cross toolchain is not installed")
    if not init or not os.path.exists(init):
        skip("no test /init: aarch64-linux-gnu-g++ is not installed")
    if os.geteuid() != 0:
        skip("kernel-install's ESP is mounted in a mount namespace of its own: that needs root")
    for t in ("sfdisk", "mformat", "mcopy", "mren", "mdir", "mtype", "mdeltree", "fsck.fat", "kernel-install", "unshare",
              "apt-get", "dpkg-deb"):
        if not tool(t):
            skip("no %s (scripts/deps.sh installs fdisk, mtools, dosfstools and systemd)" % t)
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        skip("no mount namespace for kernel-install's ESP: " + probe.stderr.strip())
    kernel = prepare(qemu_boot)
    module = efivarfs_module(kernel)
    with tempfile.TemporaryDirectory(prefix="entries-boot.") as work:
        start = time.monotonic()
        scenarios[scenario](work, kernel, init, module)
        say("note: %s took %.0f s" % (scenario, time.monotonic() - start))
    if failures:
        say("%d checks failed" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    try:
        main()
    except RuntimeError as e:
        say("FAIL: " + str(e))
        sys.exit(1)
