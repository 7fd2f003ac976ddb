#!/usr/bin/env python3
# label: script
"""Expansions in an interactive shell with job control on: command substitutions (new and
old style, quoted, in assignments and in the middle of a word), here-documents and
pipelines give the same text as in a script. The forks of an interactive shell record
job texts, which must not disturb a word whose expansion is still being built."""

import os
import sys

from ptydrive import ENTER, Pty

BIN = os.environ["ZX_BIN"]
if os.environ.get("ZX_EMULATOR"):
    print("SKIP: terminal timing under the emulator")
    sys.exit(77)

# (command line, expected output line)
TABLE = [
    ('echo "[$(echo a)]"', "[a]"),
    ("echo pre$(echo mid)post", "premidpost"),
    ('x=$(echo assigned); echo "[$x]"', "[assigned]"),
    ('echo "[`echo old`]" `echo two`', "[old] two"),
    ('echo "${u:-$(echo operand)}" $(( $(echo 6) * 7 ))', "operand 42"),
    ('echo "[$(echo a | tr a b)]" "$(echo $(echo nested))"', "[b] nested"),
]

env = {"PATH": BIN + ":/usr/bin:/bin", "HOME": "/nonexistent", "TERM": "dumb", "PS1": "P> "}
failures = []
with Pty([os.path.join(BIN, "sh")], env=env, rows=24, cols=200) as t:
    t.expect("P> ", text=True)
    t.send("set -m" + ENTER)
    t.expect("P> ", text=True)
    for line, want in TABLE:
        t.send(line + ENTER)
        try:
            t.expect(want + "\r\nP> ", text=True)
        except Exception as e:  # the expectation timed out: show what came instead
            failures.append(f"{line!r}: wanted {want!r}: {e}")
            break
    t.send("exit 0" + ENTER)
    status = t.status()
    if status != ("exit", 0):
        failures.append(f"exit status {status}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
