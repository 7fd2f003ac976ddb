#!/usr/bin/env python3
# label: namespace
"""netstat against sockets the test opens in a network namespace of its own (listening
and connected TCP, bound and connected UDP, raw ICMP, UNIX streams and datagrams): each
selection (-a, -l, default, -t -l, -x, -n) shows exactly the sockets it should; names
and services come from a private /etc; /proc/net lines in unexpected shapes (a bogus
line, an unknown TCP state, over-long address words, a missing file) come from a fake
/proc/net; -r prints the routing table with its columns reversed from route's."""

import os
import re
import sys
import textwrap

import _netconf as nc

NETSTAT = None

# Opens the sockets, prints READY, then runs netstat with the arguments it reads.
HOLDER = textwrap.dedent(r"""
    import os, socket, subprocess, sys, tempfile
    d = tempfile.mkdtemp(prefix="zn-ns-")
    l = socket.socket(); l.bind(("127.0.0.1", 2222)); l.listen()
    c = socket.create_connection(("127.0.0.1", 2222)); a, _ = l.accept()
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("0.0.0.0", 5353))
    u2 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u2.bind(("127.0.0.1", 4000))
    u2.connect(("127.0.0.1", 5353))
    r = socket.socket(socket.AF_INET, socket.SOCK_RAW, 1)
    xs = socket.socket(socket.AF_UNIX); xs.bind(d + "/stream"); xs.listen()
    xc = socket.socket(socket.AF_UNIX); xc.connect(d + "/stream"); xa, _ = xs.accept()
    xd = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); xd.bind(d + "/dgram")
    print(d, flush=True)
    for line in sys.stdin:
        args = line.split()
        p = subprocess.run([sys.argv[1]] + args, capture_output=True, text=True)
        print(repr((p.returncode, p.stdout, p.stderr)), flush=True)
    for n in ("stream", "dgram"):
        os.unlink(d + "/" + n)
    os.rmdir(d)
""")

INET_HEADER = ("\nProto Recv-Q Send-Q Local Address           Foreign Address         "
               "State      \n")
UNIX_HEADER = "\nProto RefCnt Flags       Type       State         I-Node Path\n"


def lo(text):
    """127.0.0.1 as our netstat shows the sockets the test opened. Under the emulator the
    host kernel prints its little-endian words, which the big-endian build takes as
    stored (as it must on its own kernel): the bytes come out reversed."""
    return text.replace("127.0.0.1", "1.0.0.127") if nc.emulated() else text


def unix_types(text):
    """Under the emulator the host kernel's socket type numbers (stream 1, datagram 2)
    reach a build whose platform numbers them the other way round (MIPS: stream 2,
    datagram 1), so the two names trade places."""
    if not nc.emulated():
        return text
    return text.replace("STREAM    ", "\0").replace("DGRAM     ", "STREAM    ").replace(
        "\0", "DGRAM     ")


def check_selections(c, ask, d):
    def lines(out, proto):
        return [ln for ln in out.splitlines() if ln.startswith(proto)]

    st, out, err = ask("-an")
    c.eq("-an status", (st, err), (0, ""))
    c.true("-an headers", out.startswith("Active Internet connections (servers and established)"
                                         + INET_HEADER)
           and "Active UNIX domain sockets (servers and established)" + UNIX_HEADER in out, out)
    tcp = lines(out, "tcp")
    want_tcp = {
        lo("tcp        0      0 127.0.0.1:2222          0.0.0.0:*               LISTEN      "),
    }
    c.true("-an listening TCP", want_tcp <= set(tcp), "\n".join(tcp))
    est = [t for t in tcp if t.endswith("ESTABLISHED ")]
    c.eq("-an two established TCP ends", len(est), 2)
    c.true("connected TCP has ports", any(re.match(
        lo(r"tcp +0 +0 127.0.0.1:2222 +127.0.0.1:\d+ +ESTABLISHED $"), t) for t in est), str(est))
    c.eq("-an UDP", sorted(lines(out, "udp")), sorted([
        "udp        0      0 0.0.0.0:5353            0.0.0.0:*                           ",
        lo("udp        0      0 127.0.0.1:4000          127.0.0.1:5353          ESTABLISHED ")]))
    c.eq("-an raw", lines(out, "raw"),
         ["raw        0      0 0.0.0.0:1               0.0.0.0:*               7           "])
    ux = [unix_types(ln) for ln in lines(out, "unix") if d in ln or "CONNECTED" in ln]
    c.true("UNIX listening stream", any(re.match(
        r"unix  2      \[ ACC \]     STREAM     LISTENING     \d+ +" + re.escape(d + "/stream") + "$",
        ln) for ln in ux), "\n".join(ux))
    c.true("UNIX datagram", any(re.match(
        r"unix  2      \[ \]         DGRAM                    \d+ +" + re.escape(d + "/dgram") + "$",
        ln) for ln in ux), "\n".join(ux))
    c.true("UNIX connected streams", sum("STREAM     CONNECTED" in ln for ln in ux) >= 2,
           "\n".join(ux))

    st, out, err = ask("-n")
    c.true("default: only connected", out.startswith("Active Internet connections (w/o servers)")
           and "LISTEN " not in out and len(lines(out, "tcp")) == 2
           and lines(out, "udp") == [lo("udp        0      0 127.0.0.1:4000          "
                                        "127.0.0.1:5353          ESTABLISHED ")]
           and not lines(out, "raw") and "LISTENING" not in out, out)
    st, out, err = ask("-ln")
    c.true("-l: only listening", out.startswith("Active Internet connections (only servers)")
           and "ESTABLISHED" not in out and len(lines(out, "tcp")) == 1
           and len(lines(out, "raw")) == 1 and "CONNECTED" not in out
           and d + "/stream" in out, out)
    st, out, err = ask("-t -l -n")
    c.eq("-t -l: one listening TCP socket and nothing else",
         out, "Active Internet connections (only servers)" + INET_HEADER
         + lo("tcp        0      0 127.0.0.1:2222          0.0.0.0:*               LISTEN      \n"))
    st, out, err = ask("-x -a")
    c.true("-x: UNIX only", out.startswith("Active UNIX domain sockets (servers and established)")
           and "Active Internet" not in out, out)
    st, out, err = ask("-uw -a -n")
    c.true("-u -w: UDP and raw only", len(lines(out, "udp")) == 2 and len(lines(out, "raw")) == 1
           and not lines(out, "tcp") and "UNIX" not in out, out)
    st, out, err = ask("-q")
    c.true("unknown option: usage", st == 1 and "\nUsage: netstat [-laenrtuwx]\n" in err, err)
    st, out, err = ask("-r -n")
    c.true("-r: extended columns by default", out.startswith(
        "Kernel IP routing table\nDestination     Gateway         Genmask         "
        "Flags   MSS Window  irtt Iface\n"), out)
    st, out, err = ask("-r -e -n")
    c.true("-r -e: metric columns", "Flags Metric Ref    Use Iface\n" in out, out)


