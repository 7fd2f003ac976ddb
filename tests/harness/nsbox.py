#!/usr/bin/env python3
"""Namespace helpers for tests: a private "box" (mount + pid + uts + ipc namespaces) and a
network lab of named network namespaces joined by veth links and bridges.

Everything a helper creates is removed again: the box's mounts die with its mount namespace,
its staging directories are made outside it and removed afterwards, its processes die with
its PID namespace (unshare --kill-child, and a parent-death signal on unshare itself), and
the lab's namespaces are deleted in a finally block, after killing what still runs in them.

Box, as a context manager:

    with Box(etc={"passwd": "root:x:0:0::/:/bin/sh\\n"}, tmpfs=["/var"],
             mkdir=["/var/log", "/var/run"], console=console_file, hostname="testbox") as box:
        r = box.run(["sh", "-c", "echo $$"], capture_output=True)    # the command is PID 1
        p = box.popen([...]); box.pid1()                             # host pid of PID 1

Options: etc (a host directory bind-mounted on /etc, or a dict name -> text staged in a
fresh one, which also gets an mtab symlink), tmpfs (paths covered by a tmpfs), mkdir
(directories made afterwards, inside those tmpfs), bind (host path, box path) pairs,
overlay (paths given a writable tmpfs upper layer, e.g. /usr/lib for /lib/modules), dev
(a private /dev with null zero full random urandom tty, fd, stdin/out/err, shm, ptmx and a
devpts newinstance on /dev/pts), dev_nodes (extra (name, "c"|"b", major, minor) nodes),
console (a host file or pty slave bound on /dev/console; "pty" makes a pty and offers its
master as box.console, a ptydrive.Terminal), log_socket (True: /dev/log -> /var/log/log;
a host path: that socket bound on /dev/log, so a test on the host receives the datagrams),
hostname, net (a fresh network namespace with lo up and its own /sys), netns (run inside
that named namespace, e.g. a lab node), pid1 (False: a shell stays PID 1 and the command
runs under it).

Closing a box kills its PID 1 from the host; unshare then reports "sigprocmask unblock
failed" on stderr, which is harmless. A box also runs on a pty: ptydrive.Pty(box.argv(cmd)).

Command line (as the box, the exit status or signal of the command is passed on):

    nsbox.py [--etc DIR] [--tmpfs P]... [--mkdir P]... [--bind SRC:DST]... [--overlay P]...
             [--console FILE] [--log-socket[=PATH]] [--hostname H] [--net] [--netns NAME]
             [--no-dev] [--no-pid1] [--print-script] -- COMMAND ARGS...
    nsbox.py lab up PREFIX      a-b veth (198.51.100.1/.2), bridge br0 in PREFIX-br with a leg
                                from each (203.0.113.1/.2): namespaces PREFIX-a, -b, -br
    nsbox.py lab down PREFIX    removes the namespaces PREFIX-*

Lab, as a context manager:

    with Lab("ping") as lab:                      # namespaces zxping-<pid>.1-a, ...
        lab.node("a"); lab.node("b")
        ia, ib = lab.veth("a", "b", "198.51.100.1/24", "198.51.100.2/24")
        lab.bridge("sw", [("a", "203.0.113.1/24"), ("b", "203.0.113.2/24")])
        lab.run("a", ["ping", "-c1", "198.51.100.2"])
        Box(netns=lab.ns("a"), ...)

Addresses must lie in 198.51.100.0/24 or 203.0.113.0/24. A Lab's namespace names carry its
base and the pid of the test; namespaces of the same base whose pid is gone are stale and are
removed when a lab with that base starts.
"""

import argparse
import ctypes
import ipaddress
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

SKIP = 77
ALLOWED_NETS = [ipaddress.ip_network("198.51.100.0/24"), ipaddress.ip_network("203.0.113.0/24")]
STAGE_PREFIX = "zx-nsbox-"
DEV_NODES = [("null", "c", 1, 3), ("zero", "c", 1, 5), ("full", "c", 1, 7),
             ("random", "c", 1, 8), ("urandom", "c", 1, 9), ("tty", "c", 5, 0)]


def usable():
    """None when namespaces can be made here, else why not."""
    if os.geteuid() != 0:
        return "needs root"
    if not shutil.which("unshare") or not shutil.which("ip"):
        return "needs unshare and ip"
    return None


def _die_with_parent():
    # unshare dies when the test process dies, and --kill-child takes the box with it
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG


def _q(word):
    return shlex.quote(str(word))


def _under(path, roots):
    return any(path == r or path.startswith(r.rstrip("/") + "/") for r in roots)


