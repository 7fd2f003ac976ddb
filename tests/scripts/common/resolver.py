#!/usr/bin/env python3
# label: namespace
"""Runs the resolver unit tests (tests/unit/common/resolver_test.cpp) against fixture
databases: a private mount namespace with a staged /etc (hosts, networks, services,
protocols, nsswitch.conf reading files only) and a network namespace with only its own
loopback, so nothing depends on the host's resolver or network. Both die with the run.
"""

import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

FIXTURES = {
    "hosts": """# zentrix resolver fixture
127.0.0.1 localhost
198.51.100.1 router.test router
198.51.100.20 both
10.1.2.0 host-ten
203.0.113.9 averyveryverylongname.example.test
""",
    "networks": """loopnet 127.0.0.0
testnet 198.51.100.0
both 203.0.113.0
net-ten 10.1.2.0
""",
    "services": """zx-ftp 2121/tcp
65536 6553/tcp
12x 1212/tcp
""",
    "protocols": "ip 0 IP\nicmp 1 ICMP\ntcp 6 TCP\nudp 17 UDP\n",
    "nsswitch.conf": """passwd: files
group: files
hosts: files
networks: files
services: files
protocols: files
""",
    "resolv.conf": "",
}

# The staged /etc replaces the host's inside the namespace only; the mount point is
# made outside so nothing is left behind.
SCRIPT = r"""
set -e
mount --bind "$0" /etc
ip link set lo up
exec "$@"
"""


def main():
    build = os.environ.get("ZX_BUILD")
    if not build or os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        print("needs root, unshare, ip and ZX_BUILD")
        return SKIP
    emulator = [w for w in os.environ.get("ZX_EMULATOR", "").split(";") if w]
    if emulator and os.environ.get("ZX_LIBC") != "uclibc-ng":
        # A static glibc binary has no name-service modules for the file databases
        # (uClibc-ng reads the files itself).
        print("the resolver databases need a native build")
        return SKIP
    unit = os.path.join(build, "tests", "zx_unit_tests")
    if not os.access(unit, os.X_OK):
        print("no unit test binary at", unit)
        return SKIP
    with tempfile.TemporaryDirectory(prefix="zx-resolver-") as t:
        etc = os.path.join(t, "etc")
        os.mkdir(etc)
        for name in ("passwd", "group", "ld.so.cache"):
            if os.path.exists("/etc/" + name):
                shutil.copy("/etc/" + name, etc)
        for name, text in FIXTURES.items():
            with open(os.path.join(etc, name), "w") as f:
                f.write(text)
        cmd = ["unshare", "--mount", "--propagation", "private", "--net",
               "sh", "-c", SCRIPT, etc, *emulator, unit, "--gtest_filter=resolver.*",
               "--gtest_brief=0"]
        run = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, timeout=120)
        print(run.stdout)
        if run.returncode != 0:
            return 1
        if "[  SKIPPED ]" in run.stdout or "[  PASSED  ] 0 tests" in run.stdout:
            print("the resolver tests did not run inside the namespace")
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
