# SPDX-License-Identifier: MIT
"""A FAT32 image of a laid-out directory, for what QEMU's FAT16 view of a
directory cannot hold: about 500 MiB and 512 root entries."""
import os
import subprocess

from . import children
from .report import fail, step_error, stderr_text


def make(dir_fd, image, total_bytes, names, env):
    """DIR_FD is the laid-out directory, held open: mcopy reads it by its
    descriptor, so that no name of it is read as a drive ("x:vol")."""
    mib = (total_bytes + names * 4096) // 1048576 * 17 // 16 + 64
    env = dict(env, MTOOLS_SKIP_CHECK="1")
    try:
        with open(image, "wb") as f:
            f.truncate(mib << 20)
    except OSError as err:
        fail("cannot make the FAT32 image: %s" % err.strerror)
    r = children.run(["mformat", "-i", image, "-F", "-T", str(mib * 2048), "-h", "64", "-s", "32", "::"],
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    if r.returncode != 0:
        fail("mformat failed: %s" % step_error(stderr_text(r.stderr)))
    fd = os.dup(dir_fd)
    try:
        directory = "/proc/self/fd/%d" % fd
        entries = [os.path.join(directory, n) for n in sorted(os.listdir(fd))]
        r = children.run(["mcopy", "-s", "-Q", "-i", image, "--"] + entries + ["::/"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, pass_fds=(fd,))
    finally:
        os.close(fd)
    if r.returncode != 0:
        fail("cannot copy the volume into its FAT32 image: %s" % step_error(stderr_text(r.stderr)))
