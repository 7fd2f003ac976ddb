#!/usr/bin/env python3
# label: namespace
"""ifconfig against a real kernel, inside network namespaces made for the test: the
listing of a veth pair and the loopback is checked against ip -o and /sys; addresses,
masks, broadcast, MTU, flags and the hardware address set through ifconfig are read back
from the kernel; bad words fail with their messages and status. An old /proc/net/dev and
an alias known only to SIOCGIFCONF come from a fake /proc/net."""

import re
import sys

import _netconf as nc

IFCONFIG = None


def blocks(text):
    """name -> block text of an ifconfig listing."""
    out = {}
    for b in text.split("\n\n"):
        if b.strip():
            out[b[:15].rstrip()] = b
    return out


def run(lab, node, *args):
    return lab.run(node, [IFCONFIG] + list(args), capture_output=True)


def check_listing(c, lab):
    r = run(lab, "a", "-a")
    c.eq("listing status", r.returncode, 0)
    got = blocks(r.stdout)
    links = lab.run("a", ["ip", "-o", "link"], capture_output=True).stdout
    names = re.findall(r"^\d+: ([^:@]+)[:@]", links, re.M)
    c.eq("every interface listed in natural order", list(got), sorted(names))
    addrs = dict(re.findall(r"^\d+: (\S+)\s+inet (\S+)", lab.run(
        "a", ["ip", "-o", "-4", "addr"], capture_output=True).stdout, re.M))
    for name in names:
        b = got.get(name, "")
        mac = nc.sys_value(lab, "a", name + "/address").upper()
        mtu = nc.sys_value(lab, "a", name + "/mtu")
        qlen = nc.sys_value(lab, "a", name + "/tx_queue_len")
        rxb = nc.sys_value(lab, "a", name + "/statistics/rx_bytes")
        flags = int(nc.sys_value(lab, "a", name + "/flags"), 16)
        if name == "lo":
            c.true("lo is a loopback", "Link encap:Local Loopback  \n" in b, b)
        else:
            c.true(f"{name} hardware address", f"Link encap:Ethernet  HWaddr {mac}  \n" in b, b)
        c.true(f"{name} MTU", f" MTU:{mtu}  Metric:1\n" in b, b)
        if not nc.emulated():   # see EMULATOR_TXQLEN
            c.true(f"{name} txqueuelen", f"txqueuelen:{qlen} \n" in b, b)
        c.true(f"{name} RX bytes", f"RX bytes:{rxb} (" in b, b)
        c.eq(f"{name} UP shown", " UP " in b.splitlines()[2 if name in addrs else 1] + " ",
             bool(flags & 1))
        if name in addrs:
            addr, plen = addrs[name].split("/")
            c.true(f"{name} address", f"inet addr:{addr} " in b, b)
    r = run(lab, "a")
    shown = list(blocks(r.stdout))
    c.true("without -a only interfaces that are up", "znd0" not in shown and "lo" in shown,
           str(shown))
    r = run(lab, "a", "znd0")
    c.true("a named interface is shown even when down", r.stdout.startswith("znd0 "),
           r.stdout)
    r = run(lab, "a", "-a", "znd0")
    c.true("-a with a name is the name alone", list(blocks(r.stdout)) == ["znd0"], r.stdout)


