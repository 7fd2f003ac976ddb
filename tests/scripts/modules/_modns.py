"""The module applets' test world: private mount, PID and UTS namespaces in which
/proc/modules, /lib/modules and the module configuration files are the test's own.

A test script calls `enter()` first. The first time, it makes a staging directory on the
host, runs the same script again inside the namespaces (unshare --mount --propagation
private --uts --pid --fork --kill-child) and removes the staging directory afterwards;
the script's exit status is passed on. Inside, `enter()` returns a `World`:

- /proc is a tmpfs of symlinks into a real proc mounted aside, plus a file `modules`
  that the test writes (`proc_modules(text)`, or None for a kernel without the file);
- /lib/modules is a tmpfs (made inside an overlay of the directory /lib points to when it
  does not exist): `tree(release, files)` fills /lib/modules/<release>/;
- /etc is an overlay with a tmpfs upper layer, without the host's modprobe.conf,
  modules.conf and conf.modules: `conf(name, text)` writes one, `conf(name, None)` removes it.

Applets run from the recording build (links-record/, alone on PATH, so that modprobe's
insmod and rmmod are ours as well) with ZX_RECORD_LOG set; `records()` returns the lines
written since the last call. `run(applet, *args, release=R)` runs under another kernel
release: through the emulator's -r for a cross build, and for a host build through the
UNAME26 personality (setarch --uname-2.6), which makes any kernel report a 2.6 release;
`release_26()` says which one that is. Nothing here reaches the host: every mount dies with
the namespace, and no module call is made for real.
"""

import os
import platform
import shutil
import subprocess
import sys

import fsroot
import zxrun

SKIP = 77
CONF_FILES = ["modprobe.conf", "modules.conf", "conf.modules"]


def usable():
    if os.geteuid() != 0:
        return "needs root"
    for tool in ["unshare", "mount", "setarch"]:
        if not shutil.which(tool):
            return f"needs {tool}"
    if not os.environ.get("ZX_RECORD_BIN"):
        return "ZX_RECORD_BIN is not set"
    return None


def enter():
    return World(fsroot.reenter("ZX_MODNS_STAGE", "zm-modns-", usable,
                                namespaces=("--uts", "--pid")))


def _sh(*argv):
    subprocess.run(list(argv), check=True)


