"""The soak of process 1, shared by the lean CTest form (tests/scripts/init/reliability.py)
and the full one (bench/init_soak.py): init in a box reaps a hundred orphans, then takes a
storm of SIGHUP reloads while three respawn entries fail at once, over and over. Sampled
all along: zombies, the long-running entry's processes, init's memory and descriptors, and
how often each failing entry was started."""

import os
import re
import signal
import time

import _initbox as ib

ORPHANS = 100
TABLE = ("::respawn:/bin/true\n::respawn:/bin/false\n::respawn:/bin/sh -c exit\n"
         "::respawn:/bin/sleep 1000\n::once:/etc/zi-orphans\n")
FILES = {"zi-orphans": (f"#!/bin/sh\nfor i in $(seq {ORPHANS}); do /bin/sleep 0.5 & done\n"
                        "echo orphans-made\n", 0o755)}
FAST = ("/bin/true", "/bin/false", "/bin/sh")


def memory(pid):
    """(RssAnon, VmRSS) in KiB and the number of open descriptors."""
    kib = ib.status_kib(pid)
    return kib.get("RssAnon", 0), kib.get("VmRSS", 0), len(os.listdir(f"/proc/{pid}/fd"))


def run(seconds, rate=200, report=print, check_memory=True):
    """Runs the soak for `seconds` of storm at `rate` SIGHUPs a second; returns a dict of
    figures and a list of problems (empty when init held). check_memory=False leaves out
    the flat-memory check, for builds whose PID 1 is not our code alone (the sanitizers'
    quarantine keeps freed blocks, an emulator's translation cache grows)."""
    problems = []
    figures = {}
    with ib.InitBox(TABLE, files=FILES) as b:
        b.expect("orphans-made\r\n")
        pid1 = b.pid1()
        time.sleep(1.5)          # the orphans end after half a second
        procs = b.processes()
        zombies = [p for p in procs if p[1] == "Z"]
        sleeps = [p for p in procs if p[3] == "sleep"]
        figures["orphans_left"] = len(sleeps) - 1
        if len(zombies) > len(FAST) or len(sleeps) != 1:
            problems.append(f"orphans not reaped: {len(zombies)} zombies, {len(sleeps)} sleeps")
        mem_start = memory(pid1)
        mark = len(b.log_lines())
        start = time.monotonic()
        sent = 0
        worst_zombies = 0
        doubled = lost = 0
        next_sample = start
        while time.monotonic() - start < seconds:
            os.kill(pid1, signal.SIGHUP)
            sent += 1
            now = time.monotonic()
            if now >= next_sample:
                next_sample = now + 0.25
                procs = b.processes()
                worst_zombies = max(worst_zombies, sum(1 for p in procs if p[1] == "Z"))
                n = sum(1 for p in procs if p[3] == "sleep")
                doubled += n > 1
                lost += n < 1
            time.sleep(1.0 / rate)
        took = time.monotonic() - start
        time.sleep(1.5)
        logs = b.log_lines()[mark:]
        mem_end = memory(pid1)
        alive = b.proc.poll() is None and b.pid1() == pid1
        reloads = sum(1 for m in logs if m == "init: \rReloading /etc/inittab")
        starts = {path: sum(1 for m in logs if m.endswith(f": '{path}'")) for path in FAST}
        figures.update(seconds=round(took, 1), sighups=sent, reloads=reloads,
                       worst_zombies=worst_zombies, starts=starts,
                       rss_anon_kib=(mem_start[0], mem_end[0]),
                       rss_kib=(mem_start[1], mem_end[1]), fds=(mem_start[2], mem_end[2]))
        if not alive:
            problems.append("init is gone")
        if worst_zombies > len(FAST):
            problems.append(f"{worst_zombies} zombies at once")
        if doubled or lost:
            problems.append(f"the long-running entry doubled {doubled}x, missing {lost}x")
        for path, n in starts.items():
            # at most once a turn of the main loop (a second), and never left out
            if n > took + 2 or n < took / 2:
                problems.append(f"{path} started {n} times in {took:.1f} s")
        if (check_memory and mem_end[0] > mem_start[0] + 8) or mem_end[2] != mem_start[2]:
            problems.append(f"memory or descriptors grew: {mem_start} -> {mem_end}")
        if reloads < sent / 20:
            problems.append(f"only {reloads} reloads for {sent} SIGHUPs")
        report(f"soak: {figures}")
    return figures, problems
