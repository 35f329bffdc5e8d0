# SPDX-License-Identifier: MIT
"""What goes where on the volume, and whether FAT can hold it, decided
before anything is fetched or touched."""
import os
import re
import stat

from .report import fail, is_control

FAT_FILE_MAX = (1 << 32) - 1
NAME_MAX = 255
CLUSTER = 8192
FAT_BAD = set('"*:<>?\\|')


def volume_path(path, what):
    """A volume path as FAT holds it: one / between names, no . or ..,
    no character that FAT names cannot hold, no name over 255 bytes."""
    p = re.sub("/+", "/", "/" + path)
    if p == "/" or p.endswith("/"):
        fail("%s: the volume path names no file" % what)
    parts = p[1:].split("/")
    if any(part in (".", "..") for part in parts):
        fail("%s: volume paths have no . or .. components" % what)
    if any(is_control(c) or c in FAT_BAD for c in p):
        fail('%s: FAT names hold no control characters and none of " * : < > ? \\ |' % what)
    for part in parts:
        if len(part.encode("utf-8", "surrogateescape")) > NAME_MAX:
            fail("%s: a name on the volume is at most %d bytes, and %s... is longer"
                 % (what, NAME_MAX, part[:40]))
    return p


class Entry:
    """One file to copy: its source and its volume path."""

    def __init__(self, src, dst):
        self.src = src
        self.dst = dst


class Plan:
    """Every name the volume will hold, by its case-folded form: FAT finds
    a file whatever the case, so two names that differ only in case are one."""

    def __init__(self):
        self.names = {}          # folded: (path, kind, origin)
        self.root_entries = 1
        self.total_bytes = 0
        self.files = []          # Entry, in the order given
        self.dirs = []           # DIR operands, whole
        self.dir_entries = {}    # DIR operand: its Entry list

    def entries(self):
        """Every file to copy: those given, then those of the DIR operands."""
        return self.files + [e for d in self.dirs for e in self.dir_entries[d]]

    def name_claim(self, p, kind, origin):
        key = p.lower()
        have = self.names.get(key)
        if have:
            if kind == "d" and have[1] == "d" and have[0] == p:
                return
            fail("%s (%s) and %s (%s) are one name on the FAT volume, whose names ignore case"
                 % (p, origin, have[0], have[2]))
        self.names[key] = (p, kind, origin)
        # A root name takes one entry and one per 13 characters of its long name.
        if p.count("/") == 1:
            self.root_entries += 1 + (len(p) + 11) // 13
        if kind != "f":
            self.total_bytes += CLUSTER

    def path_claim(self, p, kind, origin):
        """Claims P and every directory above it."""
        parent = p[:p.rfind("/")]
        while parent:
            have = self.names.get(parent.lower())
            if have and have[1] == "d" and have[0] == parent:
                break
            self.name_claim(parent, "d", "a directory of %s, %s" % (p, origin))
            parent = parent[:parent.rfind("/")]
        self.name_claim(p, kind, origin)

    def size_add(self, size, what):
        if size > FAT_FILE_MAX:
            fail("%s is %d bytes: a FAT file holds at most %d" % (what, size, FAT_FILE_MAX))
        # In clusters of 8 KiB, as QEMU's FAT16 view lays files out.
        self.total_bytes += (size + CLUSTER - 1) // CLUSTER * CLUSTER

    def file(self, src, dst, origin):
        try:
            st = os.stat(src)
            readable = stat.S_ISREG(st.st_mode) and os.access(src, os.R_OK)
        except OSError:
            readable = False
        if not readable:
            fail("%s is no regular file that can be read" % src)
        self.path_claim(dst, "f", origin)
        self.size_add(st.st_size, src)
        self.files.append(Entry(src, dst))

    def directory(self, src):
        """The contents of SRC, links followed, onto the root."""
        if not (os.access(src, os.R_OK) and os.access(src, os.X_OK)):
            fail("cannot read the directory %s" % src)
        entries = []
        for rel, st in _walk(src):
            what = "%s/%s" % (src, rel)
            p = volume_path(rel, what)
            if st is not None and stat.S_ISREG(st.st_mode):
                self.path_claim(p, "f", what)
                self.size_add(st.st_size, what)
                entries.append(Entry(what, p))
            elif st is not None and stat.S_ISDIR(st.st_mode):
                self.path_claim(p, "d", what)
            else:
                fail("%s is no regular file or directory" % what)
        self.dirs.append(src)
        self.dir_entries[src] = entries

    def utf8_check(self):
        """QEMU's FAT view and mtools turn names into UTF-16: each must be UTF-8."""
        for p, _, _ in self.names.values():
            if any(0xDC80 <= ord(c) <= 0xDCFF for c in p):
                fail("%s: a FAT name is UTF-8 here, and this one is not" % p)

    def kinds(self):
        """Every path and its kind, directories first, parents before children."""
        return sorted(((p, kind) for p, kind, _ in self.names.values()),
                      key=lambda pk: (pk[1] != "d", pk[0].count("/"), pk[0]))


def _walk(top):
    """Every path under TOP relative to it and its status, links followed;
    a loop or a directory that cannot be listed fails."""
    found = []

    def visit(path, rel, ancestors):
        try:
            names = sorted(os.listdir(path))
        except OSError as err:
            fail("cannot list %s: cannot open directory '%s': %s" % (top, path, err.strerror))
        for name in names:
            full = os.path.join(path, name)
            sub = rel + name
            try:
                st = os.stat(full)
            except OSError:
                st = None  # a link to nothing
            found.append((sub, st))
            if st is not None and stat.S_ISDIR(st.st_mode):
                ident = (st.st_dev, st.st_ino)
                if ident in ancestors:
                    fail("cannot list %s: File system loop detected; '%s' is part of the same"
                         " file system loop as '%s'." % (top, full, ancestors[ident]))
                visit(full, sub + "/", {**ancestors, ident: full})

    st = os.stat(top)
    visit(top, "", {(st.st_dev, st.st_ino): top})
    return found