def check_settings(c, lab):
    r = run(lab, "a", "zna0", "198.51.100.5", "netmask", "255.255.255.0", "broadcast", "+",
             "mtu", "0x5dc", "hw", "ether", "0:1:2:a:B:c",
             *([] if nc.emulated() else ["txqueuelen", "77"]))
    c.eq("setting words status", (r.returncode, r.stderr), (0, ""))
    addr = nc.ip(lab.ns("a"), "-o", "-4", "addr", "show", "zna0")
    c.true("address, mask and broadcast in the kernel",
           "inet 198.51.100.5/24 brd 198.51.100.255" in addr, addr)
    c.eq("MTU from 0x5dc", nc.sys_value(lab, "a", "zna0/mtu"), "1500")
    c.eq("hardware address", nc.sys_value(lab, "a", "zna0/address"), "00:01:02:0a:0b:0c")
    if nc.emulated():
        print("skipped txqueuelen:", nc.EMULATOR_TXQLEN)
    else:
        c.eq("txqueuelen", nc.sys_value(lab, "a", "zna0/tx_queue_len"), "77")

    def flags():
        return int(nc.sys_value(lab, "a", "zna0/flags"), 16)
    cases = [  # words, flag bit, expected set
        (["-arp"], 0x80, True), (["arp"], 0x80, False),
        (["promisc"], 0x100, True), (["-promisc"], 0x100, False),
        (["allmulti"], 0x200, True), (["-allmulti"], 0x200, False),
        (["-multicast"], 0x1000, False), (["multicast"], 0x1000, True),
        (["down"], 0x1, False), (["up"], 0x1, True),
    ]
    for words, bit, want in cases:
        r = run(lab, "a", "zna0", *words)
        c.eq(f"{' '.join(words)} status", r.returncode, 0)
        c.eq(f"{' '.join(words)} flag 0x{bit:x}", bool(flags() & bit), want)
    r = run(lab, "a", "zna0", "203.0.113.9")
    addr = nc.ip(lab.ns("a"), "-o", "-4", "addr", "show", "zna0")
    c.true("a bare address sets it and brings the interface up",
           "inet 203.0.113.9/24" in addr and flags() & 1, addr)
    # Linux keeps BROADCAST and POINTOPOINT to itself: the requests still succeed.
    for words in (["pointopoint", "203.0.113.1"], ["-pointopoint"], ["-broadcast"],
                  ["broadcast", "203.0.113.255"], ["dynamic"], ["-dynamic"], ["trailers"]):
        r = run(lab, "a", "zna0", *words)
        c.eq(f"{' '.join(words)} status", (r.returncode, r.stderr), (0, ""))
    r = run(lab, "a", "zna0", "netmask", "255.255.255.0", "203.0.113.9", "broadcast", "+")
    c.true("broadcast + after netmask and address",
           "brd 203.0.113.255" in nc.ip(lab.ns("a"), "-o", "-4", "addr", "show", "zna0"))


def check_unspec(c, lab):
    # A tun device has no hardware address type of the table: the UNSPEC row, hyphen form.
    nc.ip(lab.ns("a"), "tuntap", "add", "dev", "zntun0", "mode", "tun")
    try:
        r = run(lab, "a", "zntun0")
        c.true("a type outside the table prints as UNSPEC", r.stdout.startswith(
            "zntun0          Link encap:UNSPEC  HWaddr "
            "00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00  \n"
            "                POINTOPOINT NOARP MULTICAST  MTU:1500  Metric:1\n"), r.stdout)
    finally:
        nc.ip(lab.ns("a"), "link", "del", "zntun0")


USAGE_START = "\nUsage: ifconfig [-a] <interface> [<address>]\n"


