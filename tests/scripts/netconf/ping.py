#!/usr/bin/env python3
# label: namespace
"""ping in network namespaces made for the test: the loopback, a veth peer, a peer that
does not answer (the 10-second wait after the last request, and Ctrl-C), a peer whose
replies a small responder sends twice (DUP!) or mixes with foreign, short and other-type
packets; the /var/pingPid and /var/pingStats files in a private /var, also when they are
symbolic links or not regular files; sizes, options and names that are refused."""

import os
import re
import signal
import subprocess
import sys
import textwrap
import time

import _netconf as nc

PING = None

# Answers each echo request on its own: "dup" twice, "odd" after a reply with another
# identifier, a truncated one and an address mask request carrying our identifier.
RESPONDER = textwrap.dedent(r"""
    import socket, struct, sys, time
    mode = sys.argv[1]
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    s.settimeout(1)
    def csum(b):
        if len(b) % 2: b += b"\0"
        t = sum(struct.unpack("!%dH" % (len(b) // 2), b))
        while t >> 16: t = (t & 0xFFFF) + (t >> 16)
        return ~t & 0xFFFF
    def icmp(typ, ident, seq, data):
        h = struct.pack("!BBHHH", typ, 0, 0, ident, seq) + data
        return h[:2] + struct.pack("!H", csum(h)) + h[4:]
    print("ready", flush=True)
    end = time.time() + float(sys.argv[2])
    while time.time() < end:
        try:
            pkt, (src, _) = s.recvfrom(70000)
        except socket.timeout:
            continue
        hl = (pkt[0] & 15) * 4
        typ, code, _, ident, seq = struct.unpack("!BBHHH", pkt[hl:hl + 8])
        if typ != 8:
            continue
        data = pkt[hl + 8:]
        if mode == "odd":
            s.sendto(icmp(0, ident ^ 1, seq, data), (src, 0))
            s.sendto(icmp(0, ident, seq, data)[:12], (src, 0))
            s.sendto(icmp(17, ident, seq, data), (src, 0))
        s.sendto(icmp(0, ident, seq, data), (src, 0))
        if mode == "dup":
            s.sendto(icmp(0, ident, seq, data), (src, 0))
""")

REPLY = r"(\d+) bytes from ([\d.]+): icmp_seq=(\d+) ttl=(\d+)( time=\d+\.\d ms)?( \(DUP!\))?"


def summary_re(name, sent, received, loss, dups=None, rtt=True):
    text = (r"\n--- " + re.escape(name) + r" ping statistics ---\n"
            + f"{sent} packets transmitted, {received} packets received, "
            + (f"{dups} duplicates, " if dups else "") + f"{loss}% packet loss\n")
    if rtt:
        text += r"round-trip min/avg/max = \d+\.\d/\d+\.\d/\d+\.\d ms\n"
    return text + "$"


def with_var(lab, node, script, timeout=30):
    """Runs a shell script with a private tmpfs /var in the lab node; $PING is ping."""
    return lab.run(node, ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                          "mount -t tmpfs tmpfs /var && " + script, PING],
                   capture_output=True, timeout=timeout, env=dict(os.environ, PING=PING))


