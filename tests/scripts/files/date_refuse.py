#!/usr/bin/env python3
# label: clock
"""date -s refused by the kernel, without ever changing this machine's clock: in a user
namespace, and as root without CAP_SYS_TIME, date reports "cannot set date" with the
error text, still prints the time and exits 1 (the clock was not set). The text given is
the current time, so even a kernel that let it through would move the clock by less than
a second; the capability case runs only after the drop is seen in /proc/self/status.
"""

import calendar
import os
import shutil
import subprocess
import sys
import tempfile
import time

import zxrun

BIN = os.environ.get("ZX_BIN")
ZENTRIX = os.environ.get("ZX_ZENTRIX")
HERE = os.path.dirname(os.path.abspath(__file__))
CAP_SYS_TIME = 25
failures = []


def date_cmd(*args):
    """The command line of our date, to run behind unshare or setpriv."""
    if zxrun.emulator():
        return zxrun.command("date", args)[0]
    return [os.path.join(BIN, "date"), *args]


def base_env(**extra):
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "TZ": "UTC0",
           "ASAN_OPTIONS": "detect_leaks=0:verify_asan_link_order=0"}
    env.update(extra)
    return env


def check(what, cond, detail=""):
    if not cond:
        failures.append(what)
        print(f"FAIL {what} {detail}")


def is_dynamic(path):
    """True when the ELF file has a PT_INTERP program header."""
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:4] != b"\x7fELF":
            return False
        is64 = head[4] == 2
        order = "little" if head[5] == 1 else "big"
        num = lambda off, size: int.from_bytes(head[off:off + size], order)
        phoff = num(32, 8) if is64 else num(28, 4)
        phentsize = num(54, 2) if is64 else num(42, 2)
        phnum = num(56, 2) if is64 else num(44, 2)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    for i in range(phnum):
        if int.from_bytes(table[i * phentsize:i * phentsize + 4], order) == 3:
            return True
    return False


def now_text():
    return time.strftime("%H:%M:%S", time.gmtime())


def refusal_in_user_namespace():
    text = now_text()
    r = subprocess.run(["unshare", "--user", "--map-root-user", *date_cmd("-s", text, "+%H")],
                       capture_output=True, text=True, env=base_env())
    check("userns: status 1", r.returncode == 1, repr(r))
    check("userns: message", r.stderr == "date: cannot set date: Operation not permitted\n",
          repr(r.stderr))
    check("userns: still prints", r.stdout == text[:2] + "\n", repr(r.stdout))


def refusal_without_capability():
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        print("SKIP capability case: needs root and setpriv")
        return
    drop = ["setpriv", "--inh-caps=-sys_time", "--bounding-set=-sys_time"]
    status = subprocess.run(drop + ["cat", "/proc/self/status"], capture_output=True,
                            text=True).stdout
    caps = [line.split()[1] for line in status.splitlines() if line.startswith("CapEff:")]
    if not caps or int(caps[0], 16) & (1 << CAP_SYS_TIME):
        print("SKIP capability case: could not drop CAP_SYS_TIME")
        return
    text = now_text()
    r = subprocess.run(drop + date_cmd("-s", text, "+%H"), capture_output=True, text=True,
                       env=base_env())
    check("no capability: status 1", r.returncode == 1, repr(r))
    check("no capability: message",
          r.stderr == "date: cannot set date: Operation not permitted\n", repr(r.stderr))


def main():
    if not BIN:
        print("SKIP: ZX_BIN is not set")
        return 77
    if subprocess.run(["unshare", "--user", "--map-root-user", "true"]).returncode != 0:
        print("SKIP: no user namespaces")
        return 77
    refusal_in_user_namespace()
    refusal_without_capability()
    if failures:
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
