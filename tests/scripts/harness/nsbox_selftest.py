#!/usr/bin/env python3
# label: harness
"""Checks the namespace helpers: the box's PID 1, its private mounts, /dev, console and log
socket, the network lab's links and bridge, and that nothing is left on the host."""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import shutil
import time

import nsbox
from nsbox import Box, Lab

HERE = os.path.dirname(os.path.abspath(nsbox.__file__))
TOUCHED = {"/var", "/var/log", "/etc", "/dev", "/dev/pts", "/dev/console", "/usr/lib", "/sys",
           "/proc"}
failures = []


def check(name, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + name + ("" if cond else f": {detail}"))
    if not cond:
        failures.append(name)


def mounts():
    with open("/proc/self/mountinfo") as f:
        return {tuple(line.split()[3:5]) + (line.split(" - ")[1].split()[0],) for line in f}


def ours(entry, prefix):
    point = entry[1]
    return point in TOUCHED or "zx-nsbox" in point or prefix in point


def host_state(prefix):
    return ({m for m in mounts() if ours(m, prefix)},
            sorted(n for n in nsbox.netns_list() if n.startswith(prefix)),
            sorted(os.listdir(tempfile.gettempdir())))


def box_basics(tmp):
    console = os.path.join(tmp, "console.log")
    open(console, "w").close()
    script = ("echo to-console > /dev/console; echo pid=$$; hostname; "
              "grep -c ' /var tmpfs ' /proc/mounts; cat /etc/passwd; readlink /etc/mtab; "
              "head -c 3 /dev/zero | od -An -c | tr -d ' '; echo x > /dev/null; "
              "ls /var; python3 -c 'import os; print(os.ttyname(os.openpty()[1]))'")
    with Box(etc={"passwd": "root:x:0:0:root:/:/bin/sh\n"}, tmpfs=["/var"],
             mkdir=["/var/log", "/var/run"], console=console, hostname="testbox") as box:
        r = box.run(["sh", "-c", script], capture_output=True)
    want = ("pid=1\ntestbox\n1\nroot:x:0:0:root:/:/bin/sh\n/proc/self/mounts\n\\0\\0\\0\n"
            "log\nrun\n/dev/pts/0\n")
    check("box: PID 1, hostname, staged /etc, private /var, /dev nodes, own devpts",
          r.returncode == 0 and r.stdout == want, (r.returncode, r.stdout, r.stderr))
    check("box: /dev/console writes to the console file",
          open(console).read() == "to-console\n", open(console).read())
    with Box(pid1=False) as box:
        r = box.run(["sh", "-c", "echo $$; cat /proc/1/comm"], capture_output=True)
    lines = r.stdout.split()
    check("box: pid1=False runs the command under a shell PID 1",
          len(lines) == 2 and lines[0] != "1" and lines[1] == "sh", r.stdout)


def box_mounts_are_private(tmp):
    before = mounts()
    with Box(tmpfs=["/var"], overlay=["/usr/lib"]) as box:
        p = box.popen(["sh", "-c", "mkdir -p /lib/modules/zx-test && touch /var/inside && "
                       "echo ready && exec sleep 30"], stdout=subprocess.PIPE, text=True)
        ready = p.stdout.readline()
        host_pid1 = box.pid1(p)
        during = mounts()
        check("box: the command is running", ready == "ready\n", ready)
        check("box: its mounts do not show on the host", during == before or
              not [m for m in during - before if m[1] in TOUCHED], during - before)
        check("box: files made inside stay inside",
              not os.path.exists("/var/inside") and not os.path.exists("/lib/modules/zx-test"))
        ns_mounts = open(f"/proc/{host_pid1}/mounts").read()
        check("box: /proc/<pid1>/mounts lists the box's own tmpfs and overlay",
              " /var tmpfs " in ns_mounts and " /usr/lib overlay " in ns_mounts, ns_mounts)
    check("box: closing it kills PID 1", not os.path.exists(f"/proc/{host_pid1}"), host_pid1)


