#!/usr/bin/env python3
# label: namespace
"""Load: many telnet sessions open at once on our telnetd, each running a command of its
own and checking its output, then logging out; no session may stall the others, the
daemon spends no CPU time while every session sits idle at its prompt, and all of its
children and descriptors are gone afterwards.

    telnetd_load.py            the lean form CTest runs
    telnetd_load.py --full     200 sessions (bench/transfer.py runs this)
    telnetd_load.py --count N
"""

import argparse
import os
import selectors
import shutil
import socket
import sys
import time

import zxrun
from _telnetd_common import Daemon, bin_path, read_until
from _tftp_common import check, finish


def children(pid):
    try:
        return open(f"/proc/{pid}/task/{pid}/children").read().split()
    except OSError:
        return []


class Session:
    def __init__(self, i, sock):
        self.i, self.sock = i, sock
        self.buf = b""
        self.state = "prompt"
        self.marker = f"zr-{i}-{i * 7}\r\n".encode()
        self.started = time.monotonic()
        self.answered = None


def run_sessions(d, count, deadline):
    sel = selectors.DefaultSelector()
    sessions = []
    # One after the other, each once the daemon took it (its first bytes arrived): the
    # listening backlog is 1, so a burst of connections would wait on SYN retries.
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", 23), timeout=10)
        first = s.recv(65536)
        s.setblocking(False)
        sess = Session(i, s)
        sess.buf = first
        if first.endswith(b"$ "):
            sess.state = "idle"   # the whole greeting came in the first read
        sessions.append(sess)
        sel.register(s, selectors.EVENT_READ, sess)
    idle_cpu = None
    while time.monotonic() < deadline:
        states = [x.state for x in sessions]
        if all(st == "closed" for st in states):
            break
        if idle_cpu is None and all(st == "idle" for st in states):
            # every session at its prompt, nobody typing: the daemon must sleep
            before = d.cpu_ticks()
            time.sleep(1.0)
            idle_cpu = d.cpu_ticks() - before
            for x in sessions:
                x.sock.sendall(f"echo zr-{x.i}-$(({x.i}*7))\r\n".encode())
                x.state = "output"
        for key, _ in sel.select(timeout=0.5):
            x = key.data
            try:
                data = x.sock.recv(65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                data = b""
            if not data:
                sel.unregister(x.sock)
                x.sock.close()
                x.state = "closed" if x.state == "exiting" else "lost"
                continue
            x.buf += data
            if x.state == "prompt" and x.buf.endswith(b"$ "):
                x.state = "idle"
            elif x.state == "output" and x.marker in x.buf:
                x.answered = time.monotonic()
                x.sock.sendall(b"exit\r\n")
                x.state = "exiting"
    for x in sessions:
        if x.state != "closed":
            try:
                sel.unregister(x.sock)
            except (KeyError, ValueError):
                pass
            x.sock.close()
    return sessions, idle_cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--full", action="store_true")
    ap.add_argument("--count", type=int)
    a = ap.parse_args()
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("SKIP: needs root for namespaces")
        return zxrun.SKIP
    emulated = bool(os.environ.get("ZX_EMULATOR"))
    count = a.count or (200 if a.full else 10 if emulated else 40)
    with Daemon(["-l", bin_path("sh")]) as d:
        # one session first, so that what the daemon opens once (the log socket) is open
        warm = d.connect()
        read_until(warm, b"$ ", timeout=20)
        warm.close()
        end = time.monotonic() + 10
        while children(d.pid) and time.monotonic() < end:
            time.sleep(0.02)
        fds_before = d.fd_count()
        start = time.monotonic()
        sessions, idle_cpu = run_sessions(d, count, start + (60 if emulated else 30) +
                                          count * (0.5 if emulated else 0.1))
        wall = time.monotonic() - start
        end = time.monotonic() + 20
        while children(d.pid) and time.monotonic() < end:
            time.sleep(0.05)
        kids = children(d.pid)
        bad = [(x.i, x.state, x.buf[-80:]) for x in sessions if x.state != "closed"]
        answered = [x.answered - x.started for x in sessions if x.answered]
        print(f"{count} sessions in {wall:.1f} s; slowest answer after "
              f"{max(answered) if answered else 0:.2f} s; daemon CPU while idle: {idle_cpu} ticks")
        check(f"{count} sessions at once, each answered and closed", not bad, repr(bad[:5]))
        check("the daemon sleeps while every session is idle",
              idle_cpu is not None and idle_cpu <= 2, repr(idle_cpu))
        check("no session left behind", not kids and d.fd_count() <= fds_before,
              repr((kids[:5], fds_before, d.fd_count())))
    return finish()


if __name__ == "__main__":
    sys.exit(main())
