#!/usr/bin/env python3
# label: pty
"""top on a real terminal, inside a PID namespace whose processes the test started: the
first screen about a second after the start and the next one an interval later, the memory
and load lines, the header in reverse video, every process of the namespace and no other,
a busy loop first and the rest by resident size, a large process in megabytes; q and an
interrupt each end it with the terminal's modes given back, and so does a fatal error (a
/proc/meminfo that cannot be read). A /proc/meminfo in the older layout, and one whose
total is 0, are read as such."""

import os
import re
import sys
import termios
import time

from _proc_common import BIN, EMULATED, check, failures, report

SKIP = 77
SLOW = 4 if EMULATED else 1


def modes(t):
    """The local modes of the pty (the master reports the slave's)."""
    return termios.tcgetattr(t.fd)[3]


FIXTURES = ("sh -c 'while :; do :; done' & "
            "/usr/bin/python3 -S -c 'import signal; b = b\"x\" * (30 << 20); signal.pause()' & "
            "sleep 1000 & ")
PROCESS_LINE = re.compile(r"^(?P<pid>[ \d]{5}) (?P<user>\S+) +(?P<state>[RSDZTWI][ W][ <N])  "
                          r"(?P<size>[ \d]{6}[\dM]) (?P<ppid>[ \d]{5}) (?P<cpu>[ \d]\d\.\d) "
                          r"(?P<mem>[ \d]\d\.\d) (?P<name>.*)$")


def box_for(meminfo=None):
    import nsbox
    bind = [(meminfo, "/proc/meminfo")] if meminfo else []
    return nsbox.Box(etc={"passwd": "root:x:0:0:root:/:/bin/sh\n", "group": "root:x:0:\n"},
                     bind=bind, pid1=False)


def screen_rows(t):
    return [row.rstrip() for row in t.screen_lines()]


def process_rows(rows):
    return [m.groupdict() for m in map(PROCESS_LINE.match, rows[4:]) if m]


def kib(size):
    return int(size[:-1]) * 1024 if size.endswith("M") else int(size)


def main_screen(t, start):
    t.expect_screen(r"Load average", timeout=15 * SLOW)
    first = time.monotonic() - start
    if not 0.8 <= first <= 5 * SLOW:
        failures.append(f"first screen after {first:.2f} s, not about 1 s")
    # the busy loop needs a screen's worth of time to stand out: read the second screen
    t.expect(r"\x1b\[H\x1b\[J", timeout=10 * SLOW)
    second = time.monotonic() - start - first
    if not 0.5 <= second <= 4 * SLOW:
        failures.append(f"second screen {second:.2f} s after the first, not about 1 s (-d 1)")
    t.expect(r"COMMAND\x1b\[0m\r?\n(.*\r?\n){5}", timeout=5 * SLOW)
    time.sleep(0.1)
    rows = screen_rows(t)
    if not re.fullmatch(r"Mem: \d+K used, \d+K free, \d+K shrd, \d+K buff, \d+K cached", rows[0]):
        failures.append(f"memory line: {rows[0]!r}")
    if not re.fullmatch(r"Load average: \d+\.\d\d, \d+\.\d\d, \d+\.\d\d    "
                        r"\(State: S=sleeping R=running, W=waiting\)", rows[1]):
        failures.append(f"load line: {rows[1]!r}")
    check("blank line", rows[2], "")
    check("header", rows[3], "  PID USER     STATUS   RSS  PPID %CPU %MEM COMMAND")
    if "\x1b[7m  PID USER     STATUS   RSS  PPID %CPU %MEM COMMAND\x1b[0m" not in t.transcript:
        failures.append("the header is not in reverse video")
    procs = process_rows(rows)
    # PID 1 is the box's shell (its set-up commands took the ids after it); top and the
    # three fixtures it was started with follow
    # Under the emulator top's own /proc entry is the emulator's stand-in (state "0"),
    # which the screen's lines do not match.
    check("the namespace's processes", sorted(p["name"] for p in procs),
          ["python3", "sh", "sh", "sleep"] + ([] if EMULATED else ["top"]))
    check("PID 1", [p["name"] for p in procs if int(p["pid"]) == 1], ["sh"])
    fixtures = [p for p in procs if int(p["pid"]) != 1 and p["name"] != "top"]
    top_pid = int(fixtures[0]["ppid"]) if fixtures else None
    if not EMULATED:
        check("top's own line", [int(p["pid"]) for p in procs if p["name"] == "top"], [top_pid])
    check("the fixtures' parent", {int(p["ppid"]) for p in fixtures}, {top_pid})
    if not procs:
        return
    check("the busy loop comes first", (procs[0]["name"], int(procs[0]["ppid"])), ("sh", top_pid))
    if float(procs[0]["cpu"]) < 30:
        failures.append(f"busy loop at {procs[0]['cpu']} %CPU")
    keys = [(float(p["cpu"]), kib(p["size"])) for p in procs]
    check("sorted by CPU share, then resident size", keys, sorted(keys, reverse=True))
    big = [p for p in procs if p["name"] == "python3"]
    if big and not re.fullmatch(r" +3\dM", big[0]["size"]):
        failures.append(f"30 MB process's size: {big[0]['size']!r}")
    if big and float(big[0]["mem"]) <= 0:
        failures.append(f"30 MB process's memory share: {big[0]['mem']}")
    for p in procs:
        check(f"user of {p['pid']}", p["user"], "root")