def box_console_pty_and_log_socket(tmp):
    sock_path = os.path.join(tmp, "log.sock")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind(sock_path)
    s.settimeout(5)
    try:
        with Box(console="pty", log_socket=sock_path, tmpfs=["/var"]) as box:
            r = box.run(["sh", "-c", "echo on-the-console > /dev/console; "
                         "logger -t nstest hello-from-box"], capture_output=True)
            box.console.expect("on-the-console\r\n", timeout=5, text=True)
            check("box: console pty carries PID 1's output", r.returncode == 0, r.stderr)
        data = s.recv(512).decode()
        check("box: /dev/log reaches the host's socket", data.endswith("nstest: hello-from-box"),
              data)
    finally:
        s.close()


def gone(pid, wait=5):
    """True once pid has ended (orphans are reaped by the host's init a moment later)."""
    end = time.monotonic() + wait
    while time.monotonic() < end:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(") ", 1)[1].startswith("Z"):
                    return True
        except OSError:
            return True
        time.sleep(0.05)
    return False


def box_on_a_pty(tmp):
    import ptydrive
    # a terminal program in a box: the process list holds only what the test started
    with Box(tmpfs=["/var"]) as box, ptydrive.Pty(
            box.argv(["sh", "-c", "sleep 30 & ps -e -o pid=,comm=; stty size; echo done; cat"]),
            rows=20, cols=70) as t:
        t.expect("done\r\n", text=True)
        listing = t.transcript.replace("\r\n", "\n")
        procs = [line.split() for line in listing.split("\n")[:3]]
        # the background job may not have reached its exec yet when ps looks: it is
        # then still a copy of sh
        check("box on a pty: a private process list",
              [p[1] for p in procs] in (["sh", "sleep", "ps"], ["sh", "sh", "ps"])
              and procs[0][0] == "1" and listing.split("\n")[3] == "20 70", listing)
        check("box on a pty: the terminal size reaches the box", "\n20 70\n" in listing, listing)
        t.send("typed\r")
        t.expect("typed\r\ntyped\r\n", text=True)   # echo, then cat
        pid1 = None
        for pid in ptydrive._session_members(t.pid):
            if open(f"/proc/{pid}/status").read().count("NSpid:") and \
                    open(f"/proc/{pid}/status").read().split("NSpid:")[1].split("\n")[0].split()[-1] == "1":
                pid1 = pid
    check("box on a pty: closing the pty ends the box", pid1 is not None and gone(pid1), pid1)


# reboot(2) from PID 1 of a PID namespace ends only that namespace; the guard makes sure
# it never runs anywhere else
REBOOT = """import ctypes, os, sys
if os.getpid() != 1:
    sys.exit("not PID 1 of a box: refusing")
ctypes.CDLL(None, use_errno=True).reboot(int(sys.argv[1], 16))
sys.exit("reboot returned")
"""


def box_reboot(tmp):
    cli = [sys.executable, os.path.join(HERE, "nsbox.py")]
    for mode, sig in (("01234567", signal.SIGHUP), ("4321fedc", signal.SIGINT)):
        with Box() as box:
            r = box.run([sys.executable, "-c", REBOOT, mode], capture_output=True)
        check(f"box: reboot {mode} from PID 1 ends the box with {sig.name}",
              r.returncode == -sig, (r.returncode, r.stderr))
    r = subprocess.run(cli + ["--", sys.executable, "-c", REBOOT, "01234567"], timeout=30)
    check("cli: the box's end by a signal is passed on", r.returncode == -signal.SIGHUP,
          r.returncode)


def box_cli(tmp):
    cli = [sys.executable, os.path.join(HERE, "nsbox.py")]
    r = subprocess.run(cli + ["--", "sh", "-c", "exit 7"], timeout=30)
    check("cli: exit status passes through", r.returncode == 7, r.returncode)
    r = subprocess.run(cli + ["--", "sh", "-c", "trap - TERM; kill -TERM $$; sleep 5"], timeout=30)
    check("cli: PID 1 without a handler ignores its own SIGTERM", r.returncode == 0, r.returncode)
    r = subprocess.run(cli + ["--no-pid1", "--", "sh", "-c", "kill -KILL $$"], timeout=30,
                       stderr=subprocess.DEVNULL)
    check("cli: under a shell PID 1, a killed command gives 128+9", r.returncode == 137,
          r.returncode)
    r = subprocess.run(cli + ["--print-script", "--etc", tmp, "--tmpfs", "/var", "--console",
                              os.path.join(tmp, "c"), "--", "true"],
                       capture_output=True, text=True, timeout=30)
    s = r.stdout
    check("cli: --print-script shows the mount commands",
          f"mount --bind {tmp} /etc" in s and "mount -t tmpfs -o mode=755 tmpfs /var" in s
          and "mount --move" in s and "newinstance" in s and s.endswith('exec "$@"\n'), s)


