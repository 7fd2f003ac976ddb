#!/usr/bin/env python3
# label: peer
"""Our grep against the machine's grep on random lines, patterns and options.

The options are those where both agree by design (one file, no -F with -i, no -L);
each run compares standard output and status. A fixed seed keeps the runs the same."""

import os
import random
import subprocess
import sys
import tempfile

ALPHABET = "abcAB .x_"
OPTION_SETS = ["", "-c", "-n", "-v", "-i", "-x", "-w", "-vc", "-n -A 1", "-n -B 2", "-C 1",
               "-l", "-q", "-E", "-F", "-Fx", "-Fw", "-iw", "-n -A 2 -B 1", "-h", "-H"]
PATTERNS = ["a", "ab", "b.c", "a*b", "^a", "c$", "[ab]c", "x y", "A", "a\\|b", "\\(ab\\)*c",
            "_", "ba*", "a b", "ab\\{2\\}", "[[:upper:]]"]
ERE_PATTERNS = ["a|b", "(ab)+c", "a?b", "b{2}", "^(a|x)"]


def main():
    bin_dir = os.environ.get("ZX_BIN")
    if not bin_dir or not os.path.exists("/bin/grep"):
        return 77
    ours = os.path.join(os.path.abspath(bin_dir), "grep")
    if not os.path.exists(ours):
        return 77
    rnd = random.Random(7)
    env = dict(os.environ, LC_ALL="C")
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "in")
        for case in range(300):
            lines = ["".join(rnd.choice(ALPHABET) for _ in range(rnd.randint(0, 12)))
                     for _ in range(rnd.randint(1, 30))]
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            opts = rnd.choice(OPTION_SETS).split()
            pattern = rnd.choice(ERE_PATTERNS if "-E" in opts else PATTERNS)
            if any(o.startswith("-F") for o in opts):
                pattern = pattern.replace("\\", "").replace("*", "")
            argv = opts + ["-e", pattern, path]
            a = subprocess.run([ours] + argv, capture_output=True, env=env, timeout=20)
            b = subprocess.run(["/bin/grep"] + argv, capture_output=True, env=env, timeout=20)
            if a.stdout != b.stdout or a.returncode != b.returncode:
                failures += 1
                print(f"case {case}: grep {' '.join(argv)}")
                print(f"  input: {lines!r}")
                print(f"  ours ({a.returncode}): {a.stdout!r}")
                print(f"  peer ({b.returncode}): {b.stdout!r}")
                if failures > 10:
                    break
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