def run_top(meminfo=None, keys=None, body=None, want_status=None, what=""):
    import ptydrive
    with box_for(meminfo) as box:
        start = time.monotonic()
        script = ("" if meminfo else FIXTURES) + f"exec {os.path.join(BIN, 'top')} -d 1"
        with ptydrive.Pty(box.argv(["sh", "-c", script]), rows=30, cols=100,
                          timeout=10 * SLOW) as t:
            before = modes(t)
            if body:
                t.expect_screen(r"Load average", timeout=15 * SLOW)
                if modes(t) & termios.ECHO or modes(t) & termios.ICANON:
                    failures.append(f"{what}: echo and line mode still on while top runs")
                body(t, start)
            if keys:
                t.send(keys)
            status = t.status(timeout=10 * SLOW)
            if status not in want_status:
                failures.append(f"{what}: status {status}, wanted one of {want_status}\n"
                                f"{t.transcript[-2000:]!r}")
            after = modes(t)
            check(f"{what}: the terminal's modes given back", after & (termios.ECHO | termios.ICANON),
                  before & (termios.ECHO | termios.ICANON))
            return t


def old_layout(t, start):
    rows = screen_rows(t)
    check("older meminfo layout", rows[0],
          "Mem: 1000K used, 3000K free, 4K shrd, 8K buff, 16K cached")


def zero_total(t, start):
    t.expect(r"COMMAND\x1b\[0m\r?\n(.*\r?\n){2}", timeout=5 * SLOW)
    rows = screen_rows(t)
    check("zero total", rows[0], "Mem: 0K used, 0K free, 0K shrd, 0K buff, 0K cached")
    shares = {p["mem"] for p in process_rows(rows)}
    check("memory shares with a total of 0", shares, {" 0.0"})


def main():
    import nsbox
    import ptydrive
    why = nsbox.usable()
    if why:
        print(f"SKIP: {why}")
        return SKIP
    if ptydrive.pyte is None:
        print("SKIP: needs python3-pyte to read the screen")
        return SKIP
    run_top(body=main_screen, keys="q", want_status=[("exit", 0)], what="q")
    # ^C: top is killed by the interrupt once the terminal is set back (the shell that
    # is PID 1 then ends with 130)
    run_top(body=lambda t, s: None, keys=ptydrive.CTRL_C,
            want_status=[("exit", 130), ("signal", 2)], what="interrupt")

    tmp = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"zp-meminfo-{os.getpid()}")
    os.makedirs(tmp)
    try:
        old = os.path.join(tmp, "old")
        with open(old, "w") as f:
            f.write("        total:    used:    free:  shared: buffers:  cached:\n"
                    "Mem:  4096000  1024000  3072000     4096     8192    16384\n"
                    "Swap:        0        0        0\n")
        zero = os.path.join(tmp, "zero")
        with open(zero, "w") as f:
            f.write("MemTotal: 0 kB\nMemFree: 0 kB\nBuffers: 0 kB\nCached: 0 kB\n")
        run_top(meminfo=old, body=old_layout, keys="q", want_status=[("exit", 0)], what="old layout")
        run_top(meminfo=zero, body=zero_total, keys="q", want_status=[("exit", 0)], what="zero total")
        # unreadable: the diagnostic, status 1, and the modes given back on the way out
        t = run_top(meminfo="/dev/null", want_status=[("exit", 1)], what="meminfo unreadable")
        if "top: failed to read 'meminfo'" not in t.transcript:
            failures.append(f"meminfo unreadable: {t.transcript[-500:]!r}")
    finally:
        for name in os.listdir(tmp):
            os.unlink(os.path.join(tmp, name))
        os.rmdir(tmp)
    return report()


if __name__ == "__main__":
    sys.exit(main())
