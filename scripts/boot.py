#!/usr/bin/python3
"""Boots a staged root file system the way the device does: our init as process 1 in new
pid, mount, uts, ipc and network namespaces, with the staged tree as its root.

    scripts/boot.py ROOT [--console PATH] [--outside-netns NAME] [--prefix NAME]
                         [--pid-file FILE] [--mips EMULATOR]

The console is the operator's terminal (relayed through a pseudo-terminal of its own, so
the box's shell gets a terminal it can control), or with --console the slave of a pty the
caller made (a headless boot, for tests). As root, a veth pair links the box's eth0
(198.51.100.2/24, set by its boot script) with the outside end PREFIX0 at 198.51.100.1/24,
on this machine or, with --outside-netns, inside that network namespace. Without root the
box runs in a user namespace too, and has no lab link.

With --mips the tree holds the MIPS build: the box then runs in a user namespace of its
own, whose private binfmt_misc instance starts MIPS programs through the emulator, which
must be a static one (the "F" flag opens it once, so it runs inside the box's root; "P"
keeps each program's argv[0], so a login shell stays one). This machine's own
binfmt_misc stays untouched.

The exit status says how the box ended: 0 after a halt or power-off (the kernel ends a pid
namespace the same way for both), 2 after a reboot, 1 when it could not boot or ended any
other way. Nothing stays behind: the namespaces, their mounts and processes, and the veth
pair all end with the box.
"""

import argparse
import os
import select
import signal
import subprocess
import sys
import termios
import time
import tty

LAB_OUTSIDE = "198.51.100.1/24"

# Runs inside the new namespaces, before the box's root is entered.
INNER = r'''
set -e
root=$1 console=$2 lab=$3 rootless=$4 emulator=$5
if [ -n "$emulator" ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    printf '%s' ":qemu-mips:M::\x7fELF\x01\x02\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x08:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff:$emulator:FP" \
        > /proc/sys/fs/binfmt_misc/register
fi
if [ "$lab" = 1 ]; then
    i=0
    until ip link show eth0 >/dev/null 2>&1; do
        i=$((i + 1)); [ $i -lt 200 ] || { echo "boot: the lab link did not arrive" >&2; exit 1; }
        sleep 0.05
    done
fi
mount -t tmpfs -o mode=0755,size=256k tmpfs "$root/dev"
for n in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    name=${n%%:*}; rest=${n#*:}
    if [ "$rootless" = 1 ]; then
        : > "$root/dev/$name"; mount --bind "/dev/$name" "$root/dev/$name"
    else
        mknod -m 666 "$root/dev/$name" c "${rest%%:*}" "${rest#*:}"
    fi
done
: > "$root/dev/console"
mount --bind "$console" "$root/dev/console"
hostname zentrix
exec chroot "$root" /sbin/init
'''


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def child_pid(parent, timeout=5.0):
    """The first child of `parent` (unshare's forked child is the box's process 1)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                kids = f.read().split()
            if kids:
                return int(kids[0])
        except OSError:
            pass
        time.sleep(0.02)
    raise RuntimeError("the box's process 1 did not start")


def relay(master, box):
    """Copies the operator's terminal to the console pty and back until the box ends."""
    stdin = sys.stdin.fileno()
    saved = None
    if os.isatty(stdin):
        saved = termios.tcgetattr(stdin)
        tty.setraw(stdin)

        def resize(*_):
            try:
                import fcntl
                size = fcntl.ioctl(stdin, termios.TIOCGWINSZ, b"\0" * 8)
                fcntl.ioctl(master, termios.TIOCSWINSZ, size)
            except OSError:
                pass
        resize()
        signal.signal(signal.SIGWINCH, resize)
    try:
        while box.poll() is None:
            try:
                ready, _, _ = select.select([stdin, master], [], [], 0.2)
            except InterruptedError:
                continue
            if stdin in ready:
                data = os.read(stdin, 1024)
                if data:
                    os.write(master, data)
            if master in ready:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    data = b""
                if data:
                    os.write(sys.stdout.fileno(), data)
    finally:
        if saved is not None:
            termios.tcsetattr(stdin, termios.TCSADRAIN, saved)


def end_on_signal(signo, _frame):
    """A hang-up or a kill request ends boot.py through its clean-up (the box and the lab
    link go with it), not in the middle of it."""
    raise SystemExit(128 + signo)


def main():
    for signo in (signal.SIGHUP, signal.SIGTERM):
        signal.signal(signo, end_on_signal)
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--console")
    ap.add_argument("--outside-netns")
    ap.add_argument("--prefix", default="zxlab")
    ap.add_argument("--pid-file")
    ap.add_argument("--mips", metavar="EMULATOR", help="the tree holds MIPS programs: run them through EMULATOR")
    a = ap.parse_args()
    root = os.path.abspath(a.root)
    if not os.path.exists(os.path.join(root, "sbin/init")):
        print(f"boot: {root} holds no sbin/init", file=sys.stderr)
        return 1
    is_root = os.geteuid() == 0
    master = None
    console = a.console
    if console is None:
        master, slave = os.openpty()
        console = os.ttyname(slave)

    outside, inside = a.prefix + "0", a.prefix + "1"
    ns = ["ip", "-n", a.outside_netns] if a.outside_netns else ["ip"]
    lab = is_root
    cmd = ["unshare", "--pid", "--mount", "--uts", "--ipc", "--net", "--fork",
           "--kill-child", "--propagation", "private"]
    rootless = not is_root or bool(a.mips)
    if rootless:
        cmd[1:1] = ["--user", "--map-root-user"]
    cmd += ["sh", "-c", INNER, "boot", root, console, "1" if lab else "0",
            "1" if rootless else "0", a.mips or ""]
    box = None
    try:
        if lab:
            run(*ns, "link", "add", outside, "type", "veth", "peer", "name", inside)
            run(*ns, "addr", "add", LAB_OUTSIDE, "dev", outside)
            run(*ns, "link", "set", outside, "up")
        with open(os.devnull, "rb") as devnull:
            box = subprocess.Popen(cmd, stdin=devnull, start_new_session=True)
        init = child_pid(box.pid)
        if a.pid_file:
            with open(a.pid_file, "w") as f:
                f.write(f"{init}\n")
        if lab:
            run(*ns, "link", "set", inside, "netns", str(init))
            run("nsenter", "-t", str(init), "-n", "ip", "link", "set", inside, "name", "eth0")
        if master is not None:
            relay(master, box)
        rc = box.wait()
    except (OSError, subprocess.CalledProcessError, RuntimeError) as e:
        print(f"boot: {e}", file=sys.stderr)
        rc = None
    finally:
        if box is not None and box.poll() is None:
            box.kill()
            box.wait()
        if lab:
            subprocess.run([*ns, "link", "del", outside], stderr=subprocess.DEVNULL)
        if a.pid_file:
            try:
                os.unlink(a.pid_file)
            except OSError:
                pass
    if rc == -signal.SIGINT or rc == 128 + signal.SIGINT:
        print("\r\nboot: the box halted", file=sys.stderr)
        return 0
    if rc == -signal.SIGHUP or rc == 128 + signal.SIGHUP:
        print("\r\nboot: the box rebooted", file=sys.stderr)
        return 2
    print(f"\r\nboot: the box ended with status {rc}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
