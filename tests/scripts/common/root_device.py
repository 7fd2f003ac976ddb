#!/usr/bin/env python3
# label: namespace
"""Runs the root-device unit test (mounts.root_device_node_in_a_private_dev) with a
private, empty tmpfs over /dev in a private mount namespace; the test makes the device
nodes it needs there. Everything goes with the namespace.
"""

import os
import shutil
import subprocess
import sys

SKIP = 77

SCRIPT = r"""
set -e
mount -t tmpfs -o mode=755 tmpfs /dev
: > /dev/.zx-root-fixture
exec "$@"
"""


def main():
    build = os.environ.get("ZX_BUILD")
    if not build or os.geteuid() != 0 or not shutil.which("unshare"):
        return SKIP
    unit = os.path.join(build, "tests", "zx_unit_tests")
    emulator = os.environ.get("ZX_EMULATOR", "").split()
    cmd = ["unshare", "--mount", "--propagation", "private", "sh", "-c", SCRIPT, "sh",
           *emulator, unit, "--gtest_filter=mounts.root_device_node_in_a_private_dev"]
    run = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=60)
    print(run.stdout)
    if run.returncode != 0:
        return 1
    if "[  PASSED  ] 1 test" not in run.stdout or "SKIPPED" in run.stdout:
        print("the root-device test did not run")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
