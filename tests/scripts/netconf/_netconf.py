"""Shared pieces of the network configuration tests: where our applets are, a lab of
network namespaces named with the zn prefix, and a fake /proc/net (fixture files over
the real ones) inside a private mount and PID namespace."""

import os
import shutil
import subprocess
import sys
import tempfile

import nsbox

SKIP = 77
_labs = 0


def skip(reason):
    print("SKIP:", reason)
    sys.exit(SKIP)


def need_root():
    if os.geteuid() != 0:
        skip("needs root for network namespaces")
    why = nsbox.usable()
    if why:
        skip(why)
    for tool in ("ip", "unshare"):
        if not shutil.which(tool):
            skip(f"needs {tool}")


def applet(name):
    bindir = os.environ.get("ZX_BIN")
    if not bindir or not os.path.exists(os.path.join(bindir, name)):
        skip("ZX_BIN does not hold " + name)
    return os.path.join(bindir, name)


def record_applet(name):
    bindir = os.environ.get("ZX_RECORD_BIN")
    if not bindir or not os.path.exists(os.path.join(bindir, name)):
        skip("ZX_RECORD_BIN does not hold " + name)
    return os.path.join(bindir, name)


def emulated():
    return bool(os.environ.get("ZX_EMULATOR", "").strip())


# qemu-user passes the host kernel's text files and numbers through as they are, and
# translates only the ioctls it knows; where that differs from the target's own kernel a
# check names the reason.
EMULATOR_TXQLEN = ("qemu-user translates SIOCGIFTXQLEN/SIOCSIFTXQLEN with a 16-bit field "
                   "(the kernel's is an int)")


def target_order():
    """The struct byte-order mark of the build's target: the cross build is big-endian."""
    return ">" if emulated() or sys.byteorder == "big" else "<"


def lab():
    """A Lab whose namespaces are zn-<pid>.<n>-<node>."""
    global _labs
    _labs += 1
    return nsbox.Lab(prefix=f"zn-{os.getpid()}.{_labs}")


def quiet_node(lab_, node):
    """A lab node without IPv6, so that no neighbour or router discovery traffic moves
    the counters a test compares."""
    lab_.node(node)
    lab_.run(node, ["sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1",
                    "net.ipv6.conf.default.disable_ipv6=1"], check=True)


def run_in_pair_lab(checks, setup=None):
    """Runs check(checker, lab) for each check in a lab of two quiet nodes a and b joined
    by zna0 (198.51.100.1/24) and znb0 (198.51.100.2/24); setup(lab) adds more first.
    Returns the exit status."""
    c = Checker()
    with lab() as lab_:
        quiet_node(lab_, "a")
        quiet_node(lab_, "b")
        lab_.veth("a", "b", "198.51.100.1/24", "198.51.100.2/24", name_a="zna0", name_b="znb0")
        if setup:
            setup(lab_)
        for check in checks:
            check(c, lab_)
    return c.status()


def ip(ns, *args):
    return subprocess.run(["ip", "-n", ns] + list(args), check=True, text=True,
                          capture_output=True, timeout=20).stdout


def sys_value(lab_, node, path):
    r = lab_.run(node, ["cat", "/sys/class/net/" + path], capture_output=True)
    return r.stdout.strip()


_FAKE_PROC = r"""
set -eu
S=$0; F=$1; E=$2; shift 2
[ -z "$E" ] || mount --bind "$E" /etc
mount -t tmpfs tmpfs "$S"
mkdir "$S/real" "$S/fake" "$S/fake/net"
mount -t proc proc "$S/real"
for e in $(ls "$S/real"); do [ "$e" = net ] || ln -s "$S/real/$e" "$S/fake/$e"; done
for e in $(ls "$S/real/self/net"); do ln -s "$S/real/self/net/$e" "$S/fake/net/$e"; done
for f in "$F"/*; do
  [ -e "$f" ] || continue
  n=$(basename "$f")
  case $n in
    *.missing) rm -f "$S/fake/net/${n%.missing}" ;;
    *) rm -rf "$S/fake/net/$n"; cp -r "$f" "$S/fake/net/$n" ;;
  esac
done
mount --bind "$S/fake" /proc
exec "$@"
"""


NSSWITCH = "hosts: files\nnetworks: files\nservices: files\nprotocols: files\n"


def with_fake_proc_net(files, command, netns=None, timeout=30, etc=None):
    """Runs command with /proc/net/NAME replaced by files[NAME] (text), or missing when
    the text is None; other /proc entries are the real ones. etc (name -> text) stages a
    private /etc holding those files. Returns CompletedProcess."""
    stage = tempfile.mkdtemp(prefix="zn-proc-")
    fixtures = tempfile.mkdtemp(prefix="zn-fix-")
    etcdir = ""
    try:
        if etc is not None:
            etcdir = os.path.join(fixtures, "etc")
            fixtures = os.path.join(fixtures, "net")
            os.mkdir(etcdir)
            os.mkdir(fixtures)
            for name in ("passwd", "group", "ld.so.cache", "protocols", "services"):
                if os.path.exists("/etc/" + name):
                    shutil.copy("/etc/" + name, etcdir)
            for name, text in etc.items():
                with open(os.path.join(etcdir, name), "w") as f:
                    f.write(text)
        for name, text in files.items():
            path = os.path.join(fixtures, name + (".missing" if text is None else ""))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text or "")
        prefix = ["ip", "netns", "exec", netns] if netns else ["unshare", "--net"]
        argv = prefix + ["unshare", "--mount", "--propagation", "private", "--pid",
                         "--fork", "--kill-child", "sh", "-c", _FAKE_PROC, stage,
                         fixtures, etcdir] + list(command)
        return subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    finally:
        shutil.rmtree(os.path.dirname(fixtures) if etcdir else fixtures, ignore_errors=True)
        try:
            os.rmdir(stage)
        except OSError:
            pass


class Checker:
    """Collects failures so that one run reports every mismatch."""

    def __init__(self):
        self.failures = 0

    def eq(self, what, got, want):
        if got != want:
            self.failures += 1
            print(f"FAIL {what}:\n  got:  {got!r}\n  want: {want!r}")
        else:
            print(f"ok   {what}")

    def true(self, what, cond, detail=""):
        if not cond:
            self.failures += 1
            print(f"FAIL {what} {detail}")
        else:
            print(f"ok   {what}")

    def status(self):
        return 1 if self.failures else 0