def check_replies(c, lab):
    for target in ("127.0.0.1", "198.51.100.2"):
        t0 = time.time()
        r = lab.run("a", [PING, "-c", "2", target], capture_output=True)
        lines = r.stdout.split("\n")
        c.eq(f"{target} first line", lines[0], f"PING {target} ({target}): 56 data bytes")
        replies = [re.fullmatch(REPLY, ln) for ln in lines[1:3]]
        c.true(f"{target} two replies of 56 bytes with times",
               all(m and m[1] == "56" and m[2] == target and m[5] for m in replies)
               and [m[3] for m in replies] == ["0", "1"], r.stdout)
        c.true(f"{target} summary", re.search(summary_re(target, 2, 2, 0), r.stdout), r.stdout)
        c.eq(f"{target} status", (r.returncode, r.stderr), (0, ""))
        c.true(f"{target} one request a second", 0.8 < time.time() - t0 < 3)

    r = lab.run("a", [PING, "-q", "-c", "1", "-s", "0", "127.0.0.1"], capture_output=True)
    c.eq("-q -s 0: no reply lines, no round trip without a send time", r.stdout,
         "PING 127.0.0.1 (127.0.0.1): 0 data bytes\n\n--- 127.0.0.1 ping statistics ---\n"
         "1 packets transmitted, 1 packets received, 0% packet loss\n")
    r = lab.run("a", [PING, "-c", "1", "-s", "7", "127.0.0.1"], capture_output=True)
    c.true("-s 7: no time= part", re.search(r"\n7 bytes from 127\.0\.0\.1: icmp_seq=0 ttl=64\n",
                                            r.stdout), r.stdout)
    r = lab.run("a", [PING, "-c", "1", "-s", "65507", "127.0.0.1"], capture_output=True)
    c.true("-s 65507 is the largest", r.returncode == 0 and "\n65507 bytes from" in r.stdout,
           r.stdout + r.stderr)
    r = lab.run("a", [PING, "-c", "1", "-s", "8", "127.0.0.1"], capture_output=True)
    c.true("-s 8 carries the time", re.search(r"\n8 bytes from .* time=", r.stdout), r.stdout)
    t0 = time.time()
    r = lab.run("a", [PING, "-g", "x", "198.51.100.3"], capture_output=True)
    c.eq("-g: one request, no wait", (r.returncode, r.stdout),
         (0, "PING 198.51.100.3 (198.51.100.3): 56 data bytes\n"))
    c.true("-g returns at once", time.time() - t0 < 1.5)


def check_peers(c, lab):
    for mode in ("dup", "odd"):
        nc.ip(lab.ns("b"), "link", "set", "znb0", "up")
        lab.run("b", ["sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"])
        resp = lab.popen("b", [sys.executable, "-c", RESPONDER, mode, "8"],
                         stdout=subprocess.PIPE, text=True)
        try:
            resp.stdout.readline()
            r = lab.run("a", [PING, "-c", "2", "198.51.100.2"], capture_output=True)
        finally:
            resp.kill()
            resp.wait()
            lab.run("b", ["sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=0"])
        if mode == "dup":
            dups = re.findall(r"icmp_seq=(\d) ttl=\d+ time=\d+\.\d ms \(DUP!\)\n", r.stdout)
            c.true("the second reply is a DUP!", "0" in dups, r.stdout)
            c.true("duplicates counted, no loss",
                   re.search(summary_re("198.51.100.2", 2, 2, 0, dups=r"\d+"), r.stdout),
                   r.stdout)
            c.eq("dup status", r.returncode, 0)
        else:
            c.true("foreign and short replies ignored, other types warned about",
                   r.stderr == "ping: Warning: Got ICMP 17 (Address Mask Request)\n" * 2
                   and len(re.findall(r"\n56 bytes from", r.stdout)) == 2
                   and re.search(summary_re("198.51.100.2", 2, 2, 0), r.stdout),
                   r.stdout + r.stderr)


def check_silent_peer(c, lab):
    # 198.51.100.3 does not exist: the requests go unanswered.
    t0 = time.time()
    p = lab.popen("a", ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                        'mount -t tmpfs tmpfs /var && "$0" -l -c 1 198.51.100.3; '
                        'echo "status $?"; cat /var/pingStats; ls /var', PING],
                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # Meanwhile: Ctrl-C on an endless ping.
    q = lab.popen("a", [PING, "-c", "0", "198.51.100.3"], stdout=subprocess.PIPE,
                  stderr=subprocess.PIPE, text=True)
    time.sleep(2.5)
    q.send_signal(signal.SIGINT)
    out, err = q.communicate(timeout=10)
    c.true("Ctrl-C: the summary with everything lost, status 1",
           q.returncode == 1 and re.search(summary_re("198.51.100.3", 3, 0, 100, rtt=False), out),
           f"{q.returncode} {out!r} {err!r}")
    out, err = p.communicate(timeout=30)
    took = time.time() - t0
    c.true("the last request is waited for 10 seconds", 9.5 < took < 14, str(took))
    c.eq("unanswered: summary, status and the stats file", out,
         "PING 198.51.100.3 (198.51.100.3): 56 data bytes\n\n--- 198.51.100.3 ping statistics ---\n"
         "1 packets transmitted, 0 packets received, 100% packet loss\nstatus 1\n1\n"
         "IP = 198.51.100.3 Sent = 1 Receive = 0 Lost = 1 Min = 0.0 ms Max = 0.0 ms  "
         "Average = 0.0 ms \npingStats\n")


