#!/usr/bin/env python3
# label: namespace
"""A log reader that stops reading never stops process 1: with nobody reading /dev/log
(its queue of ten messages long full), init still reloads on SIGHUP, reaps and restarts
a killed respawn entry; once the reader reads again, init's messages reach it again."""

import os
import signal
import time

import _initbox as ib

ib.require()
t = ib.Failures()
TABLE = "::sysinit:/bin/echo booted\n::respawn:/bin/sleep 1000\n"


def sleepers(b):
    return [p[0] for p in b.processes() if p[3] == "sleep"]


def wait_for(what, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        got = what()
        if got:
            return got
        time.sleep(0.05)
    return what()


with ib.InitBox(TABLE) as b:
    b.expect("booted\r\n")
    first = wait_for(lambda: sleepers(b))
    t.check("booted with one sleeper", len(first) == 1, b.processes())
    b.pause_log()
    # Each reload logs one message: far more than the socket queues.
    for _ in range(30):
        b.signal(signal.SIGHUP)
        time.sleep(0.03)
    if first:
        os.kill(first[0], signal.SIGKILL)
    again = wait_for(lambda: [p for p in sleepers(b) if p not in first])
    t.check("the killed entry came back while nobody read the log", len(again) == 1,
            b.processes())
    zombies = [p for p in b.processes() if p[1] == "Z"]
    t.check("no zombie left", not zombies, zombies)
    b.pause_log(False)
    seen = len(b.log_lines())
    if again:
        os.kill(again[0], signal.SIGKILL)
    try:
        b.wait_log(r"Process '/bin/sleep 1000' \(pid \d+\) exited", start=seen, timeout=10)
        t.check("the log is read again", True)
    except AssertionError as e:
        t.check("the log is read again", False, str(e))
    t.check("init is alive", b.proc.poll() is None)
t.finish()
