#!/usr/bin/env python3
# label: peer
"""Our sed against the machine's sed on random input for scripts where both agree by
design (no q, N at the end, i, c, l or empty matches after a match); each run compares
standard output and status. A fixed seed keeps the runs the same."""

import os
import random
import subprocess
import sys
import tempfile

ALPHABET = "abcx .,/"
SCRIPTS = [
    "s/a/b/", "s/a/b/g", "s/a/b/2", "s/[ab]c/<&>/g", "s/\\(a\\)\\(b*\\)/\\2\\1/g",
    "s/a*b/X/g", "s/^x/Y/", "s/c$/Z/", "s,/,|,g", "y/abc/cab/", "/a/d", "/a/!d",
    "2,4d", "$d", "2,$s/a/A/", "/b/,/c/s/x/-/g", "-n /a/p", "-n $=",
    "=", "-n /x/{p;p}", "1!G;h;$!d", "-n h;$p", "/a/,/a/d",
    "s/./&&/3", "-n /c/,$p", "s/x\\+/+/g", "-r s/(a|b)+/<\\1>/g", "-r s/a{2}/2/",
    "s/a/\\n/;P;D", "$!N;s/\\n/ /", "G", "x;G", "/b/{s/b/B/;s/a/A/}", ":a;s/aa/a/;ta",
    "s/a/b/;tx;s/$/-/;:x", "/x/bend;s/a/-/;:end", "-n /a/w out\n$p",
]


def main():
    bin_dir = os.environ.get("ZX_BIN")
    if not bin_dir or not os.path.exists("/bin/sed"):
        return 77
    ours = os.path.join(os.path.abspath(bin_dir), "sed")
    if not os.path.exists(ours):
        return 77
    rnd = random.Random(11)
    env = dict(os.environ, LC_ALL="C")
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "in")
        for case in range(400):
            lines = ["".join(rnd.choice(ALPHABET) for _ in range(rnd.randint(0, 10)))
                     for _ in range(rnd.randint(1, 12))]
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            script = rnd.choice(SCRIPTS)
            words = script.split(" ", 1) if script.startswith("-") else [script]
            argv = words[:-1] + ["-e", words[-1], path] if len(words) > 1 else ["-e", script, path]
            a = subprocess.run([ours] + argv, capture_output=True, env=env, timeout=20, cwd=tmp)
            b = subprocess.run(["/bin/sed"] + argv, capture_output=True, env=env, timeout=20, cwd=tmp)
            if a.stdout != b.stdout or a.returncode != b.returncode:
                failures += 1
                print(f"case {case}: sed {argv!r}")
                print(f"  input: {lines!r}")
                print(f"  ours ({a.returncode}): {a.stdout!r} {a.stderr!r}")
                print(f"  peer ({b.returncode}): {b.stdout!r}")
                if failures > 10:
                    break
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
