#!/usr/bin/env python3
# label: namespace
"""vconfig, smuxctl and sendarp. This kernel has no 802.1Q and no overlay request, so the
records of vconfig and smuxctl are checked byte for byte through the recording build
(request number and record bytes, in the target's byte order), with a fake
/proc/net/vlan/config where vconfig needs one; the normal build sends the real VLAN
request (ENOPKG here, a VLAN where the kernel has 8021q). sendarp's frame is captured
on the peer end of a veth pair with a packet socket and checked byte for byte."""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import textwrap

import _netconf as nc

VLAN_CONFIG = {"vlan/config": "VLAN Dev name    | VLAN ID\nName-Type: VLAN_NAME_TYPE_PLUS_VID\n"}


def vlan_record(cmd, name="", value=0, qos=0):
    e = nc.target_order()
    return struct.pack(e + "i24s24sh2x", cmd, name.encode(), struct.pack(e + "I", value), qos)


def smux_record(cmd, mode=0, lower="", overlay=""):
    e = nc.target_order()
    return struct.pack(e + "ii16s16s", cmd, mode, lower.encode(), overlay.encode())


class Batch:
    """Runs many recorded calls in one fake /proc (which is slow to make): add() them,
    then run(); each result is (CompletedProcess-like tuple (status, stderr), record
    lines)."""

    def __init__(self, ns, applet, files=VLAN_CONFIG):
        self.ns, self.applet, self.files, self.calls = ns, applet, files, []

    def add(self, args, result=None):
        self.calls.append((args, result))
        return len(self.calls) - 1

    def run(self):
        with tempfile.TemporaryDirectory(prefix="zn-rec-") as t:
            lines = []
            for i, (args, result) in enumerate(self.calls):
                env = f"ZX_RECORD_LOG={t}/log.{i} " + (
                    f"ZX_RECORD_RESULT_NETDEV={result} " if result else "")
                words = " ".join("'" + a + "'" for a in [self.applet] + args)
                lines.append(f"env {env}{words} 2>{t}/err.{i}; echo $? >{t}/rc.{i}")
            nc.with_fake_proc_net(self.files, ["sh", "-c", "\n".join(lines)], netns=self.ns,
                                  timeout=60)
            out = []
            for i in range(len(self.calls)):
                def read(name):
                    try:
                        return open(f"{t}/{name}.{i}").read()
                    except OSError:
                        return ""
                out.append(((int(read("rc") or -1), read("err")), read("log").splitlines()))
            return out


