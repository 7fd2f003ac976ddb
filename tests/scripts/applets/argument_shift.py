#!/usr/bin/env python3
# label: applets
"""After "zentrix APPLET a b" the process's own argument area, as /proc/<pid>/cmdline shows
it to other processes, reads "APPLET\\0a\\0b\\0" and then NULs up to its old length: the
leading word zentrix is gone. Needs an applet that stays alive long enough to look at; the
first one of the list below that the build has is used."""

import os
import subprocess
import sys
import tempfile
import time

import zxrun

# (applet, arguments, names in the directory to make FIFOs of): each blocks, reading a
# pipe held open by the test or opening a FIFO that has no writer
CANDIDATES = [
    ("tr", ["a", "b"], []),
    ("cat", ["a", "b"], ["a", "b"]),
    ("wc", ["a", "b"], ["a", "b"]),
    ("grep", ["a", "b"], ["b"]),
    ("sleep", ["30"], []),
    ("sh", ["-c", "read x"], []),
]


def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read()


def state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(") ", 1)[1].split()[0]


def check_shift(applet, args, fifos, argv0):
    tmp = tempfile.mkdtemp(prefix="zx-shift-")
    for name in fifos:
        os.mkfifo(os.path.join(tmp, name))
    original = b"\0".join(w.encode() for w in [argv0, applet] + args) + b"\0"
    shifted = b"\0".join(w.encode() for w in [applet] + args) + b"\0"
    want = shifted + b"\0" * (len(original) - len(shifted))
    argv, exe = zxrun.command(argv0, [applet] + args)
    p = subprocess.Popen(argv, executable=exe, cwd=tmp, stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    got = b""
    try:
        end = time.monotonic() + 5
        while time.monotonic() < end:
            got = cmdline(p.pid)
            if got != original and got != b"":
                break
            time.sleep(0.01)
        alive = p.poll() is None and state(p.pid) not in ("Z", "X")
        time.sleep(0.1)
        got = cmdline(p.pid) if p.poll() is None else got
    finally:
        p.kill()
        _, err = p.communicate()
        for name in fifos:
            os.unlink(os.path.join(tmp, name))
        os.rmdir(tmp)
    label = f"argv[0]={argv0!r}: zentrix {applet} {' '.join(args)}"
    if alive and got == want:
        print(f"ok   {label}")
        return True
    print(f"FAIL {label}\n  cmdline {got!r}\n  want    {want!r}\n  alive {alive}, stderr {err!r}")
    return False


def main():
    zxrun.zentrix()
    if zxrun.emulator():
        print("SKIP: under an emulator /proc shows the emulator's own command line")
        return zxrun.SKIP
    names = zxrun.applet_names()
    chosen = next((c for c in CANDIDATES if c[0] in names), None)
    if chosen is None:
        print(f"SKIP: none of {[c[0] for c in CANDIDATES]} is in this build yet")
        return zxrun.SKIP
    applet, args, fifos = chosen
    results = [check_shift(applet, args, fifos, argv0)
               for argv0 in ("zentrix", zxrun.zentrix(), "-/x/zentrix")]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
