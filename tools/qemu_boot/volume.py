# SPDX-License-Identifier: MIT
"""The volume directory: checked, emptied of what qemu-boot wrote before,
and filled, every path made or removed relative to a directory descriptor
held open, without following links, and new files made only where no name
is (O_EXCL), so that no one who may write there can turn a write aside."""
import errno
import fcntl
import grp
import os
import stat

from .report import fail, reason

MARKER = "/.qemu-boot-volume"
MARKER_HEADER = ("# qemu-boot volume: qemu-boot wrote the paths below and removes them"
                 " when it lays out this directory again")
DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
# The record of a file listed before it is made: a run killed as it made
# it leaves no file the next run would take for someone else's.
PENDING = "-"


def strip_slashes(path):
    while path.endswith("/") and path != "/":
        path = path[:-1]
    return path


def _parts(vpath):
    return vpath.strip("/").split("/")


def _valid_listed(line):
    p = line[:-1] if line.endswith("/") else line
    q = p + "/"
    return p.startswith("/") and "//" not in q and "/./" not in q and "/../" not in q


def _record(st):
    return "%d %d %d" % (st.st_ino, st.st_size, st.st_mtime_ns)


class Volume:
    """A directory that holds a volume: one that the caller named, or the
    run's private one."""

    def __init__(self, path, foreign_ok=False):
        self.path = path
        self.foreign_ok = foreign_ok
        self.fd = None
        self.ours = {}          # listed path: record ("" for a directory)
        self.written = {}       # path: record, of this run
        self.dirs_written = []

    # The checks, on the path before anything is touched, and again on
    # the descriptor once it is held.
    def check_path(self, sources=()):
        try:
            st = os.stat(self.path)
        except FileNotFoundError:
            return
        except OSError as err:
            fail("cannot read the directory %s (--volume DIR): %s" % (self.path, reason(err)))
        if not stat.S_ISDIR(st.st_mode):
            fail("%s is no directory (--volume DIR)" % self.path)
        if not os.access(self.path, os.R_OK | os.W_OK | os.X_OK):
            fail("cannot write the directory %s (--volume DIR)" % self.path)
        fd = os.open(self.path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            self._check(fd, sources)
        finally:
            os.close(fd)

    def _owner_check(self, st):
        if self.foreign_ok:
            return
        if st.st_uid != os.geteuid():
            fail("%s belongs to another user: refusing to lay a volume out there"
                 " (--foreign-volume to do it all the same)" % self.path)
        if st.st_mode & stat.S_IWOTH:
            fail("everyone may write to %s: refusing to lay a volume out there"
                 " (--foreign-volume to do it all the same)" % self.path)
        if st.st_mode & stat.S_IWGRP:
            try:
                group = grp.getgrgid(st.st_gid).gr_name
            except KeyError:
                group = str(st.st_gid)
            fail("the group %s may write to %s: refusing to lay a volume out there"
                 " (--foreign-volume to do it all the same)" % (group, self.path))

    def _check(self, fd, sources):
        """DIR must be empty or a volume that qemu-boot laid out and that
        holds nothing else, each file as qemu-boot left it (or one that
        this run reads first); its list goes into ours."""
        self._owner_check(os.fstat(fd))
        names = os.listdir(fd)
        self.ours = {}
        if not names:
            return
        marker = MARKER[1:]
        try:
            mfd = os.open(marker, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd)
        except OSError:
            mfd = None
        text = ""
        if mfd is not None:
            with os.fdopen(mfd, "rb") as f:
                if stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                    text = f.read().decode("utf-8", "surrogateescape")
        lines = text.split("\n")
        if not text or lines[0] != MARKER_HEADER:
            fail("%s is not empty and is no volume that qemu-boot laid out (no %s in it):"
                 " refusing to touch it" % (self.path, MARKER))
        for line in lines[1:]:
            if not line:
                continue
            path, _, record = line.partition("\t")
            if not _valid_listed(path):
                fail("%s%s lists '%s', no path of a volume: refusing to touch %s"
                     % (self.path, MARKER, line, self.path))
            self.ours[path] = record
        held = [os.stat(s) for s in sources if os.path.exists(s)]
        for rel, st in self._walk(fd):
            # The list, and the next one of a run stopped as it wrote it.
            if rel in (MARKER, MARKER + ".new") and stat.S_ISREG(st.st_mode):
                continue
            if stat.S_ISDIR(st.st_mode) and rel + "/" in self.ours:
                continue
            if stat.S_ISREG(st.st_mode) and rel in self.ours:
                if self.ours[rel] in (PENDING, _record(st)) or any(os.path.samestat(st, h) for h in held):
                    continue
                fail("%s holds %s, which changed since qemu-boot wrote it: refusing to touch %s"
                     % (self.path, rel, self.path))
            fail("%s holds %s, which qemu-boot did not write: refusing to touch %s"
                 % (self.path, rel, self.path))

    def _walk(self, fd, rel=""):
        for name in sorted(os.listdir(fd)):
            st = os.stat(name, dir_fd=fd, follow_symlinks=False)
            path = rel + "/" + name
            yield path, st
            if stat.S_ISDIR(st.st_mode):
                sub = os.open(name, DIR_FLAGS, dir_fd=fd)
                try:
                    yield from self._walk(sub, path)
                finally:
                    os.close(sub)

    def hold(self):
        """Makes DIR if it is new and holds it, locked against another run."""
        try:
            os.makedirs(self.path, 0o755, exist_ok=True)
        except OSError as err:
            fail("cannot create %s: %s" % (self.path, reason(err)))
        try:
            self.fd = os.open(self.path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError as err:
            fail("cannot open %s: %s" % (self.path, reason(err)))
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            fail("%s is in use by another qemu-boot" % self.path)

    def hold_private(self, path):
        os.mkdir(path, 0o700)
        self.fd = os.open(path, DIR_FLAGS)

    def recheck(self, sources):
        self._check(self.fd, sources)

    def _open_parent(self, vpath, create=False):
        """The directory that holds VPATH, opened name by name without
        following a link, and VPATH's last name."""
        parts = _parts(vpath)
        fd = os.dup(self.fd)
        try:
            for name in parts[:-1]:
                if create:
                    try:
                        os.mkdir(name, 0o755, dir_fd=fd)
                    except FileExistsError:
                        pass
                sub = os.open(name, DIR_FLAGS, dir_fd=fd)
                os.close(fd)
                fd = sub
        except BaseException:
            os.close(fd)
            raise
        return fd, parts[-1]

    def clear(self):
        """Removes what the earlier volume's list holds, files first, the
        deepest directory first; the check found nothing else there."""
        for p in [p for p in self.ours if not p.endswith("/")] + [MARKER]:
            self._remove(p, os.unlink)
        for p in sorted((p for p in self.ours if p.endswith("/")), key=len, reverse=True):
            self._remove(p[:-1], os.rmdir)
        self.ours = {}

    def _remove(self, vpath, remove):
        """REMOVE (unlink or rmdir) on VPATH; one already gone is no error."""
        try:
            fd, name = self._open_parent(vpath)
        except OSError:
            return
        try:
            remove(name, dir_fd=fd)
        except OSError:
            pass
        finally:
            os.close(fd)

    def mkdirs(self, vpaths):
        """The directories VPATHS, parents first, listed before they are made."""
        self.dirs_written += vpaths
        self.marker_write()
        for p in vpaths:
            self._mkdir(p)

    def _mkdir(self, vpath):
        fd, name = self._open_parent(vpath, create=True)
        try:
            try:
                os.mkdir(name, 0o755, dir_fd=fd)
            except FileExistsError:
                st = os.stat(name, dir_fd=fd, follow_symlinks=False)
                if not stat.S_ISDIR(st.st_mode):
                    raise
        finally:
            os.close(fd)

    def copy_in(self, src, vpath, check=None):
        """Copies SRC, links followed, to a new file VPATH; CHECK may look
        at the source once it is open."""
        # Not blocked by a FIFO put where a regular file was planned.
        sfd = os.open(src, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        if not stat.S_ISREG(os.fstat(sfd).st_mode):
            os.close(sfd)
            fail("%s is no regular file that can be read" % src)
        os.set_blocking(sfd, True)
        with os.fdopen(sfd, "rb") as f:
            if check:
                check(f)
            st = os.fstat(f.fileno())
            fd, name = self._open_parent(vpath, create=True)
            self.written[vpath] = PENDING
            self.marker_write()
            try:
                try:
                    out = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                                  st.st_mode & 0o755, dir_fd=fd)
                except BaseException:
                    # Not made: what lies there may be someone else's.
                    del self.written[vpath]
                    self.marker_write()
                    raise
                try:
                    _copy_sparse(f.fileno(), out, st.st_size)
                    self.written[vpath] = _record(os.fstat(out))
                except BaseException:
                    os.unlink(name, dir_fd=fd)
                    del self.written[vpath]
                    self.marker_write()
                    raise
                finally:
                    os.close(out)
            finally:
                os.close(fd)

    def marker_write(self):
        """The list of what this run wrote, replaced in one rename."""
        lines = [MARKER_HEADER]
        entries = [p + "/" for p in self.dirs_written]
        entries += ["%s\t%s" % (p, r) for p, r in self.written.items()]
        lines += sorted(set(entries), key=lambda s: s.encode("utf-8", "surrogateescape"))
        data = ("\n".join(lines) + "\n").encode("utf-8", "surrogateescape")
        tmp = MARKER[1:] + ".new"
        try:
            os.unlink(tmp, dir_fd=self.fd)
        except FileNotFoundError:
            pass
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                     0o644, dir_fd=self.fd)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)
        os.rename(tmp, MARKER[1:], src_dir_fd=self.fd, dst_dir_fd=self.fd)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def _copy_sparse(src, dst, size):
    """The data of SRC into DST, its holes left as holes; a file that
    says it is empty (as those of /proc do) read to its end."""
    if size == 0:
        while _copy_read(src, dst, 1 << 16):
            pass
        return
    pos = 0
    while pos < size:
        try:
            data = os.lseek(src, pos, os.SEEK_DATA)
        except OSError as err:
            if err.errno == errno.ENXIO:
                break
            data = pos
        try:
            hole = os.lseek(src, data, os.SEEK_HOLE)
        except OSError:
            hole = size
        os.lseek(src, data, os.SEEK_SET)
        os.lseek(dst, data, os.SEEK_SET)
        left = hole - data
        while left > 0:
            try:
                n = os.copy_file_range(src, dst, min(left, 1 << 30))
            except OSError as err:
                if err.errno not in (errno.EXDEV, errno.ENOSYS, errno.EINVAL, errno.EOPNOTSUPP):
                    raise
                n = _copy_read(src, dst, min(left, 1 << 20))
            if n == 0:
                break
            left -= n
        pos = hole
    os.ftruncate(dst, size)


def _copy_read(src, dst, count):
    chunk = os.read(src, count)
    view = memoryview(chunk)
    while view:
        n = os.write(dst, view)
        view = view[n:]
    return len(chunk)
