#!/usr/bin/env python3
# label: script
"""rm -rf / is refused. Run only inside a chroot of a scratch directory, so that even a
broken rm could remove nothing but the scratch tree."""

import os
import shutil
import subprocess
import sys
import tempfile

if os.geteuid() != 0:
    print("SKIP: chroot needs root")
    sys.exit(77)
if os.environ.get("ZX_EMULATOR"):
    print("SKIP: the emulator cannot run inside the chroot")
    sys.exit(77)

ROOT = tempfile.mkdtemp(prefix="zx-rm-root-")
try:
    shutil.copy2(os.environ["ZX_ZENTRIX"], os.path.join(ROOT, "zentrix"))
    os.symlink("zentrix", os.path.join(ROOT, "rm"))
    os.symlink("zentrix", os.path.join(ROOT, "true"))
    os.makedirs(os.path.join(ROOT, "keep/inner"))
    with open(os.path.join(ROOT, "keep/inner/sentinel"), "w") as f:
        f.write("still here\n")

    def in_chroot(argv):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(r)
                os.dup2(w, 2)
                os.chroot(ROOT)
                os.chdir("/")
                # An absolute path that exists only inside the chroot.
                os.execv("/" + argv[0], argv)
            finally:
                os._exit(126)
        os.close(w)
        with os.fdopen(r) as f:
            err = f.read()
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), err

    status, _ = in_chroot(["true"])
    if status != 0:
        print("SKIP: this build of the program does not run in a bare chroot (dynamic)")
        sys.exit(77)

    failures = []
    for argv in (["rm", "-rf", "/"], ["rm", "-r", "///"], ["rm", "-Rf", "/", "/keep/../."]):
        status, err = in_chroot(argv)
        want = "rm: cannot remove `/'\n"
        if len(argv) == 4:
            want += "rm: cannot remove `.' or `..'\n"
        if status != 1 or err != want:
            failures.append(f"{argv}: status {status}, stderr {err!r}")
        if not os.path.exists(os.path.join(ROOT, "keep/inner/sentinel")):
            failures.append(f"{argv}: removed the tree")
            break
    # Without -r the root is only "a directory", as for any other.
    status, err = in_chroot(["rm", "/"])
    if status != 1 or err != "rm: /: is a directory\n":
        failures.append(f"rm /: status {status}, stderr {err!r}")
finally:
    subprocess.run(["/bin/rm", "-rf", "--one-file-system", ROOT])

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
