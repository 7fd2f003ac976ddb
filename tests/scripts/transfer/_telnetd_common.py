#!/usr/bin/env python3
"""Our telnetd in a box of its own (network, mount, pid namespaces: port 23 on the box's
loopback, a private /dev with its own devpts, /dev/log bound to a socket the test reads),
and the test's main thread moved into the box's network namespace while it runs, so
that sockets and clients the test starts (Debian's telnet on a pty) reach it."""

import ctypes
import os
import socket
import subprocess
import threading
import time

from nsbox import Box
from peers import DatagramSink

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)
ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "HOME": "/", "PS1": "zr$ ", "ENV": "",
       "ASAN_OPTIONS": "detect_leaks=0:verify_asan_link_order=0"}


def bin_path(name):
    return os.path.join(os.environ["ZX_BIN"], name)


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e))


class Daemon:
    """with Daemon(["-l", bin_path("sh")]) as d: d.connect(); d.messages(); d.pid"""

    def __init__(self, args, bind=(), env=None, extra_script=""):
        self.args = list(args)
        self.sink = DatagramSink("unix")
        self.box = Box(net=True, log_socket=self.sink.path, bind=bind)
        self.env = dict(ENV, **(env or {}))
        self.extra = extra_script
        self.proc = None
        self.pid = None
        self._home = None
        # the log socket is read all the time: a full one would block the daemon's syslog
        self._draining = True
        self._drain = threading.Thread(target=self._drain_log, daemon=True)

    def _drain_log(self):
        while self._draining:
            try:
                self.sink.recv(timeout=0.2)
            except OSError:
                return

    def __enter__(self):
        self._drain.start()
        self.box.stage()
        script = self.extra + '"$@" || exit $?; exec sleep 600'
        self.proc = self.box.popen(["sh", "-c", script, "sh", bin_path("telnetd"), "-p", "23",
                                    *self.args], env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self._home = os.open("/proc/self/ns/net", os.O_RDONLY)
        end = time.monotonic() + 20
        pid1 = None
        while time.monotonic() < end and pid1 is None:
            pid1 = self.box.pid1(self.proc)
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        if pid1 is None:
            out, err = self.proc.communicate(timeout=10)
            raise RuntimeError(f"the box did not start: {err!r}")
        fd = os.open(f"/proc/{pid1}/ns/net", os.O_RDONLY)
        try:
            _setns(fd)
        finally:
            os.close(fd)
        self.pid1 = pid1
        # the daemon listens once the box's shell has moved on to sleep
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                break
            try:
                socket.create_connection(("127.0.0.1", 23), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        self.pid = self._daemon_pid()
        return self

    def _daemon_pid(self, timeout=20):
        """The daemon: PID 1's child once PID 1 has moved on to sleep (the process that
        was started has become the daemon's parent no more)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                comm = open(f"/proc/{self.pid1}/comm").read().strip()
                kids = open(f"/proc/{self.pid1}/task/{self.pid1}/children").read().split()
            except OSError:
                return None
            if comm == "sleep" and kids:
                return int(kids[0])
            time.sleep(0.02)
        return None

    def connect(self, timeout=10):
        s = socket.create_connection(("127.0.0.1", 23), timeout=timeout)
        return s

    def messages(self, count=0, timeout=2.0):
        """The log lines so far, after waiting (up to timeout) for count of them."""
        end = time.monotonic() + timeout
        while len(self.sink.received) < count and time.monotonic() < end:
            time.sleep(0.02)
        return list(self.sink.received)

    def cpu_ticks(self):
        f = open(f"/proc/{self.pid}/stat").read().rsplit(") ", 1)[1].split()
        return int(f[11]) + int(f[12])

    def fd_count(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def __exit__(self, *exc):
        try:
            if self._home is not None:
                _setns(self._home)
                os.close(self._home)
                self._home = None
        finally:
            self.box.close()
            self._draining = False
            self._drain.join(timeout=2)
            self.sink.close()


def read_until(sock, marker, timeout=10):
    """Bytes from sock until marker appears (or timeout); returns all read."""
    end = time.monotonic() + timeout
    got = b""
    while marker not in got and time.monotonic() < end:
        sock.settimeout(max(0.01, end - time.monotonic()))
        try:
            data = sock.recv(65536)
        except socket.timeout:
            break
        if not data:
            break
        got += data
    return got
