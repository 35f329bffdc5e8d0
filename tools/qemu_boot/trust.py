# SPDX-License-Identifier: MIT
"""Whether another user could change what a path leads to: rename a
directory on the way and put one of links in its place."""
import os
import stat


def changeable_by_others(directory):
    """The first directory from DIRECTORY (resolved) up to / that a user
    other than this one and root may rename names in: one of theirs, or one
    that others may write and that is not sticky as /tmp is. A part that
    does not exist yet is skipped. None when there is none."""
    path = os.path.realpath(directory)
    while True:
        try:
            st = os.stat(path)
        except OSError:
            st = None
        if st is not None and (st.st_uid not in (0, os.geteuid())
                               or st.st_mode & (stat.S_IWGRP | stat.S_IWOTH)
                               and not st.st_mode & stat.S_ISVTX):
            return path
        if path == "/":
            return None
        path = os.path.dirname(path)
