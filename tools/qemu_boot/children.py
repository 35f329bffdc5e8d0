# SPDX-License-Identifier: MIT
"""The programs a run starts, stopped with it: a signal ends the run at
once, and whatever still runs is stopped on the way out."""
import os
import signal
import subprocess

running = set()
groups = set()      # those whose process group is their own


class Stopped(Exception):
    def __init__(self, name, number):
        super().__init__(name)
        self.name = name
        self.number = number


def _on_signal(number, _frame):
    for s in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        signal.signal(s, signal.SIG_IGN)
    raise Stopped(signal.Signals(number).name, number)


def catch_signals():
    """SIGHUP, SIGINT and SIGTERM end the run, unless ignored when it began
    (as nohup and a shell's background jobs do)."""
    for s in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        if signal.getsignal(s) != signal.SIG_IGN:
            signal.signal(s, _on_signal)


def _child_signals():
    # Started with the default dispositions this run was given, not ours.
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def start(cmd, **kw):
    p = subprocess.Popen(cmd, preexec_fn=_child_signals, **kw)
    running.add(p)
    return p


def wait(p):
    try:
        return p.wait()
    finally:
        if p.returncode is not None:
            running.discard(p)


def run(cmd, stdin=subprocess.DEVNULL, stdout=None, stderr=None, cwd=None, env=None, pass_fds=()):
    """A step that may take long, run so that a signal stops it at once,
    with whatever it started (swtpm_setup starts a swtpm): in a process
    group of its own, away from the terminal's keys."""
    p = start(cmd, stdin=stdin, stdout=stdout, stderr=stderr, cwd=cwd, env=env, pass_fds=pass_fds,
              process_group=0)
    groups.add(p)
    out, err = p.communicate()
    running.discard(p)
    groups.discard(p)
    return subprocess.CompletedProcess(cmd, p.returncode, out, err)


def _signal(p, number):
    try:
        if p in groups:
            os.killpg(p.pid, number)
        else:
            p.send_signal(number)
    except OSError:
        pass


def stop(p, grace=5.0):
    if p.poll() is None or p in groups:
        _signal(p, signal.SIGTERM)
        try:
            p.wait(grace)
        except subprocess.TimeoutExpired:
            _signal(p, signal.SIGKILL)
            p.wait()
    running.discard(p)
    groups.discard(p)


def stop_all():
    for p in list(running):
        stop(p)


def kill_pid_file(path):
    try:
        with open(path) as f:
            pid = int(f.read().strip())
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError):
        pass
