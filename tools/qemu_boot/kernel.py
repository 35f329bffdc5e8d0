# SPDX-License-Identifier: MIT
"""The stock kernel: the newest linux-image-*-arm64-unsigned package,
fetched with apt-get download into the kernel cache and unpacked without
installing it, only its /boot/vmlinuz-* (an uncompressed arm64 Image)."""
import fcntl
import os
import re
import shutil
import stat
import subprocess
import tarfile
import tempfile
import time

from . import trust
from .report import prefixed, reason, say, stderr_text, unavailable

PATTERN = re.compile(r"linux-image-[0-9.]+-[0-9]+-arm64-unsigned")
CHECK_EVERY = 24 * 3600


def is_image(f):
    """An arm64 Image starts with "MZ" (the UEFI stub's PE header) and
    carries "ARMd" at 0x38; F is open at its start."""
    head = f.read(64)
    f.seek(0)
    return len(head) == 64 and head[:2] == b"MZ" and head[56:60] == b"ARMd"


def is_image_file(path):
    try:
        with open(path, "rb") as f:
            return os.fstat(f.fileno()).st_size > 0 and is_image(f)
    except OSError:
        return False


def _version_key(name):
    return [(0, int(t)) if t.isdigit() else (1, t) for t in re.findall(r"\d+|\D+", name)]


