#!/usr/bin/env python3
# label: applets
"""A binary installed set-user-ID by mistake: every applet that needs no privilege runs
as the real user (and group), so a link such as whoami or cat gives the caller nothing
the owner has. The copy is owned by root with mode 4755 in a scratch directory; the
caller is nobody."""

import os
import shutil
import subprocess
import sys
import tempfile

import zxrun

if os.geteuid() != 0:
    print("SKIP: needs root to make a set-user-ID root copy")
    sys.exit(zxrun.SKIP)
if zxrun.emulator():
    print("SKIP: the emulator does not honour the set-user-ID bit")
    sys.exit(zxrun.SKIP)
names = zxrun.applet_names()
setpriv = shutil.which("setpriv")
if not setpriv or "whoami" not in names or "cat" not in names:
    print("SKIP: needs setpriv and the whoami and cat applets")
    sys.exit(zxrun.SKIP)

work = tempfile.mkdtemp(prefix="zx-suid-")
try:
    os.chmod(work, 0o755)
    binary = os.path.join(work, "zentrix")
    shutil.copy(zxrun.zentrix(), binary)
    os.chown(binary, 0, 0)
    os.chmod(binary, 0o4755)
    for name in ("whoami", "cat"):
        os.symlink("zentrix", os.path.join(work, name))
    secret = os.path.join(work, "secret")
    with open(secret, "w") as f:
        f.write("root only\n")
    os.chmod(secret, 0o600)

    drop = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
    failures = []
    r = subprocess.run(drop + [os.path.join(work, "whoami")], capture_output=True, text=True)
    if r.returncode != 0 or r.stdout.strip() not in ("nobody", "65534"):
        failures.append(f"whoami ran as {r.stdout.strip()!r} (status {r.returncode}, {r.stderr!r})")
    r = subprocess.run(drop + [os.path.join(work, "cat"), secret], capture_output=True, text=True)
    if r.returncode == 0 or "root only" in r.stdout:
        failures.append(f"cat read a root-only file: status {r.returncode}, {r.stdout!r}")
    if "Permission denied" not in r.stderr:
        failures.append(f"cat did not report the refusal: {r.stderr!r}")
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        sys.exit(1)
    print("PASS: applets without privilege run as the real user")
finally:
    shutil.rmtree(work, ignore_errors=True)