def check_vconfig(c, ns):
    vconfig = nc.record_applet("vconfig")
    cases = [  # words, record
        (["add", "zna0", "5"], vlan_record(0, "zna0", 5)),
        (["ADD", "zna0", "4095"], vlan_record(0, "zna0", 4095)),
        (["rem", "zna0.5"], vlan_record(1, "zna0.5")),
        (["set_name_type", "dev_plus_vid_no_pad"], vlan_record(6, "", 3)),
        (["set_name_type", "VLAN_PLUS_VID"], vlan_record(6, "", 0)),
        (["set_flag", "zna0.5", "1"], vlan_record(7, "zna0.5", 1)),
        (["set_egress_map", "zna0.5", "7", "3"], vlan_record(3, "zna0.5", 7, 3)),
        (["set_ingress_map", "zna0.5", "4294967295", "7"],
         vlan_record(2, "zna0.5", 4294967295, 7)),
        (["nfmark_to_priority", "zna0.5", "29"], vlan_record(10, "zna0.5", 29)),
        (["add", "a23456789012345", "1"], vlan_record(0, "a23456789012345", 1)),
    ]
    b = Batch(ns, vconfig)
    for words, _ in cases:
        b.add(words)
    usage = [["add", "zna0", "4096"], ["set_egress_map", "zna0.5", "7", "3", "9"],
             ["nfmark_to_priority", "zna0.5", "30"], ["set_flag", "zna0.5", "2"],
             ["set_ingress_map", "zna0.5", "4294967296", "1"],
             ["set_egress_map", "zna0.5", "1", "8"], ["add", "zna0", "-1"], ["add", "zna0", "x"],
             ["set_name_type", "nosuch"], ["frob", "zna0"], ["add"], ["add", "zna0"]]
    for words in usage:
        b.add(words)
    long_name = b.add(["add", "a234567890123456", "1"])
    refused = b.add(["add", "zna0", "5"], result="EEXIST")
    results = b.run()
    for (words, rec), ((st, err), log) in zip(cases, results):
        c.eq("vconfig " + " ".join(words), (st, err, log),
             (0, "", [f"netdev 0x8983 56 {rec.hex()}"]))
    for words, ((st, err), log) in zip(usage, results[len(cases):]):
        c.true("vconfig usage for " + " ".join(words), st == 1 and not log
               and "\nUsage: vconfig COMMAND [OPTIONS] ...\n" in err, err)
    c.eq("vconfig: a name of 16 characters", results[long_name],
         ((1, "vconfig: if_name >= 16 chars\n\n"), []))
    c.eq("vconfig: a refused request", results[refused][0],
         (1, "vconfig: socket or ioctl error for add: File exists\n"))
    r = nc.with_fake_proc_net({}, [vconfig, "add", "zna0", "4096"], netns=ns)
    c.eq("vconfig without VLAN support dies before the number check", (r.returncode, r.stderr),
         (1, "vconfig: open /proc/net/vlan/config: No such file or directory\n"))

    # The normal build sends the request itself.
    real = nc.applet("vconfig")
    r = nc.with_fake_proc_net(VLAN_CONFIG, [real, "add", "zna0", "5"], netns=ns)
    if r.returncode == 0:
        link = subprocess.run(["ip", "-n", ns, "-d", "link", "show", "zna0.5"],
                              capture_output=True, text=True)
        c.true("a kernel with 8021q made the VLAN", "vlan protocol 802.1Q id 5" in link.stdout,
               link.stdout)
    elif nc.emulated():
        # qemu-user does not know SIOCSIFVLAN and answers for the kernel.
        c.eq("the emulator refuses the VLAN request", r.stderr,
             "vconfig: socket or ioctl error for add: Function not implemented\n")
    else:
        c.eq("a kernel without 8021q refuses the VLAN request", r.stderr,
             "vconfig: socket or ioctl error for add: Package not installed\n")


def recorded(ns, applet, args, result=None):
    with tempfile.TemporaryDirectory(prefix="zn-rec-") as t:
        log = os.path.join(t, "log")
        env = dict(os.environ, ZX_RECORD_LOG=log)
        if result:
            env["ZX_RECORD_RESULT_NETDEV"] = result
        r = subprocess.run(["ip", "netns", "exec", ns, applet] + args, capture_output=True,
                           text=True, env=env, timeout=20)
        lines = open(log).read().splitlines() if os.path.exists(log) else []
        return r, lines


def check_smuxctl(c, ns):
    smux = nc.record_applet("smuxctl")
    cases = [
        (["add", "pppoe", "zna0", "pppoe_0"], smux_record(0, 0, "zna0", "pppoe_0")),
        (["add", "IPoE", "zna0", "ipoe_1"], smux_record(0, 1, "zna0", "ipoe_1")),
        (["add", "bridge", "zna0", "br_2"], smux_record(0, 2, "zna0", "br_2")),
        (["REM", "pppoe_0"], smux_record(1, 0, "", "pppoe_0")),
    ]
    for words, rec in cases:
        r, log = recorded(ns, smux, words)
        c.eq("smuxctl " + " ".join(words), (r.returncode, r.stderr, log),
             (0, "", [f"netdev 0x89c2 40 {rec.hex()}"]))
    for words in (["add", "pppoe", "zna0"], ["add", "pppx", "zna0", "p0"], ["rem"],
                  ["rem", "a", "b"], ["zap", "x"]):
        r, log = recorded(ns, smux, words)
        c.true("smuxctl usage for " + " ".join(words), r.returncode == 1 and not log
               and "\nUsage: smuxctl COMMAND [OPTIONS] ...\n" in r.stderr, r.stderr)
    for words in (["add", "pppoe", "a234567890123456", "p0"],
                  ["add", "pppoe", "zna0", "a234567890123456"], ["rem", "a234567890123456"]):
        r, log = recorded(ns, smux, words)
        c.eq("smuxctl: a name of 16 characters " + " ".join(words), (r.returncode, r.stderr, log),
             (1, "smuxctl: if_name >= 16 chars\n\n", []))
    for words, word in ((["add", "ipoe", "zna0", "p0"], "ipoe"), (["rem", "p0"], "rem")):
        r, log = recorded(ns, smux, words, result="ENOTTY")
        c.eq("smuxctl: a refused request names " + word, (r.returncode, r.stderr),
             (1, f"smuxctl: socket or ioctl error for {word}: Inappropriate ioctl for device\n"))
    r = subprocess.run(["ip", "netns", "exec", ns, nc.applet("smuxctl"), "rem", "p0"],
                       capture_output=True, text=True, timeout=20)
    c.eq("this kernel (or the emulator) has no overlay request", r.stderr,
         "smuxctl: socket or ioctl error for rem: "
         + ("Function not implemented\n" if nc.emulated() else "Inappropriate ioctl for device\n"))


