#!/usr/bin/env python3
"""A private file-system root for tests of mount, umount and df.

A test script calls `enter()` first. The first time, it makes a staging directory on the
host, runs the same script again inside fresh mount and PID namespaces (mount
propagation private, so nothing reaches the host's table) and removes the staging
directory afterwards; the script's exit status is passed on. Inside, `enter()` returns a
`Root`: a tmpfs on the staging directory holding our binary (with the shared libraries it
needs, or the emulator that runs it), /proc, /etc, /dev/null and empty directories. Our
applets run chrooted there, so the kernel's table they read (/proc/mounts) holds only the
mounts of that root, and /etc/fstab and /etc/filesystems are the test's own files. Every
mount a test makes dies with the namespace.

    root = fsroot.enter()                 # in the namespace from here on
    root.host("mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", root.path("/mnt/a"))
    r = root.run("df", "/mnt/a")          # our df, chrooted; a CompletedProcess (text)
    root.write("/etc/fstab", "tmpfs /mnt/a tmpfs defaults 0 0\\n")
"""

import os
import shutil
import subprocess
import sys
import tempfile

import zxrun

SKIP = 77
APPLETS = ["mount", "umount", "df", "ls", "date"]


def usable():
    if os.geteuid() != 0:
        return "needs root"
    if not shutil.which("unshare") or not shutil.which("chroot"):
        return "needs unshare and chroot"
    if not os.environ.get("ZX_ZENTRIX"):
        return "ZX_ZENTRIX is not set"
    return None


def reenter(stage_var, prefix, why_not, namespaces=("--pid",)):
    """Inside the namespaces: the staging directory. In the first process: runs this
    script again inside a fresh mount namespace (propagation private) and `namespaces`,
    with a new staging directory named in the environment variable `stage_var`, removes
    the directory afterwards and exits with the script's status (77 when `why_not()` says
    why the namespaces cannot be made)."""
    stage = os.environ.get(stage_var)
    if stage:
        return stage
    why = why_not()
    if why:
        print(f"SKIP: {why}")
        sys.exit(SKIP)
    stage = tempfile.mkdtemp(prefix=prefix)
    try:
        env = dict(os.environ, **{stage_var: stage})
        python = [sys.executable] + (["-S"] if sys.flags.no_site else [])
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", *namespaces,
                            "--fork", "--kill-child", *python, os.path.abspath(sys.argv[0])]
                           + sys.argv[1:], env=env)
        status = r.returncode if r.returncode >= 0 else 128 - r.returncode
    finally:
        # Empty again: the tmpfs on it died with the namespace.
        try:
            os.rmdir(stage)
        except OSError as e:
            print(f"warning: staging directory {stage} left behind: {e}")
    sys.exit(status)


def enter():
    """The Root inside the namespace; in the first process, runs the script there and exits."""
    return Root(reenter("ZX_FSROOT_STAGE", "zx-fsroot-", usable))


def _libraries(program):
    """The shared objects program loads (with its interpreter), as absolute host paths."""
    r = subprocess.run(["ldd", program], capture_output=True, text=True)
    libs = []
    for line in r.stdout.splitlines():
        words = line.split()
        for w in words:
            if w.startswith("/"):
                libs.append(w)
                break
    return libs


class Root:
    def __init__(self, stage):
        self.stage = stage
        self.zentrix = os.environ["ZX_ZENTRIX"]
        self.emulator = zxrun.emulator()
        self.chroot = shutil.which("chroot")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "zxroot", stage], check=True)
        for d in ["bin", "proc", "etc", "dev", "mnt", "tmp", "lib"]:
            os.mkdir(os.path.join(stage, d))
        shutil.copy2(self.zentrix, os.path.join(stage, "bin/zentrix"))
        for name in APPLETS:
            os.symlink("zentrix", os.path.join(stage, "bin", name))
        programs = [self.zentrix]
        if self.emulator:
            self.emulator[0] = shutil.which(self.emulator[0]) or self.emulator[0]
            shutil.copy2(self.emulator[0], os.path.join(stage, "bin/emulator"))
            programs = [self.emulator[0]]
        for program in programs:
            for lib in _libraries(program):
                for path in {lib, os.path.realpath(lib)}:
                    dest = os.path.join(stage, path.lstrip("/"))
                    os.makedirs(os.path.dirname(dest), exist_ok=True)
                    if not os.path.exists(dest):
                        shutil.copy2(os.path.realpath(lib), dest)
        subprocess.run(["mknod", "-m", "666", self.path("/dev/null"), "c", "1", "3"], check=True)
        self.write("/etc/passwd", "root:x:0:0:root:/:/bin/sh\n")
        self.write("/etc/group", "root:x:0:\n")
        subprocess.run(["mount", "-t", "proc", "proc", self.path("/proc")], check=True)

    def path(self, inside):
        """The host path of a path inside the root."""
        return os.path.join(self.stage, inside.lstrip("/"))

    def write(self, inside, text):
        p = self.path(inside)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write(text)

    def mkdir(self, *insides):
        for inside in insides:
            os.makedirs(self.path(inside), exist_ok=True)

    def host(self, *argv, check=True):
        """A host tool (util-linux mount and the like), outside the chroot."""
        return subprocess.run(list(argv), check=check, capture_output=True, text=True)

    def command(self, applet, *args):
        if self.emulator:
            return [self.chroot, self.stage, "/bin/emulator", *self.emulator[1:], "-0", applet,
                    "/bin/zentrix", *args]
        return [self.chroot, self.stage, "/bin/" + applet, *args]

    def run(self, applet, *args, timeout=60):
        """Our applet, chrooted into the root, in its /; returns a CompletedProcess."""
        env = {"PATH": "/bin", "LC_ALL": "C", "TZ": "UTC",
               "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0",
               "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"}
        return subprocess.run(self.command(applet, *args), capture_output=True, text=True,
                              env=env, timeout=timeout)

    def table(self):
        """The root's own mounts as (device, directory inside, type, options), oldest first."""
        rows = []
        with open("/proc/self/mounts") as f:
            for line in f:
                dev, d, kind, opts = line.split()[:4]
                if d == self.stage or d.startswith(self.stage + "/"):
                    rows.append((dev, "/" + d[len(self.stage):].lstrip("/"), kind, opts))
        return rows

    def options(self, inside):
        """The option words of the topmost mount on a directory inside the root, or None."""
        found = None
        for _dev, d, _kind, opts in self.table():
            if d == inside:
                found = opts.split(",")
        return found