class Cache:
    def __init__(self, path, may_install):
        self.path = path
        self.may_install = may_install
        self.lock_fd = None
        self.read_only = False

    def lock(self):
        """Boots running side by side install and fetch one at a time; a
        cache this user cannot write, or that another user may change (and
        link its files elsewhere meanwhile), is read without the lock."""
        if self.lock_fd is not None or self.read_only:
            return
        try:
            os.makedirs(self.path, exist_ok=True)
            st = os.stat(self.path)
            foreign = (st.st_uid != os.geteuid() or st.st_mode & (stat.S_IWGRP | stat.S_IWOTH)
                       or trust.changeable_by_others(os.path.dirname(os.path.realpath(self.path))))
            if foreign and os.access(self.path, os.W_OK):
                say("the kernel cache %s may be changed by others: reading it only" % self.path)
                self.read_only = True
                return
            fd = os.open(os.path.join(self.path, ".lock"),
                         os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
        except OSError as err:
            say("cannot write the kernel cache %s: %s; reading it only" % (self.path, reason(err)))
            self.read_only = True
            return
        fcntl.flock(fd, fcntl.LOCK_EX)
        self.lock_fd = fd

    def unlock(self):
        if self.lock_fd is not None:
            os.close(self.lock_fd)
            self.lock_fd = None

    def _cached(self):
        """The newest cached kernel that is an arm64 Image; a damaged one
        is removed, so that it is fetched again."""
        try:
            names = [n for n in os.listdir(self.path)
                     if n.endswith(".Image") and PATTERN.fullmatch(n[:-6])]
        except OSError:
            return None
        for name in sorted(names, key=_version_key, reverse=True):
            path = os.path.join(self.path, name)
            if is_image_file(path):
                return path
            say("the cached kernel %s is no arm64 Image%s" %
                (path, "" if self.read_only else ": fetching it again"))
            if not self.read_only:
                try:
                    os.unlink(path)
                except OSError:
                    pass
        return None

    def _newest_package(self):
        try:
            r = subprocess.run(["apt-cache", "search", "--names-only",
                                "^linux-image-[0-9.]+-[0-9]+-arm64-unsigned$"],
                               stdin=subprocess.DEVNULL, capture_output=True)
        except OSError:
            return ""
        names = [l.split()[0] for l in stderr_text(r.stdout).splitlines() if l.strip()]
        names = [n for n in names if PATTERN.fullmatch(n)]
        return max(names, key=_version_key) if names else ""

    def _apt_update(self):
        subprocess.run(["apt-get", "update", "-q"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _download(self, pkg, run_child):
        tmp = tempfile.mkdtemp(prefix="fetch.", dir=self.path)
        try:
            # apt drops to _apt for the download; it must be able to write here.
            try:
                os.chmod(tmp, 0o755)
                shutil.chown(tmp, "_apt")
            except (OSError, LookupError):
                pass
            r = run_child(["apt-get", "download", "-q", pkg + ":arm64"], cwd=tmp,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if r.returncode != 0:
                prefixed(stderr_text(r.stderr))
                return False
            debs = [n for n in os.listdir(tmp) if n.endswith(".deb")]
            if not debs:
                say("apt-get download left no package for " + pkg)
                return False
            img = os.path.join(tmp, "Image")
            found = False
            proc = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", os.path.join(tmp, debs[0])],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            try:
                with tarfile.open(fileobj=proc.stdout, mode="r|") as tar:
                    for member in tar:
                        if member.isfile() and member.name.startswith("./boot/vmlinuz-"):
                            with tar.extractfile(member) as src, open(img, "wb") as dst:
                                shutil.copyfileobj(src, dst, 1 << 20)
                            found = True
                            break
            except tarfile.TarError as err:
                say("cannot unpack %s: %s" % (debs[0], err))
            proc.stdout.close()
            err_text = proc.stderr.read()
            proc.wait()
            if not found:
                prefixed(stderr_text(err_text))
                say("%s holds no /boot/vmlinuz-*" % debs[0])
                return False
            if not is_image_file(img):
                say("the /boot/vmlinuz-* of %s is no arm64 Image" % pkg)
                return False
            os.chmod(img, 0o644)
            os.rename(img, os.path.join(self.path, pkg + ".Image"))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        # The newest kernel is the one used: older ones only take room.
        for n in os.listdir(self.path):
            if n.endswith(".Image") and PATTERN.fullmatch(n[:-6]) and n != pkg + ".Image":
                try:
                    os.unlink(os.path.join(self.path, n))
                except OSError:
                    pass
        return True

    def ensure(self, run_child):
        """The path of the cached stock kernel, fetched first when it is
        missing or a day old and a newer one is known."""
        self.lock()
        have = self._cached()
        if self.read_only:
            if have:
                return have
            unavailable("no stock kernel in the kernel cache %s, which this run only reads"
                        % self.path)
        checked = os.path.join(self.path, "checked")
        try:
            fresh = time.time() - os.stat(checked).st_mtime < CHECK_EVERY
        except OSError:
            fresh = False
        # Asking apt for the newest package takes a second or two: once a day.
        if have and fresh:
            return have
        # Without apt and dpkg nothing is fetched: the older kernel or none.
        root = os.getuid() == 0 and self.may_install and all(
            shutil.which(c) for c in ("apt-get", "dpkg", "dpkg-deb"))
        pkg = self._newest_package() if shutil.which("apt-get") and shutil.which("dpkg-deb") else ""
        if not pkg and root:
            r = subprocess.run(["dpkg", "--print-foreign-architectures"], capture_output=True)
            if "arm64" not in stderr_text(r.stdout).split():
                say("adding the arm64 architecture to dpkg")
                r = subprocess.run(["dpkg", "--add-architecture", "arm64"],
                                   stdin=subprocess.DEVNULL, capture_output=True)
                prefixed(stderr_text(r.stdout + r.stderr))
            say("apt-get update")
            self._apt_update()
            pkg = self._newest_package()
        target = os.path.join(self.path, pkg + ".Image") if pkg else ""
        if pkg and not is_image_file(target):
            say("fetching the stock kernel " + pkg)
            if not self._download(pkg, run_child) and root:
                # The lists may name a version the archive no longer has.
                self._apt_update()
                pkg = self._newest_package()
                target = os.path.join(self.path, pkg + ".Image") if pkg else ""
                if pkg:
                    self._download(pkg, run_child)
        if pkg and is_image_file(target):
            with open(checked, "a"):
                os.utime(checked)
            return target
        # An older kernel fetched before still serves.
        if have and is_image_file(have):
            return have
        if not pkg:
            unavailable("no linux-image-*-arm64-unsigned package known to apt; as root:"
                        " dpkg --add-architecture arm64 && apt-get update")
        unavailable("cannot fetch %s with apt-get download" % pkg)