def check_errors(c, lab):
    r = run(lab, "a", "zn9")
    c.eq("unknown interface", (r.returncode, r.stdout, r.stderr),
         (1, "", "ifconfig: zn9: error fetching interface information: Device not found\n\n"))
    r = run(lab, "a", "zn9", "up")
    c.eq("flags of an unknown interface", (r.returncode, r.stderr),
         (1, "SIOCGIFFLAGS: No such device\n"))
    r = run(lab, "a", "zna0", "-up")
    c.eq("-up fails silently", (r.returncode, r.stdout, r.stderr), (1, "", ""))
    r = run(lab, "a", "zna0", "-mtu", "down")
    c.eq("-mtu fails silently and the next word still runs", (r.returncode, r.stderr), (1, ""))
    c.eq("the word after -mtu ran", int(nc.sys_value(lab, "a", "zna0/flags"), 16) & 1, 0)
    run(lab, "a", "zna0", "up")
    for words in (["netmask", "255.0.0.0", "netmask", "255.0.0.0"], ["mtu"],
                  ["hw", "00:11:22:33:44:55"], ["hw", "ether"]):
        r = run(lab, "a", "zna0", *words)
        c.true(f"usage for {' '.join(words)}",
               r.returncode == 1 and USAGE_START in r.stderr, r.stderr)
    for bad in ("00112233445566", "0:1:2:3:4", "0:1:2:3:4:5:", "0g:1:2:3:4:5", "123:4:5:6:7:8"):
        r = run(lab, "a", "zna0", "hw", "ether", bad)
        c.eq(f"invalid hw-addr {bad}", (r.returncode, r.stderr),
             (1, f"ifconfig: invalid hw-addr {bad}\n"))
    r = run(lab, "a", "zna0", "hw", "ether", "001122334455")
    c.eq("six two-digit bytes without separators", r.returncode, 0)
    r = run(lab, "a", "zna0", "mtu", "70000")
    c.eq("refused MTU", (r.returncode, r.stderr), (1, "SIOCSIFMTU: Invalid argument\n"))
    r = run(lab, "a", "zna0", "metrc", "5")
    c.eq("a misspelt keyword is an unresolvable address, then 5 is 0.0.0.5",
         r.returncode >= 1, True)
    r = run(lab, "a", "zna0", "nosuch.invalid")
    c.eq("an address that does not resolve fails silently", (r.returncode, r.stderr), (1, ""))
    r = run(lab, "a", "zna0", "broadcast", "+")
    c.eq("broadcast + without address and netmask fails silently", (r.returncode, r.stderr),
         (1, ""))
    r = run(lab, "a", "a23456789012345xyz")
    c.eq("a long name is cut to 15 in the request and the message", r.stderr,
         "ifconfig: a23456789012345: error fetching interface information: "
         "Device not found\n\n")


OLD_DEV = """Inter-|   Receive                  |  Transmit
 face |packets errs drop fifo frame|packets errs drop fifo colls carrier
    lo:   12    0    0    0    0       12    0    0    0    0    0
  zna0:   5    1    2    3    4        6    7    8    9   10   11
"""


def check_fake_proc(c, lab):
    # The alias zna0:1 exists only as an address label: SIOCGIFCONF names it.
    nc.ip(lab.ns("a"), "addr", "add", "198.51.100.77/24", "dev", "zna0", "label", "zna0:1")
    r = nc.with_fake_proc_net({"dev": OLD_DEV}, [IFCONFIG, "-a"], netns=lab.ns("a"))
    got = blocks(r.stdout)
    c.eq("old layout and alias status", r.returncode, 0)
    b = got.get("zna0", "")
    c.true("old layout counters", "RX packets:5 errors:1 dropped:2 overruns:3 frame:4\n" in b
           and "TX packets:6 errors:7 dropped:8 overruns:9 carrier:11\n" in b
           and "collisions:10 " in b, b)
    c.true("old layout has no byte counts",
           "RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)" in b, b)
    names = list(got)
    c.true("alias right after its interface",
           "zna0:1" in names and names.index("zna0:1") == names.index("zna0") + 1, str(names))
    c.true("alias without statistics", "RX packets" not in got.get("zna0:1", "RX packets"))
    c.true("alias address", "inet addr:198.51.100.77 " in got.get("zna0:1", ""))
    r = nc.with_fake_proc_net({"dev": None}, [IFCONFIG, "zna0"], netns=lab.ns("a"))
    c.eq("no /proc/net/dev: a warning and a listing without statistics",
         (r.returncode, r.stderr.startswith(
             "ifconfig: Warning: cannot open /proc/net/dev. Limited output.: No such file"),
          "RX packets" in r.stdout, r.stdout.startswith("zna0 ")), (0, True, False, True))


def setup(lab):
    lab.veth("a", "b", None, None, name_a="znd0", name_b="znd1")
    nc.ip(lab.ns("a"), "link", "set", "znd0", "down")


def main():
    global IFCONFIG
    nc.need_root()
    IFCONFIG = nc.applet("ifconfig")
    return nc.run_in_pair_lab([check_listing, check_settings, check_unspec, check_errors,
                               check_fake_proc], setup=setup)


if __name__ == "__main__":
    sys.exit(main())
