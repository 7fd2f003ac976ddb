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
import zlib

import zxrun
from _box import BOX_ADDR, OUTSIDE_ADDR, Box, cannot_boot


# Run in the lab namespace: waits until a TCP port answers (at most ten seconds).
WAIT_FOR_PORT = """
import socket, sys, time
end = time.time() + 10
while time.time() < end:
    try:
        socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=1).close()
        break
    except OSError:
        time.sleep(0.1)
"""


def binfmt_in_user_namespace():
    """Whether a user namespace here can mount a binfmt_misc instance of its own."""
    r = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                        "mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc"],
                       capture_output=True, timeout=10)
    return r.returncode == 0


def main():
    why = cannot_boot(("unshare", "ip", "nsenter", "telnet", "tftp"))
    if why:
        print(f"SKIP: {why}")
        return zxrun.SKIP
    emulator = None
    if zxrun.emulator():
        # The MIPS build's tree boots the same way, its programs started through the
        # emulator by a binfmt_misc instance of the box's own.
        # The emulator runs inside the box's root, so it must be the static one.
        emulator = shutil.which(os.path.basename(zxrun.emulator()[0]) + "-static")
        if not emulator or not binfmt_in_user_namespace():
            print("SKIP: this machine cannot register the emulator for MIPS programs "
                  "in a user namespace (binfmt_misc)")
            return zxrun.SKIP
    import pexpect
    failures = []
    with Box(os.environ["ZX_BUILD"], os.environ["ZX_SOURCE"], emulator=emulator,
             timeout=60 if emulator else 20) as box:
        box.run("echo console-$((6*7))", r"console-42")

        listing = box.run("ps")
        for daemon in ("init", "syslogd", "telnetd", "tftpd-launch"):
            if daemon not in listing:
                failures.append(f"ps does not list {daemon}:\n{listing}")

        # A web server outside, reached by ping and wget from the console.
        www = os.path.join(box.tmp, "www")
        os.mkdir(www)
        with open(os.path.join(www, "hello.txt"), "w") as f:
            f.write("hello from outside\n")
        http = box.outside_popen(sys.executable, "-m", "http.server", "--bind", OUTSIDE_ADDR,
                                 "--directory", www, "8080", stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            box.outside("/usr/bin/python3", "-c", WAIT_FOR_PORT, OUTSIDE_ADDR, "8080", timeout=20)
            box.run(f"ping -c 1 {OUTSIDE_ADDR}", r"1 packets received")
            box.run(f"wget -q -O /tmp/got http://{OUTSIDE_ADDR}:8080/hello.txt; cat /tmp/got",
                    r"hello from outside")
        finally:
            http.kill()
            http.wait()

        # A telnet login from the lab network with Debian's client.
        t = pexpect.spawn("ip", ["netns", "exec", box.ns, "telnet", BOX_ADDR], timeout=15,
                          encoding="utf-8", env=dict(os.environ, TERM="vt100"))
        t.expect(r"[#$] ")
        t.sendline("echo telnet-$((2+3))")
        t.expect("telnet-5")
        t.sendline("exit")
        t.expect(pexpect.EOF)

        # The log ring holds the boot (the daemons' starts, init starting the console's
        # shell) and the telnet peer.
        log = box.run("logread")
        for what in ("klogd started", "Starting pid", "/dev/console", OUTSIDE_ADDR):
            if what not in log:
                failures.append(f"logread does not show {what!r}:\n{log[-3000:]}")

        # An image uploaded with tftp-hpa's client arrives in the flash folder.
        image = os.path.join(box.tmp, "image.bin")
        body = bytes(range(256)) * 40
        with open(image, "wb") as f:
            f.write(body + zlib.crc32(body).to_bytes(4, "big"))
        # (One more try when the first upload does not arrive: seen once on a loaded
        # two-core machine with the box under the emulator; the output of both is kept.)
        tries = []
        for _ in range(2):
            r = box.outside("tftp", "-v", "-m", "binary", BOX_ADDR, "-c", "put", image,
                            "image.bin", capture_output=True, text=True, timeout=60)
            tries.append(f"status {r.returncode}: {r.stdout} {r.stderr}")
            if "image.bin" in box.run("ls /var/flash"):
                break
        else:
            failures.append("the upload did not reach /var/flash: " + " / ".join(tries) +
                            box.run("cat /var/log/rvn_msg.log; ps"))
        if len(tries) > 1:
            print("note: the first upload needed a second try: " + tries[0])

        # reboot: the shutdown entries run and the box ends; nothing stays behind.
        rc = box.stop("reboot")
        shown = box.console.transcript
        # (syslogd prints "Exiting Syslogd!" as it removes the log ring, at the
        # shutdown entry that stops it.)
        for line in ("Exiting Syslogd!", "The system is going down NOW !!",
                     "Please stand by while rebooting the system."):
            if line not in shown:
                failures.append(f"the console did not show {line!r}")
        if rc != 2:
            failures.append(f"boot.py ended with {rc}, not 2 (rebooted)")
        left = box.outside("ip", "link", "show", "zxe0", capture_output=True)
        if left.returncode == 0:
            failures.append("the outside end of the lab link is still there")
    for f in failures:
        print(f"FAIL: {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
