# SPDX-License-Identifier: MIT
"""What a boot runs besides Python: QEMU, AAVMF, mtools, the signing tools
and swtpm. Installed from the package, qemu-boot only names what is
missing; run from a source checkout by root, it installs it with apt-get,
as ./run.sh on a fresh machine needs."""
import os
import shutil
import subprocess

from .report import say, unavailable

AAVMF = "/usr/share/AAVMF"
# Debian's Secure Boot test key, enrolled in AAVMF_VARS.snakeoil.fd.
SNAKEOIL = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil"
QEMU = "qemu-system-aarch64"


def have(*commands):
    return all(shutil.which(c) for c in commands)


def _apt_install(pkgs):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    cmd = ["apt-get", "install", "-y", "-q", "--no-install-recommends"] + pkgs
    if not shutil.which("apt-get"):
        return False
    ok = lambda: subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL).returncode == 0
    if ok():
        return True
    subprocess.run(["apt-get", "update", "-q"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return ok()


def provide(pkgs, what, may_install):
    """Installs PKGS when this run may, or names them and gives up."""
    if not pkgs:
        return
    names = " ".join(pkgs)
    command = "apt-get install --no-install-recommends " + names
    if not may_install:
        unavailable("%s: install the package%s %s (%s)"
                    % (what, "s" if len(pkgs) > 1 else "", names, command))
    if os.getuid() != 0:
        unavailable("%s; as root: %s" % (what, command))
    say("installing " + names)
    if not _apt_install(pkgs):
        unavailable("apt-get could not install " + names)


def tools(may_install):
    if have(QEMU) and all(os.access(os.path.join(AAVMF, f), os.R_OK)
                          for f in ("AAVMF_CODE.fd", "AAVMF_VARS.fd")):
        return
    provide(["qemu-system-arm", "qemu-efi-aarch64"], "QEMU or AAVMF missing", may_install)


def extras(fat32, secure_boot, tpm, may_install):
    """What --secure-boot, --tpm and a FAT32 volume need besides QEMU and AAVMF."""
    pkgs = []
    if fat32 and not have("mformat", "mcopy"):
        pkgs.append("mtools")
    if secure_boot:
        for f in (AAVMF + "/AAVMF_CODE.snakeoil.fd", AAVMF + "/AAVMF_VARS.snakeoil.fd",
                  SNAKEOIL + ".key", SNAKEOIL + ".pem"):
            if not os.access(f, os.R_OK):
                unavailable("no %s: qemu-efi-aarch64 has no Secure Boot firmware here" % f)
        if not have("sbsign", "sbverify"):
            pkgs.append("sbsigntool")
        if not have("openssl"):
            pkgs.append("openssl")
    if tpm:
        if not have("swtpm"):
            pkgs.append("swtpm")
        if not have("swtpm_setup"):
            pkgs.append("swtpm-tools")
    provide(pkgs, "missing " + " ".join(pkgs), may_install)
