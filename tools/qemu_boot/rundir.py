# SPDX-License-Identifier: MIT
"""A run's private directory.

The private files of a run live in qemu-boot.UID/run.XXXXXX under TMPDIR,
which holds a lock on its file "lock" while the run, or a QEMU it left,
lives: whatever was killed before it could clean up is swept by the next
run. Runs are made and swept under a lock on qemu-boot.UID itself, which
goes once it is empty."""
import fcntl
import os
import shutil
import stat
import tempfile

from . import trust
from .report import fail


class RunDir:
    def __init__(self):
        base = os.environ.get("TMPDIR") or "/tmp"
        # swtpm runs in the run's directory: a relative TMPDIR would name another.
        if not base.startswith("/"):
            base = os.path.join(os.getcwd(), base)
        self.base = base
        self.runs = os.path.join(os.path.realpath(base), "qemu-boot.%d" % os.getuid())
        self.path = None
        self.lock_fd = None

    def _trusted(self):
        """No one but this user and root may rename what leads to the runs'
        directory, and put a directory of links in its place."""
        path = trust.changeable_by_others(os.path.dirname(self.runs))
        if path:
            fail("TMPDIR %s may be changed by another user (%s): set TMPDIR to a directory"
                 " of this user's" % (self.base, path))

    def _runs_lock(self):
        self._trusted()
        for _ in range(5):
            try:
                os.mkdir(self.runs, 0o700)
            except FileExistsError:
                pass
            except OSError:
                fail("cannot create %s (TMPDIR)" % self.runs)
            try:
                fd = os.open(self.runs, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
            except OSError:
                fd = None
            if fd is None or os.fstat(fd).st_uid != os.geteuid():
                if fd is not None:
                    os.close(fd)
                fail("%s is not a directory of this user's: remove it or set TMPDIR" % self.runs)
            fcntl.flock(fd, fcntl.LOCK_EX)
            # Emptied and removed by another run while this one waited.
            try:
                same = os.path.samestat(os.fstat(fd), os.lstat(self.runs))
            except OSError:
                same = False
            if same:
                return fd
            os.close(fd)
        fail("cannot lock %s" % self.runs)

    def create(self):
        runs_fd = self._runs_lock()
        try:
            for name in os.listdir(runs_fd):
                if name.startswith("run."):
                    self._sweep(os.path.join(self.runs, name))
            try:
                self.path = tempfile.mkdtemp(prefix="run.", dir=self.runs)
            except OSError:
                fail("cannot create a directory in %s" % self.runs)
            # Not closed on exec: QEMU and swtpm hold it while they live.
            self.lock_fd = os.open(os.path.join(self.path, "lock"),
                                   os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
            fcntl.flock(self.lock_fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        finally:
            os.close(runs_fd)

    @staticmethod
    def _sweep(d):
        try:
            if not stat.S_ISDIR(os.lstat(d).st_mode):
                return
        except OSError:
            return
        try:
            fd = os.open(os.path.join(d, "lock"), os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except FileNotFoundError:
            fd = None
        except OSError:
            return
        if fd is not None:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(fd)
                return
            os.close(fd)
        shutil.rmtree(d, ignore_errors=True)

    def file(self, name):
        return os.path.join(self.path, name)

    def remove(self):
        if self.path is None:
            return
        shutil.rmtree(self.path, ignore_errors=True)
        self.path = None
        if self.lock_fd is not None:
            os.close(self.lock_fd)
            self.lock_fd = None
        # Under the lock, so that no run is being made in it meanwhile.
        try:
            fd = os.open(self.runs, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError:
            return
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            try:
                os.rmdir(self.runs)
            except OSError:
                pass
        finally:
            os.close(fd)
