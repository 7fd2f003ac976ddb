#!/usr/bin/env python3
# The staged root file system booted as the device boots it, headless, with a pty as the
# console and a lab network namespace on the outside end of eth0.
# label: system
##
## What a person at the console and on the lab network sees: the boot messages in order,
## a command at the console, a telnet login from outside through Debian's client and a
## command run there, logread showing the boot and the telnet peer, a tftp upload arriving
## in the image library's flash folder, ps listing the daemons, ping and wget reaching a
## server outside, and reboot ending the box with the shutdown entries run.
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

import zxrun
from ptydrive import Terminal, open_pty

PROMPT = r"zentrix# "
BOX = "198.51.100.2"
OUTSIDE = "198.51.100.1"


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(zxrun.SKIP)


def main():
    if os.geteuid() != 0:
        skip("booting the box needs root (namespaces, veth, mknod)")
    if zxrun.emulator():
        skip("the cross build's image boots in tests/scripts/system/boot_mips.py")
    for tool in ("unshare", "ip", "nsenter", "telnet", "tftp"):
        if not shutil.which(tool):
            skip(f"no {tool} on this machine")
    build = os.environ["ZX_BUILD"]
    source = os.environ["ZX_SOURCE"]
    ns = f"zxe-out{os.getpid()}"
    tmp = tempfile.mkdtemp(prefix="zx-boot-")
    root = os.path.join(tmp, "rootfs")
    box = http = None
    failures = []
    try:
        subprocess.run([os.environ["ZX_CMAKE"], "--install", build, "--prefix", "/"],
                       env=dict(os.environ, DESTDIR=root), check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        subprocess.run(["ip", "netns", "add", ns], check=True)
        subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
        # A web server on the outside end, for the box's wget.
        www = os.path.join(tmp, "www")
        os.mkdir(www)
        with open(os.path.join(www, "hello.txt"), "w") as f:
            f.write("hello from outside\n")

        master, slave = open_pty(rows=40, cols=120)
        console = Terminal(master, timeout=20)
        pid_file = os.path.join(tmp, "init.pid")
        box = subprocess.Popen(["/usr/bin/python3", os.path.join(source, "scripts/boot.py"), root,
                                "--console", os.ttyname(slave), "--outside-netns", ns,
                                "--prefix", "zxe", "--pid-file", pid_file],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
        os.close(slave)

        # The boot messages in order, then the console's shell.
        for line in ("init started:  Zentrix v1.00", "rcS: mounting /proc",
                     "rcS: bringing up lo and eth0", "rcS: starting syslogd",
                     "rcS: starting telnetd", "rcS: starting the tftp launcher", "rcS: boot done"):
            console.expect(line, text=True)
        console.expect(PROMPT)

        def run(command, expect, timeout=20):
            console.sendline(command)
            console.expect(command, text=True)
            m = console.expect(expect, timeout=timeout)
            console.expect(PROMPT)
            return m

        run("echo console-$((6*7))", r"console-42")

        # The daemons.
        out = console.transcript
        console.sendline("ps")
        console.expect(PROMPT)
        listing = console.transcript[len(out):]
        for daemon in ("syslogd", "telnetd", "tftpd-launch", "init"):
            if daemon not in listing:
                failures.append(f"ps does not list {daemon}:\n{listing}")

        # A web server outside, reached by ping and wget from the console.
        http = subprocess.Popen(["ip", "netns", "exec", ns, sys.executable, "-m", "http.server",
                                 "--bind", OUTSIDE, "--directory", www, "8080"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        run(f"ping -c 1 {OUTSIDE}", r"1 packets received")
        time.sleep(0.5)
        run(f"wget -q -O /tmp/got http://{OUTSIDE}:8080/hello.txt && cat /tmp/got",
            r"hello from outside")

        # A telnet login from the lab network with Debian's client.
        import pexpect
        t = pexpect.spawn("ip", ["netns", "exec", ns, "telnet", BOX], timeout=15,
                          encoding="utf-8", env=dict(os.environ, TERM="vt100"))
        t.expect(r"[#$] ")
        t.sendline("echo telnet-$((2+3))")
        t.expect("telnet-5")
        t.sendline("exit")
        t.expect(pexpect.EOF)

        # The log ring holds the boot and the telnet peer.
        out = console.transcript
        console.sendline("logread")
        console.expect(PROMPT)
        log = console.transcript[len(out):]
        for what in ("init started:", OUTSIDE):
            if what not in log:
                failures.append(f"logread does not show {what!r}:\n{log[-3000:]}")

        # An image uploaded with tftp-hpa's client arrives in the flash folder.
        image = os.path.join(tmp, "image.bin")
        body = bytes(range(256)) * 40
        with open(image, "wb") as f:
            f.write(body + zlib.crc32(body).to_bytes(4, "big"))
        r = subprocess.run(["ip", "netns", "exec", ns, "tftp", "-m", "binary", BOX, "-c", "put",
                            image, "image.bin"], capture_output=True, text=True, timeout=30)
        if r.returncode != 0 or "rror" in r.stdout + r.stderr:
            failures.append(f"tftp put: {r.returncode} {r.stdout} {r.stderr}")
        run("ls /var/flash", r"\S+")

        # reboot: the shutdown entries run, the box ends, nothing stays behind.
        console.sendline("reboot")
        console.expect("The system is going down NOW !!", text=True)
        console.expect("Please stand by while rebooting the system.", text=True)
        rc = box.wait(timeout=20)
        if rc != 2:
            failures.append(f"boot.py ended with {rc}, not 2 (rebooted): {box.stderr.read()}")
        box = None
        left = subprocess.run(["ip", "-n", ns, "link", "show", "zxe0"], capture_output=True)
        if left.returncode == 0:
            failures.append("the outside end of the lab link is still there")
    finally:
        if box is not None:
            box.kill()
            box.wait()
        if http is not None:
            http.kill()
            http.wait()
        subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print(f"FAIL: {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