ETC = {"hosts": "127.0.0.1 localhost\n", "networks": "",
       "services": "ssh 22/tcp\nmdns 5353/udp\nzn-test 2222/tcp\n",
       "nsswitch.conf": nc.NSSWITCH, "resolv.conf": ""}

TCP_FIXTURE = """  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: {lo}:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 11 1 0 100 0 0 10 0
   1: {lo}:0016 {lo}:A000 0D 00000003:00000004 00:00000000 00000000     0        0 12 1 0 100 0 0 10 0
   2: 000000000000000000000000{lo}:0017 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 13
   3: garbage
   4: {lo}:0050 {lo}:0051 01 00000001:00000002 00:00000000 00000000     0        0 14 1 0 100 0 0 10 0
"""


def loopback_word():
    # The kernel prints the address word as stored: 127.0.0.1 in this machine's order.
    return "0100007F" if sys.byteorder == "little" and not nc.emulated() else "7F000001"


def check_fake_proc(c, ns):
    lo = loopback_word()
    files = {"tcp": TCP_FIXTURE.format(lo=lo), "udp": None, "raw": None,
             "unix": "Num       RefCount Protocol Flags    Type St Path\n"
                     "0000000000000000: 00000002 00000000 00010000 %04d 01 /run/a\n"
                     "bogus\n" % (2 if nc.emulated() else 1)}
    r = nc.with_fake_proc_net(files, [NETSTAT, "-a"], netns=ns, etc=ETC)
    c.eq("fake /proc/net status", r.returncode, 0)
    want_out = ("Active Internet connections (servers and established)" + INET_HEADER
                + "tcp        0      0 localhost:ssh           *:*                     LISTEN      \n"
                + "tcp        4      3 localhost:ssh           localhost:40960         UNKNOWN     \n"
                + "tcp        0      0 ?                       ?                       LISTEN      \n"
                + "tcp        2      1 localhost:80            localhost:81            ESTABLISHED \n"
                + "Active UNIX domain sockets (servers and established)" + UNIX_HEADER
                + "unix  2      [ ACC ]     STREAM     LISTENING     -      0\n")
    c.eq("names, services, unknown state, long words, no Inode column", r.stdout, want_out)
    c.eq("bogus lines and missing files", r.stderr,
         "netstat: warning, got bogus tcp line.\n"
         "netstat: no support for `AF INET (udp)' on this system.\n"
         "netstat: no support for `AF INET (raw)' on this system.\n"
         "netstat: warning, got bogus unix line.\n")
    long_name = {"hosts": "127.0.0.1 a-very-long-host-name-of-the-lab.test\n",
                 "networks": "", "services": "", "nsswitch.conf": nc.NSSWITCH,
                 "resolv.conf": ""}
    r = nc.with_fake_proc_net({"tcp": TCP_FIXTURE.format(lo=lo)}, [NETSTAT, "-t", "-l"],
                              netns=ns, etc=long_name)
    c.true("a long name is cut so that the port fits in 23 columns",
           "tcp        0      0 a-very-long-host-nam:22 *:*                     LISTEN      \n"
           in r.stdout, r.stdout)


def main():
    global NETSTAT
    nc.need_root()
    NETSTAT = nc.applet("netstat")
    c = nc.Checker()
    with nc.lab() as lab:
        lab.node("a")
        import subprocess
        p = lab.popen("a", [sys.executable, "-c", HOLDER, NETSTAT], stdin=subprocess.PIPE,
                      stdout=subprocess.PIPE, text=True)
        d = p.stdout.readline().strip()

        def ask(args):
            p.stdin.write(args + "\n")
            p.stdin.flush()
            return eval(p.stdout.readline())
        try:
            check_selections(c, ask, d)
        finally:
            p.stdin.close()
            p.wait(timeout=10)
        check_fake_proc(c, lab.ns("a"))
    return c.status()


if __name__ == "__main__":
    sys.exit(main())
