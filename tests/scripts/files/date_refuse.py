#!/usr/bin/env python3
# label: clock
"""date -s refused by the kernel, without ever changing this machine's clock: in a user
namespace, and as root without CAP_SYS_TIME, date reports "cannot set date" with the
error text, still prints the time and exits 1 (the clock was not set). The text given is
the current time, so even a kernel that let it through would move the clock by less than
a second; the capability case runs only after the drop is seen in /proc/self/status.
"""

import os
import shutil
import subprocess
import sys

from _date_common import (BIN, CAP_SYS_TIME, base_env, check, date_cmd, failures,
                          now_text)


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