class World:
    def __init__(self, stage):
        self.stage = stage
        self.bin = os.environ["ZX_RECORD_BIN"]
        self.zentrix = os.environ.get("ZX_RECORD_ZENTRIX", "")
        self.emulator = zxrun.emulator()
        if self.emulator:
            self.emulator[0] = shutil.which(self.emulator[0]) or self.emulator[0]
        self.setarch = shutil.which("setarch")
        _sh("mount", "-t", "tmpfs", "-o", "mode=755", "zmmods", stage)
        for d in ["real", "fake", "lib/u", "lib/w", "etc/u", "etc/w", "files"]:
            os.makedirs(os.path.join(stage, d))
        self.log = os.path.join(stage, "files", "record.log")
        # /proc: symlinks into a real proc, and our own modules file.
        real = os.path.join(stage, "real")
        fake = os.path.join(stage, "fake")
        _sh("mount", "-t", "proc", "proc", real)
        for e in os.listdir(real):
            if e != "modules":
                os.symlink(os.path.join(real, e), os.path.join(fake, e))
        _sh("mount", "--bind", fake, "/proc")
        # /lib/modules: a tmpfs of ours, made in an overlay when the host has none.
        modules = "/lib/modules"
        if not os.path.isdir(modules):
            lib = os.path.realpath("/lib")
            _sh("mount", "-t", "overlay", "overlay", "-o",
                f"lowerdir={lib},upperdir={stage}/lib/u,workdir={stage}/lib/w", lib)
            os.mkdir(modules)
        _sh("mount", "-t", "tmpfs", "-o", "mode=755", "zmlibmodules", modules)
        # /etc: an overlay whose module configuration files are the test's.
        _sh("mount", "-t", "overlay", "overlay", "-o",
            f"lowerdir=/etc,upperdir={stage}/etc/u,workdir={stage}/etc/w", "/etc")
        for name in CONF_FILES:
            self.conf(name, None)
        self.proc_modules("")
        self.release = os.uname().release
        self._r26 = None

    # -- fixtures -------------------------------------------------------------------
    @staticmethod
    def _put(path, text):
        """Writes text to path, or removes the file for None."""
        if text is None:
            if os.path.lexists(path):
                os.unlink(path)
            return
        with open(path, "w") as f:
            f.write(text)

    def proc_modules(self, text):
        self._put(os.path.join(self.stage, "fake", "modules"), text)

    def conf(self, name, text):
        self._put(os.path.join("/etc", name), text)

    def clear_tree(self):
        for e in os.listdir("/lib/modules"):
            p = os.path.join("/lib/modules", e)
            if os.path.isdir(p) and not os.path.islink(p):
                shutil.rmtree(p)
            else:
                os.unlink(p)

    def tree(self, release, files):
        """Writes /lib/modules/<release>/<name> for each name -> bytes or text (release ""
        for /lib/modules itself); returns the directory."""
        base = os.path.join("/lib/modules", release) if release else "/lib/modules"
        for name, data in files.items():
            p = os.path.join(base, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data.encode() if isinstance(data, str) else data)
        return base

    def path(self, name):
        """A scratch file path (on the staging tmpfs)."""
        return os.path.join(self.stage, "files", name)

    # -- running --------------------------------------------------------------------
    def release_26(self):
        """The release the applets see under run(..., release="2.6")."""
        if self._r26 is None:
            if self.emulator:
                self._r26 = "2.6.36"
            else:
                r = subprocess.run(["setarch", platform.machine(), "--uname-2.6", "uname", "-r"],
                                   capture_output=True, text=True, check=True)
                self._r26 = r.stdout.strip()
        return self._r26

    def command(self, applet, args, release=None):
        link = os.path.join(self.bin, applet)
        if release is None:
            return [link] + list(args)
        if self.emulator:
            rel = self.release_26() if release == "2.6" else release
            return self.emulator + ["-r", rel, "-0", applet, self.zentrix] + list(args)
        if release != "2.6":
            raise ValueError("a host build can only run under a 2.6 release")
        return [self.setarch, platform.machine(), "--uname-2.6", link] + list(args)

    def run(self, applet, *args, release=None, env=None, timeout=60, as_nobody=False):
        """Runs the applet (as user and group 65534 with as_nobody) and returns the
        CompletedProcess (bytes)."""
        e = {"PATH": self.bin, "LC_ALL": "C", "ZX_RECORD_LOG": self.log,
             "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0",
             "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"}
        if env:
            e.update(env)
        argv = self.command(applet, args, release)
        if as_nobody:
            argv = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
        return subprocess.run(argv, capture_output=True,
                              env=e, timeout=timeout, cwd=os.path.join(self.stage, "files"))

    def records(self):
        try:
            with open(self.log) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        os.unlink(self.log)
        return lines


class Checker:
    """Collects failures: `expect(what, result, stdout=, stderr=, status=)`, `check(what,
    cond, detail)`; `finish()` exits 1 when any failed."""

    def __init__(self):
        self.failures = []

    def check(self, what, cond, detail=""):
        if not cond:
            self.failures.append(what)
            print(f"FAIL {what}: {detail}")

    def expect(self, what, r, stdout=None, stderr=None, status=0, records=None, world=None):
        out = r.stdout.decode(errors="replace")
        err = r.stderr.decode(errors="replace")
        if stdout is not None:
            self.check(f"{what}: stdout", out == stdout, f"expected {stdout!r}, got {out!r}")
        if stderr is not None:
            self.check(f"{what}: stderr", err == stderr, f"expected {stderr!r}, got {err!r}")
        self.check(f"{what}: status", r.returncode == status,
                   f"expected {status}, got {r.returncode} (stderr {err!r})")
        if records is not None:
            got = world.records()
            self.check(f"{what}: records", got == records, f"expected {records!r}, got {got!r}")

    def finish(self):
        if self.failures:
            print(f"{len(self.failures)} failed")
            sys.exit(1)
        print("ok")
        sys.exit(0)