def check_files(c, lab):
    r = with_var(lab, "a", '"$0" -l -c 2 127.0.0.1 >/dev/null; echo "status $?"; '
                          'cat /var/pingStats; ls /var; stat -c %a /var/pingStats')
    m = re.fullmatch(r"status 0\n1\nIP = 127\.0\.0\.1 Sent = 2 Receive = 2 Lost = 0 "
                     r"Min = \d+\.\d ms Max = \d+\.\d ms  Average = \d+\.\d ms \n"
                     r"pingStats\n644\n", r.stdout)
    c.true("-l: final stats, pid file removed, mode 644", m, r.stdout + r.stderr)
    r = with_var(lab, "a", '"$0" -l -c 0 127.0.0.1 >/dev/null & P=$!; sleep 1.5; '
                          'cat /var/pingStats /var/pingPid; echo "pid $P"; kill -INT $P; wait $P; '
                          'echo "status $?"; head -1 /var/pingStats; ls /var')
    m = re.fullmatch(r"0\nIP = 127\.0\.0\.1 Sent = (\d) Receive = \1 Lost = 0 .*\n(\d+)\n"
                     r"pid (\d+)\nstatus 0\n1\npingStats\n", r.stdout)
    c.true("while running: first line 0 and the pid", m and m[2] == m[3], r.stdout + r.stderr)
    r = with_var(lab, "a", 'echo keep > /var/target; ln -s /var/target /var/pingStats; '
                          'ln -s /var/target /var/pingPid; '
                          '"$0" -l -c 1 127.0.0.1 >/dev/null; echo "status $?"; cat /var/target; '
                          'ls /var')
    c.eq("symbolic links are not followed", r.stdout,
         "status 0\nkeep\npingStats\ntarget\n")
    r = with_var(lab, "a", 'mkfifo /var/pingStats; mkdir /var/pingPid; '
                          'timeout 10 "$0" -l -c 1 127.0.0.1 >/dev/null; echo "status $?"')
    c.eq("a FIFO and a directory are skipped", r.stdout, "status 0\n")


def check_refusals(c, lab):
    etc = {"hosts": "127.0.0.1 localhost\n", "nsswitch.conf": nc.NSSWITCH, "resolv.conf": ""}
    r = nc.with_fake_proc_net({}, [PING, "-c", "1", "nosuch.test"], netns=lab.ns("a"), etc=etc)
    c.eq("a name that does not resolve", (r.returncode, r.stdout, r.stderr),
         (1, "", "ping: nosuch.test: Unknown host\n"))
    r = nc.with_fake_proc_net({}, [PING, "-c", "1", "localhost"], netns=lab.ns("a"), etc=etc)
    c.true("a name from the hosts file", r.stdout.startswith(
        "PING localhost (127.0.0.1): 56 data bytes\n") and r.returncode == 0, r.stdout)
    for args in (["-s", "65508"], ["-s", "-1"], ["-s", "x"], ["-s", "4294967352"], ["-c"],
                 ["-x"], ["-g"], []):
        r = lab.run("a", [PING] + args + (["127.0.0.1"] if args and args[-1] not in ("-c", "-g") else []),
                    capture_output=True)
        c.true(f"usage for {' '.join(args)}", r.returncode == 1 and r.stdout == ""
               and "\nUsage: ping [OPTION]... host\n" in r.stderr, r.stdout + r.stderr)


def main():
    global PING
    nc.need_root()
    PING = nc.applet("ping")
    return nc.run_in_pair_lab([check_replies, check_peers, check_files, check_refusals, check_silent_peer])


if __name__ == "__main__":
    sys.exit(main())
