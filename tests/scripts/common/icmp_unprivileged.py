#!/usr/bin/env python3
# label: namespace
"""create_icmp_socket run without privileges (a user namespace with no mapping, where
the kernel refuses raw sockets with EPERM) prints "permission denied. (are you root?)"
and exits with status 1: the unit test inet.icmp_socket_refused_without_privilege, run
where it does not skip itself.
"""

import os
import shutil
import subprocess
import sys

SKIP = 77


def main():
    build = os.environ.get("ZX_BUILD")
    if not build or not shutil.which("unshare"):
        return SKIP
    unit = os.path.join(build, "tests", "zx_unit_tests")
    emulator = os.environ.get("ZX_EMULATOR", "").split()
    cmd = ["unshare", "--user", *emulator, unit,
           "--gtest_filter=inet.icmp_socket_refused_without_privilege"]
    run = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=60)
    print(run.stdout)
    if run.returncode != 0:
        return 1
    if "[  PASSED  ] 1 test" not in run.stdout or "SKIPPED" in run.stdout:
        print("the refusal test did not run")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
