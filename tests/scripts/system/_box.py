"""The staged image booted headless, for the system tests and bench/system.py: a Box is
the root file system installed from a build, booted by scripts/boot.py with a pty as the
console and a lab network namespace on the outside end of eth0.

    with Box(build, source, prefix="zxe") as box:
        box.run("echo hi", r"hi")           # a command at the console, its output matched
        box.outside("ping", "-c1", BOX_ADDR) # a command in the lab namespace
        box.daemons()                        # {name: [host pid, ...]} of the box's processes
        rc = box.stop("reboot")              # boot.py's status (2 rebooted, 0 halted)

Everything it makes (the staged tree, the namespaces, the veth pair, the box's processes)
is gone when the with block ends, however it ends."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from ptydrive import Terminal, open_pty

PROMPT = r"zentrix# "
BOX_ADDR = "198.51.100.2"
OUTSIDE_ADDR = "198.51.100.1"
BOOT_LINES = ("init started:  Zentrix v1.00", "rcS: mounting /proc",
              "rcS: bringing up lo and eth0", "rcS: starting syslogd",
              "rcS: starting telnetd", "rcS: starting the tftp launcher", "rcS: boot done")


def cannot_boot(tools=("unshare", "ip", "nsenter")):
    """Why this machine or build cannot boot a box (a skip reason), or None."""
    if os.environ.get("ZX_BUILD_TYPE") == "Asan":
        return ("the sanitizer build is linked dynamically, and its libraries are not "
                "part of the image")
    if os.geteuid() != 0:
        return "booting the box needs root (namespaces, veth, device nodes)"
    for tool in tools:
        if not shutil.which(tool):
            return f"no {tool} on this machine"
    return None


class Box:
    def __init__(self, build, source, prefix="zxe", inittab_extra="", timeout=20, emulator=None):
        self.build, self.source, self.prefix = build, source, prefix
        self.inittab_extra = inittab_extra
        self.timeout = timeout
        self.emulator = emulator   # the MIPS build's tree: its programs run through this
        self.tmp = tempfile.mkdtemp(prefix="zx-box-")
        self.root = os.path.join(self.tmp, "rootfs")
        self.ns = f"{prefix}-out{os.getpid()}"
        self.proc = None
        self.console = None
        self.slave = None
        self.init_pid = None

    # -- life ------------------------------------------------------------------------
    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        subprocess.run([os.environ.get("ZX_CMAKE", "cmake"), "--install", self.build, "--prefix", "/"],
                       env=dict(os.environ, DESTDIR=self.root), check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        if self.inittab_extra:
            with open(os.path.join(self.root, "etc/inittab"), "a") as f:
                f.write(self.inittab_extra)
        subprocess.run(["ip", "netns", "add", self.ns], check=True)
        subprocess.run(["ip", "-n", self.ns, "link", "set", "lo", "up"], check=True)
        master, slave = open_pty(rows=40, cols=160)
        self.console = Terminal(master, timeout=self.timeout)
        pid_file = os.path.join(self.tmp, "init.pid")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(self.source, "scripts/boot.py"), self.root,
             "--console", os.ttyname(slave), "--outside-netns", self.ns, "--prefix", self.prefix,
             "--pid-file", pid_file] + (["--mips", self.emulator] if self.emulator else []),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Held open until the end: with no slave open, the master reads as ended.
        self.slave = slave
        for line in BOOT_LINES:
            self.console.expect(line, text=True)
        self.console.expect(PROMPT)
        with open(pid_file) as f:
            self.init_pid = int(f.read())

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            # SIGTERM first: boot.py then ends the box and removes the lab link itself
            # (killed outright, it would leave the box running).
            self.proc.terminate()
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.console is not None:
            self.console.close()
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None
        subprocess.run(["ip", "netns", "del", self.ns], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def stop(self, command="reboot", timeout=30):
        """Runs a command that ends the box; boot.py's status."""
        self.console.sendline(command)
        rc = self.proc.wait(timeout=timeout)
        self.console.drain(limit=1)
        return rc

    # -- the console -----------------------------------------------------------------
    def run(self, command, expect=None, timeout=None):
        """Types a command, waits for its prompt; the output in between (and the match of
        `expect` in it, which must be there)."""
        self.console.sendline(command)
        self.console.expect(re.escape(command) + r"\r?\n", timeout=timeout)
        start = self.console.pos
        self.console.expect(PROMPT, timeout=timeout)
        out = self.console.transcript[start:self.console.pos - len("zentrix# ")]
        if expect is not None and not re.search(expect, out):
            raise AssertionError(f"{command!r}: no {expect!r} in its output:\n{out[-3000:]}")
        return out

    # -- outside ---------------------------------------------------------------------
    def outside(self, *argv, **kw):
        return subprocess.run(["ip", "netns", "exec", self.ns, *argv], **kw)

    def outside_popen(self, *argv, **kw):
        return subprocess.Popen(["ip", "netns", "exec", self.ns, *argv], **kw)

    # -- the box's processes, as this machine sees them ------------------------------
    def processes(self):
        """[(host pid, name, state, VmRSS kB, open descriptors)] of the box's pid namespace."""
        want = os.readlink(f"/proc/{self.init_pid}/ns/pid")
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/ns/pid") != want:
                    continue
                with open(f"/proc/{entry}/status") as f:
                    status = f.read()
                fds = len(os.listdir(f"/proc/{entry}/fd"))
            except OSError:
                continue
            name = re.search(r"^Name:\s*(.*)$", status, re.M).group(1)
            state = re.search(r"^State:\s*(\S)", status, re.M).group(1)
            rss = re.search(r"^VmRSS:\s*(\d+)", status, re.M)
            found.append((int(entry), name, state, int(rss.group(1)) if rss else 0, fds))
        return found

    def daemons(self):
        out = {}
        for pid, name, _, _, _ in self.processes():
            out.setdefault(name, []).append(pid)
        return out