def lab_checks(tmp):
    try:
        nsbox.check_address("192.0.2.1/24")
        check("lab: addresses outside the test nets are refused", False)
    except ValueError:
        check("lab: addresses outside the test nets are refused", True)
    base = f"selftest{os.getpid()}p"
    stale = f"zx{base}-4999999.1-a"        # a pid above any pid_max: its owner is gone
    other = f"zx{base}2-4999999.1-a"        # another base that starts the same: not ours
    subprocess.run(["ip", "netns", "add", stale], check=True)
    subprocess.run(["ip", "netns", "add", other], check=True)
    with Lab(base) as lab:
        present = nsbox.netns_list()
        nsbox.delete_netns(other)
        check("lab: stale namespaces of the same base are removed, others kept",
              stale not in present and other in present, present)
        lab.node("a")
        lab.node("b")
        ia, ib = lab.veth("a", "b", "198.51.100.1/24", "198.51.100.2/24")
        legs = lab.bridge("sw", [("a", "203.0.113.1/24"), ("b", "203.0.113.2/24")])
        check("lab: interface names", (ia, ib, legs) == ("eth0", "eth0", ["eth1", "eth1"]),
              (ia, ib, legs))
        for target in ("198.51.100.2", "203.0.113.2"):
            r = lab.run("a", ["ping", "-c1", "-W2", target], capture_output=True)
            check(f"lab: ping a -> {target}", r.returncode == 0, r.stdout + r.stderr)
        r = lab.run("b", ["ping", "-c1", "-W1", "192.0.2.2"], capture_output=True)
        check("lab: the host network is out of reach", r.returncode != 0, r.stdout)
        lab.popen("b", ["sleep", "300"])
        with Box(netns=lab.ns("a"), pid1=True) as box:
            r = box.run(["sh", "-c", "echo $$; ip -o -4 addr show dev eth0"], capture_output=True)
        check("lab: a box inside a lab node sees its links",
              r.stdout.startswith("1\n") and "198.51.100.1/24" in r.stdout, r.stdout + r.stderr)
        names = list(lab.nodes.values())
    left = [n for n in nsbox.netns_list() if n in names]
    check("lab: namespaces removed on close", not left, left)
    cli = [sys.executable, os.path.join(HERE, "nsbox.py"), "lab"]
    prefix = f"zxselfcli{os.getpid()}"
    try:
        r = subprocess.run(cli + ["up", prefix], capture_output=True, text=True, timeout=30)
        r2 = subprocess.run(["ip", "netns", "exec", prefix + "-b", "ping", "-c1", "-W2",
                             "203.0.113.1"], capture_output=True, text=True, timeout=30)
        check("lab cli: up makes a, b and br with working links",
              r.returncode == 0 and r2.returncode == 0, r.stdout + r.stderr + r2.stdout)
    finally:
        subprocess.run(cli + ["down", prefix], timeout=30)
    left = [n for n in nsbox.netns_list() if n.startswith(prefix)]
    check("lab cli: down removes them", not left, left)


def main():
    why = nsbox.usable()
    if why:
        print(f"SKIP: {why}")
        return 77
    prefix = f"zxselftest{os.getpid()}"
    tmp = tempfile.mkdtemp(prefix="zx-nsself-")
    stage = tempfile.mkdtemp(prefix="zx-nsself-stage-")
    tempfile.tempdir = stage           # the helpers' staging directories go here
    before = host_state(prefix)
    try:
        for test in (box_basics, box_mounts_are_private, box_console_pty_and_log_socket,
                     box_on_a_pty, box_reboot, box_cli, lab_checks):
            try:
                test(tmp)
            except (AssertionError, subprocess.SubprocessError, OSError) as e:
                check(test.__name__, False, repr(e))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    time.sleep(0.2)
    after = host_state(prefix)
    check("nothing left on the host (mounts, namespaces, staging directories)",
          before == after, (before, after))
    os.rmdir(stage)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