CAPTURE = textwrap.dedent(r"""
    import socket, sys, time
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
    s.bind((sys.argv[1], 0)); s.settimeout(0.5)
    print("ready", flush=True)
    end = time.time() + float(sys.argv[2])
    while time.time() < end:
        try:
            f = s.recv(2000)
        except socket.timeout:
            continue
        print(f.hex(), flush=True)
""")


def check_sendarp(c, lab):
    sendarp = nc.applet("sendarp")
    a = lab.ns("a")
    mac_src = nc.sys_value(lab, "a", "zna1/address")
    cap = lab.popen("b", [sys.executable, "-c", CAPTURE, "znb0", "3"], stdout=subprocess.PIPE,
                    text=True)
    cap.stdout.readline()
    r = lab.run("a", [sendarp, "-s", "zna1", "-d", "zna0"], capture_output=True)
    c.eq("sendarp status", (r.returncode, r.stdout, r.stderr), (0, "", ""))
    frames = cap.stdout.read().split()
    cap.wait(timeout=10)
    mac = bytes.fromhex(mac_src.replace(":", ""))
    ip = socket.inet_aton("203.0.113.1")
    want = (b"\xff" * 6 + mac + b"\x08\x06" + b"\x00\x01\x08\x00\x06\x04\x00\x01" + mac + ip
            + b"\0" * 6 + ip + b"\0" * 18)
    c.eq("one gratuitous request, byte for byte", frames, [want.hex()])
    for args in (["-s", "zna1"], ["-d", "zna0"], []):
        r = lab.run("a", [sendarp] + args, capture_output=True)
        c.true(f"sendarp usage for {args}", r.returncode == 1
               and "\nUsage: sendarp -s <src device name> -d <dst device name>\n" in r.stderr,
               r.stderr)
    for args in (["-s", "zn9", "-d", "zna0"], ["-s", "zna1", "-d", "zn9"],
                 ["-s", "znd0", "-d", "zna0"]):
        r = lab.run("a", [sendarp] + args, capture_output=True)
        c.eq(f"sendarp {' '.join(args)}: silent status 0", (r.returncode, r.stdout, r.stderr),
             (0, "", ""))
    r = lab.run("a", [sendarp, "-s", "a234567890123456", "-d", "zna0"], capture_output=True)
    c.eq("sendarp: a name of 16 characters", (r.returncode, r.stderr),
         (1, "sendarp: if_name >= 16 chars\n\n"))


def setup(lab):
    lab.veth("a", "b", "203.0.113.1/24", None, name_a="zna1", name_b="znb1")
    lab.veth("a", "b", None, None, name_a="znd0", name_b="znd1")   # no address


def main():
    nc.need_root()
    return nc.run_in_pair_lab([lambda c, lab: check_vconfig(c, lab.ns("a")),
                               lambda c, lab: check_smuxctl(c, lab.ns("a")), check_sendarp],
                              setup=setup)


if __name__ == "__main__":
    sys.exit(main())
