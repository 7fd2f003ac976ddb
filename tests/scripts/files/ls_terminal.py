#!/usr/bin/env python3
# label: pty
"""ls on a real terminal: columns sized from the terminal's width (minus one), filled
down or across, and one name per line when asked; the same listing into a pipe is one
name per line."""

import os
import subprocess
import sys
import tempfile

import ptydrive
import zxrun

NAMES = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu".split()

# Longest name 7 plus the gap of 2: 9 columns each.
CASES = [
    # (terminal columns, ls arguments, expected rows)
    (80, [], ["alpha    delta    eta      iota     lambda   theta",
              "beta     epsilon  gamma    kappa    mu       zeta"]),
    (40, [], ["alpha    epsilon  iota     mu",
              "beta     eta      kappa    theta",
              "delta    gamma    lambda   zeta"]),
    # 37 columns wide is 36 usable: still 4 columns of 9
    (37, [], ["alpha    epsilon  iota     mu",
              "beta     eta      kappa    theta",
              "delta    gamma    lambda   zeta"]),
    # 36 wide is 35 usable: 3 columns
    (36, [], ["alpha    eta      lambda",
              "beta     gamma    mu",
              "delta    iota     theta",
              "epsilon  kappa    zeta"]),
    (80, ["-x"], ["alpha    beta     delta    epsilon  eta      gamma    iota     kappa",
                  "lambda   mu       theta    zeta"]),
    # -w overrides the terminal, without the subtraction
    (80, ["-w", "27"], ["alpha    eta      lambda",
                        "beta     gamma    mu",
                        "delta    iota     theta",
                        "epsilon  kappa    zeta"]),
    (80, ["-1"], sorted(NAMES)),
]


def run_on_terminal(columns, args, cwd):
    argv, exe = zxrun.command("ls", args)
    r = ptydrive.run(argv, rows=24, cols=columns, on_pty="1", cwd=cwd, timeout=30,
                     env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"}, executable=exe)
    return r.pty, r.status


def main():
    zxrun.zentrix()
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name in NAMES:
            open(os.path.join(tmp, name), "w").close()
        for columns, args, rows in CASES:
            out, status = run_on_terminal(columns, args, tmp)
            want = "".join(row + "\n" for row in rows)
            if out != want or status != ("exit", 0):
                failures += 1
                print(f"FAIL {columns} columns, ls {' '.join(args)}: status {status}")
                print("  expected:\n" + want)
                print("  got:\n" + out)
        # Into a pipe the same listing is one name per line.
        argv, exe = zxrun.command("ls", [])
        r = subprocess.run(argv, executable=exe, cwd=tmp, capture_output=True, text=True)
        if r.stdout != "".join(n + "\n" for n in sorted(NAMES)):
            failures += 1
            print("FAIL pipe: got\n" + r.stdout)
    if failures:
        return 1
    print(f"PASS {len(CASES) + 1} terminal layouts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
