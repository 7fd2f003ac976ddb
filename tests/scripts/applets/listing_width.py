#!/usr/bin/env python3
# label: applets
"""The applet listing wraps by the width of standard input's terminal: a line is ended
(with a comma) once it passes width-20 columns, the tab counted as one, and each
continuation starts with a tab; without a terminal, or one under 2 columns, 80 is used."""

import re
import sys

import ptydrive
import zxrun

# (what, columns of the pty, descriptors on the pty, args, the width the listing uses)
CASES = [
    ("80 columns", 80, "0", [], 80),
    ("40 columns", 40, "0", [], 40),
    ("25 columns: a name per line once past 5", 25, "0", [], 25),
    ("2 columns: the limit is below zero", 2, "0", [], 2),
    ("1 column counts as 80", 1, "0", [], 80),
    ("0 columns counts as 80", 0, "0", [], 80),
    ("stdin not a terminal: 80", 30, "", [], 80),
    ("only stdin's terminal counts, not stdout's", 30, "1", [], 80),
    ("zentrix --help lists the same way", 25, "0", ["--help"], 25),
    ("zentrix zentrix lists the same way", 25, "0", ["zentrix"], 25),
]


def main():
    names = zxrun.applet_names()
    failures = 0
    for what, cols, on_pty, args, width in CASES:
        argv, exe = zxrun.command("zentrix", args)
        r = ptydrive.run(argv, rows=24, cols=cols, on_pty=on_pty, executable=exe,
                         env={"LC_ALL": "C"}, timeout=20 if zxrun.emulator() else 5)
        err = r.stderr.decode("utf-8", "replace")
        banner = err.split("\n", 1)[0]
        want = zxrun.expected_listing(names, banner, width)
        problems = []
        if not re.fullmatch(zxrun.BANNER_RE, banner):
            problems.append(f"banner {banner!r}")
        if r.status != ("exit", 0):
            problems.append(f"status {r.status}")
        if err != want:
            problems.append(f"listing:\n{err!r}\n  expected:\n{want!r}")
        out = r.stdout if r.stdout is not None else r.pty.encode()
        if out:
            problems.append(f"standard output not empty: {out!r}")
        # the shape, stated on its own so a wrong expectation cannot hide it
        body = err.split("Currently defined functions:\n", 1)[-1].rstrip("\n").split("\n")
        for prev, line in zip(body, body[1:]):
            if not prev.endswith(",") or not line.startswith("\t"):
                problems.append(f"bad continuation {prev!r} -> {line!r}")
        for line in body[:-1]:
            if len(line) - 1 <= width - 20:  # the comma is not counted
                problems.append(f"line wrapped before the limit: {line!r}")
        if problems:
            failures += 1
            print(f"FAIL {what}: " + "\n  ".join(problems))
        else:
            print(f"ok   {what}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
