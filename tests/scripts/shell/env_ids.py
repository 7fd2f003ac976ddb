#!/usr/bin/env python3
# label: script
"""ENV of an interactive shell is read when the real and effective ids agree, and never
runs with borrowed rights: started with differing real and effective user or group ids,
the shell either gives the borrowed ids up first (then ENV runs as the real user) or
ignores ENV. The differing ids are made with setreuid/setregid before the exec, so this
needs root."""

import os
import subprocess
import sys
import tempfile

ZX = os.environ["ZX_ZENTRIX"]
EMULATOR = os.environ.get("ZX_EMULATOR", "").split()
NOBODY = 65534

if os.geteuid() != 0:
    print("SKIP: needs root to run the shell with differing real and effective ids")
    sys.exit(77)

failures = []

with tempfile.TemporaryDirectory() as tmp:
    os.chmod(tmp, 0o755)
    envfile = os.path.join(tmp, "envfile")
    with open(envfile, "w") as f:
        f.write("echo from-env; grep -E '^(Uid|Gid):' /proc/$$/status\n")
    os.chmod(envfile, 0o644)

    def ids(ruid, rgid):
        def set_ids():
            # Group first: after the user ids change root may no longer set groups.
            os.setregid(rgid, 0)
            os.setreuid(ruid, 0)
        return set_ids

    table = [
        ("same ids", ids(0, 0), True),
        ("real user differs", ids(NOBODY, 0), False),
        ("real group differs", ids(0, NOBODY), False),
    ]
    for name, pre, must_read in table:
        r = subprocess.run([*EMULATOR, ZX, "sh", "-i", "-c", "echo main"], cwd=tmp, preexec_fn=pre,
                           env={"PATH": "/usr/bin:/bin", "ENV": envfile, "HOME": tmp},
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        out = r.stdout.decode(errors="replace")
        if not out.endswith("main\n"):
            failures.append(f"{name}: the command did not run: {out!r}")
        read = "from-env" in out
        if must_read and not read:
            failures.append(f"{name}: ENV was not read: {out!r}")
        for line in out.splitlines():
            if line.startswith(("Uid:", "Gid:")):
                real, effective = line.split()[1:3]
                if read and real != effective:
                    failures.append(f"{name}: ENV ran with borrowed rights: {line!r}")
        if r.returncode != 0:
            failures.append(f"{name}: status {r.returncode}, stderr {r.stderr!r}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
