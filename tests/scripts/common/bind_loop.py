#!/usr/bin/env python3
# label: namespace
"""Runs the unit test file_ops.bind_mount_loop_is_refused in a private mount namespace,
where it may bind-mount a directory below itself; the mount dies with the namespace.
"""

import os
import shutil
import subprocess
import sys

SKIP = 77


def main():
    build = os.environ.get("ZX_BUILD")
    if not build or os.geteuid() != 0 or not shutil.which("unshare"):
        return SKIP
    unit = os.path.join(build, "tests", "zx_unit_tests")
    emulator = os.environ.get("ZX_EMULATOR", "").split()
    env = dict(os.environ, ZX_PRIVATE_MOUNT_NS="1")
    cmd = ["unshare", "--mount", "--propagation", "private", *emulator, unit,
           "--gtest_filter=file_ops.bind_mount_loop_is_refused"]
    run = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=60, env=env)
    print(run.stdout)
    if run.returncode != 0:
        return 1
    if "[  PASSED  ] 1 test" not in run.stdout or "SKIPPED" in run.stdout:
        print("the bind-loop test did not run")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