class Box:
    def __init__(self, etc=None, tmpfs=(), mkdir=(), bind=(), overlay=(), dev=True,
                 dev_nodes=(), console=None, log_socket=None, hostname=None, net=False,
                 netns=None, pid1=True):
        self.etc = etc
        self.tmpfs = list(tmpfs)
        self.mkdir = list(mkdir)
        self.bind = [tuple(b) for b in bind]
        self.overlay = list(overlay)
        self.dev = dev
        self.dev_nodes = list(dev_nodes)
        self.console_spec = console
        self.log_socket = log_socket
        self.hostname = hostname
        self.net = net
        self.netns = netns
        self.pid1_mode = pid1
        self.console = None          # a ptydrive.Terminal when console="pty"
        self._console_slave = None
        self._dirs = []              # staging directories to rmdir
        self._trees = []             # staged trees of our own to remove
        self._procs = []
        self._staged = False

    # -- staging (outside the namespace) ---------------------------------------------
    def _mkstage(self, what):
        d = tempfile.mkdtemp(prefix=f"{STAGE_PREFIX}{what}-")
        self._dirs.append(d)
        return d

    def stage(self):
        if self._staged:
            return
        self._staged = True
        self.etc_dir = None
        if isinstance(self.etc, dict):
            d = tempfile.mkdtemp(prefix=f"{STAGE_PREFIX}etc-")
            self._trees.append(d)
            os.chmod(d, 0o755)
            for name, text in self.etc.items():
                path = os.path.join(d, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
            if "mtab" not in self.etc:
                os.symlink("/proc/self/mounts", os.path.join(d, "mtab"))
            self.etc_dir = d
        elif self.etc is not None:
            self.etc_dir = os.path.abspath(self.etc)
        self.dev_stage = self._mkstage("dev") if self.dev else None
        self.overlay_stages = [(p, self._mkstage("ovl")) for p in self.overlay]
        console = self.console_spec
        if console == "pty":
            import ptydrive
            master, slave = ptydrive.open_pty()
            self.console = ptydrive.Terminal(master)
            self._console_slave = slave
            console = os.ttyname(slave)
        self.console_path = console

    def script(self):
        """The shell script run inside the namespaces; "$@" is the command."""
        self.stage()
        s = ["set -e"]
        if self.hostname:
            s.append(f"echo {_q(self.hostname)} > /proc/sys/kernel/hostname")
        if self.net:
            s += ["ip link set lo up", "mount -t sysfs sysfs /sys"]
        for path, st in self.overlay_stages:
            s += [f"mount -t tmpfs tmpfs {_q(st)}", f"mkdir {_q(st + '/u')} {_q(st + '/w')}",
                  f"mount -t overlay overlay -o lowerdir={path},upperdir={st}/u,workdir={st}/w "
                  f"{_q(path)}"]
        if self.etc_dir:
            s.append(f"mount --bind {_q(self.etc_dir)} /etc")
        for path in self.tmpfs:
            s.append(f"mount -t tmpfs -o mode=755 tmpfs {_q(path)}")
        for path in self.mkdir:
            s.append(f"mkdir -p {_q(path)}")
        for src, dst in self.bind:
            if _under(dst, self.tmpfs):  # a mount point inside our tmpfs may be made
                if os.path.isdir(src):
                    s.append(f"mkdir -p {_q(dst)}")
                else:
                    s.append(f"mkdir -p {_q(os.path.dirname(dst))}; [ -e {_q(dst)} ] || : > {_q(dst)}")
            s.append(f"mount --bind {_q(os.path.abspath(src))} {_q(dst)}")
        if self.dev:
            d = self.dev_stage
            s.append(f"mount -t tmpfs -o mode=755,size=1m tmpfs {_q(d)}")
            for name, kind, major, minor in DEV_NODES + self.dev_nodes:
                s.append(f"mknod -m 666 {_q(d + '/' + name)} {kind} {major} {minor}")
            s.append(f"cd {_q(d)}; mkdir pts shm; chmod 1777 shm; ln -s /proc/self/fd fd; "
                     "ln -s /proc/self/fd/0 stdin; ln -s /proc/self/fd/1 stdout; "
                     "ln -s /proc/self/fd/2 stderr; ln -s pts/ptmx ptmx; cd /")
            if self.console_path:
                s.append(f": > {_q(d + '/console')}; "
                         f"mount --bind {_q(self.console_path)} {_q(d + '/console')}")
            if self.log_socket is True:
                s.append(f"ln -s /var/log/log {_q(d + '/log')}")
            elif self.log_socket:
                s.append(f": > {_q(d + '/log')}; "
                         f"mount --bind {_q(os.path.abspath(self.log_socket))} {_q(d + '/log')}")
            s += [f"mount --move {_q(d)} /dev",
                  "mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts /dev/pts"]
        elif self.console_path:
            s.append(f"mount --bind {_q(self.console_path)} /dev/console")
        s.append('exec "$@"' if self.pid1_mode else '"$@"')
        return "\n".join(s) + "\n"

    def argv(self, command):
        """The host command line that runs command in the box."""
        pre = ["ip", "netns", "exec", self.netns] if self.netns else []
        flags = ["--mount", "--propagation", "private", "--uts", "--ipc", "--pid", "--fork",
                 "--kill-child", "--mount-proc"]
        if self.net:
            flags.insert(0, "--net")
        return pre + ["unshare"] + flags + ["sh", "-c", self.script(), "nsbox"] + list(command)

    # -- running ---------------------------------------------------------------------
    def popen(self, command, **kw):
        kw.setdefault("preexec_fn", _die_with_parent)
        p = subprocess.Popen(self.argv(command), **kw)
        self._procs.append(p)
        return p

    def run(self, command, timeout=30, **kw):
        """subprocess.run of command in the box; the box is killed on a time-out."""
        kw.setdefault("preexec_fn", _die_with_parent)
        kw.setdefault("text", True)
        r = subprocess.run(self.argv(command), timeout=timeout, **kw)
        return r

    def pid1(self, proc=None):
        """The host pid of the box's PID 1 (the child of unshare), or None."""
        proc = proc or self._procs[-1]
        try:
            with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                kids = f.read().split()
        except OSError:
            return None
        return int(kids[0]) if kids else None

    # -- clean-up --------------------------------------------------------------------
    def close(self):
        for p in self._procs:
            if p.poll() is None:
                # killing PID 1 ends the whole PID namespace, and unshare reaps it
                pid1 = self.pid1(p)
                if pid1:
                    try:
                        os.kill(pid1, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()   # --kill-child takes PID 1 along
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        self._procs = []
        for d in self._dirs:
            try:
                os.rmdir(d)    # empty once the namespace is gone
            except OSError:
                pass
        for d in self._trees:
            shutil.rmtree(d, ignore_errors=True)
        self._dirs, self._trees = [], []
        if self.console is not None:
            self.console.close()
            self.console = None
        if self._console_slave is not None:
            os.close(self._console_slave)
            self._console_slave = None

    def __enter__(self):
        self.stage()
        return self

    def __exit__(self, *exc):
        self.close()


# --- the network lab -----------------------------------------------------------------
def check_address(addr):
    iface = ipaddress.ip_interface(addr)
    if not any(iface.ip in net for net in ALLOWED_NETS):
        raise ValueError(f"{addr}: test addresses come from 198.51.100.0/24 or 203.0.113.0/24")
    return str(iface)


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True)


def netns_list():
    r = _ip("netns", "list", check=False)
    return [line.split()[0] for line in r.stdout.splitlines() if line.strip()]


def _kill_netns_procs(name):
    r = _ip("netns", "pids", name, check=False)
    for pid in r.stdout.split():
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass


def delete_netns(name):
    _kill_netns_procs(name)
    _ip("netns", "del", name, check=False)


def cleanup_stale(base):
    """Deletes namespaces named <base>-<pid>.* whose pid is no longer running."""
    rx = re.compile(re.escape(base) + r"-(\d+)\.")
    for name in netns_list():
        m = rx.match(name)
        if m and not os.path.exists(f"/proc/{m.group(1)}"):
            delete_netns(name)


class Lab:
    _made = 0   # labs made by this process, so that two at once get different names

    def __init__(self, base="lab", prefix=None):
        """Namespaces are named <prefix>-<node>; prefix defaults to zx<base>-<pid>.<n>."""
        self.base = "zx" + base
        Lab._made += 1
        self.prefix = prefix or f"{self.base}-{os.getpid()}.{Lab._made}"
        self.nodes = {}          # node -> namespace name
        self._ifcount = {}
        self._procs = []
        self._owned = prefix is None

    def __enter__(self):
        if self._owned:
            cleanup_stale(self.base)
            for name in netns_list():   # left by a dead process that had our pid
                if name.startswith(self.prefix + "-"):
                    delete_netns(name)
        return self

    def __exit__(self, *exc):
        self.close()

    def ns(self, node):
        return self.nodes[node]

    def node(self, node):
        name = f"{self.prefix}-{node}"
        if name in netns_list():
            raise RuntimeError(f"network namespace {name} exists already")
        _ip("netns", "add", name)
        self.nodes[node] = name
        _ip("-n", name, "link", "set", "lo", "up")
        return name

    def _next_if(self, node):
        n = self._ifcount.get(node, 0)
        self._ifcount[node] = n + 1
        return f"eth{n}"

    def veth(self, a, b, addr_a=None, addr_b=None, name_a=None, name_b=None):
        """A veth pair from node a to node b, created straight inside the two namespaces
        (never on the host); returns the two interface names."""
        name_a = name_a or self._next_if(a)
        name_b = name_b or self._next_if(b)
        addrs = [check_address(x) if x else None for x in (addr_a, addr_b)]
        _ip("-n", self.ns(a), "link", "add", name_a, "type", "veth", "peer", "name", name_b,
            "netns", self.ns(b))
        for node, name, addr in ((a, name_a, addrs[0]), (b, name_b, addrs[1])):
            if addr:
                _ip("-n", self.ns(node), "addr", "add", addr, "dev", name)
            _ip("-n", self.ns(node), "link", "set", name, "up")
        return name_a, name_b

    def bridge(self, node, members, name="br0", addr=None):
        """A bridge `name` in namespace `node` (made when missing) with a veth leg from each
        member: members is a list of (member node, address or None)."""
        if node not in self.nodes:
            self.node(node)
        ns = self.ns(node)
        _ip("-n", ns, "link", "add", name, "type", "bridge")
        if addr:
            _ip("-n", ns, "addr", "add", check_address(addr), "dev", name)
        _ip("-n", ns, "link", "set", name, "up")
        legs = []
        for member, maddr in members:
            port = f"p{len(legs)}-{member}"[:15]
            mine, _ = self.veth(member, node, maddr, None, name_b=port)
            _ip("-n", ns, "link", "set", port, "master", name)
            legs.append(mine)
        return legs

    def run(self, node, command, timeout=30, **kw):
        kw.setdefault("text", True)
        return subprocess.run(["ip", "netns", "exec", self.ns(node)] + list(command),
                              timeout=timeout, **kw)

    def popen(self, node, command, **kw):
        kw.setdefault("preexec_fn", _die_with_parent)
        p = subprocess.Popen(["ip", "netns", "exec", self.ns(node)] + list(command), **kw)
        self._procs.append(p)
        return p

    def close(self):
        try:
            for p in self._procs:
                if p.poll() is None:
                    p.kill()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    pass
        finally:
            for name in self.nodes.values():
                delete_netns(name)
            self.nodes = {}

    @classmethod
    def standard(cls, prefix):
        """The usual lab: a-b veth 198.51.100.1/.2 and a bridge in -br with legs from a
        and b, 203.0.113.1/.2."""
        lab = cls(prefix=prefix)
        lab.node("a")
        lab.node("b")
        lab.veth("a", "b", "198.51.100.1/24", "198.51.100.2/24")
        lab.bridge("br", [("a", "203.0.113.1/24"), ("b", "203.0.113.2/24")])
        return lab


# --- command line --------------------------------------------------------------------
def lab_main(args):
    if len(args) != 2 or args[0] not in ("up", "down"):
        print("usage: nsbox.py lab up|down PREFIX", file=sys.stderr)
        return 2
    what, prefix = args
    if what == "up":
        lab = Lab.standard(prefix)
        print(" ".join(lab.nodes.values()))
        return 0
    for name in netns_list():
        if name.startswith(prefix + "-"):
            delete_netns(name)
    return 0


def main(argv):
    if argv and argv[0] == "lab":
        return lab_main(argv[1:])
    p = argparse.ArgumentParser(prog="nsbox.py", description="Runs a command in a private box.")
    p.add_argument("--etc")
    p.add_argument("--tmpfs", action="append", default=[])
    p.add_argument("--mkdir", action="append", default=[])
    p.add_argument("--bind", action="append", default=[], metavar="SRC:DST")
    p.add_argument("--overlay", action="append", default=[])
    p.add_argument("--console")
    p.add_argument("--log-socket", nargs="?", const=True, default=None)
    p.add_argument("--hostname")
    p.add_argument("--net", action="store_true")
    p.add_argument("--netns")
    p.add_argument("--no-dev", action="store_true")
    p.add_argument("--no-pid1", action="store_true")
    p.add_argument("--print-script", action="store_true")
    p.add_argument("command", nargs=argparse.REMAINDER)
    a = p.parse_args(argv)
    command = a.command[1:] if a.command[:1] == ["--"] else a.command
    if not command and not a.print_script:
        p.error("no command")
    box = Box(etc=a.etc, tmpfs=a.tmpfs, mkdir=a.mkdir,
              bind=[tuple(b.split(":", 1)) for b in a.bind], overlay=a.overlay,
              dev=not a.no_dev, console=a.console, log_socket=a.log_socket,
              hostname=a.hostname, net=a.net, netns=a.netns, pid1=not a.no_pid1)
    with box:
        if a.print_script:
            print(box.script(), end="")
            return 0
        proc = box.popen(command)
        try:
            rc = proc.wait()
        except KeyboardInterrupt:
            rc = proc.wait()
    if rc < 0:  # pass the signal on, as unshare does
        signal.signal(-rc, signal.SIG_DFL)
        os.kill(os.getpid(), -rc)
    return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
