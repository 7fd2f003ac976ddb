#!/usr/bin/env python3
# label: namespace
"""route against a real kernel in a network namespace made for the test: host, network,
default and reject routes added with route appear in the kernel's table (ip -4 route),
route -n lists exactly the kernel's table, names come from a private /etc, route del
removes what it added, and every grammar error and conflict gives its message and
status without touching the table."""

import re
import sys

import _netconf as nc

ROUTE = None
HEADER = ("Kernel IP routing table\nDestination     Gateway         Genmask         "
          "Flags Metric Ref    Use Iface\n")


def run(lab, *args):
    return lab.run("a", [ROUTE] + list(args), capture_output=True)


def kernel_routes(lab):
    return nc.ip(lab.ns("a"), "-4", "route", "show", "table", "main")


def check_adds(c, lab):
    adds = [  # words, what ip route shows
        (["add", "-net", "203.0.113.0", "netmask", "255.255.255.0", "gw", "198.51.100.2"],
         "203.0.113.0/24 via 198.51.100.2 dev zna0"),
        (["add", "-host", "203.0.113.77", "gw", "198.51.100.3", "metric", "4"],
         "203.0.113.77 via 198.51.100.3 dev zna0 metric 4"),
        (["add", "default", "gw", "198.51.100.254", "zna0"], "default via 198.51.100.254 dev zna0"),
        (["add", "-net", "10.0.0.0", "netmask", "255.0.0.0", "reject"], "unreachable 10.0.0.0/8"),
        (["add", "-host", "10.9.9.9", "dev", "zna0", "mss", "1400", "window", "8192"],
         "10.9.9.9 dev zna0 scope link window 8192 advmss 1360"),
        (["add", "-net", "203.0.113.128", "netmask", "255.255.255.128", "device", "zna0", "irtt", "100"],
         "203.0.113.128/25 dev zna0 scope link"),
    ]
    for words, shown in adds:
        r = run(lab, *words)
        c.eq(" ".join(words), (r.returncode, r.stdout, r.stderr), (0, "", ""))
        c.true(f"kernel has {shown}", shown in kernel_routes(lab), kernel_routes(lab))

    r = run(lab, "-n")
    want = HEADER + (
        "0.0.0.0         198.51.100.254  0.0.0.0         UG    0      0        0 zna0\n"
        "10.0.0.0        0.0.0.0         255.0.0.0       !     0      0        0 *\n"
        "10.9.9.9        0.0.0.0         255.255.255.255 UH    0      0        0 zna0\n"
        "198.51.100.0    0.0.0.0         255.255.255.0   U     0      0        0 zna0\n"
        "203.0.113.0     198.51.100.2    255.255.255.0   UG    0      0        0 zna0\n"
        "203.0.113.77    198.51.100.3    255.255.255.255 UGH   4      0        0 zna0\n"
        "203.0.113.128   0.0.0.0         255.255.255.128 U     0      0        0 zna0\n")
    c.eq("route -n is the kernel's table", (r.returncode, r.stdout), (0, want))

    r = run(lab, "-e", "-n")
    c.true("route -e columns", "Flags   MSS Window  irtt Iface\n" in r.stdout
           and "10.9.9.9        0.0.0.0         255.255.255.255 UH     1400 8192       0 zna0\n"
           in r.stdout, r.stdout)

    etc = {"hosts": "198.51.100.2 gw2.test\n198.51.100.254 edge.test\n",
           "networks": "labnet 198.51.100.0\nten 10.0.0.0\n", "nsswitch.conf": nc.NSSWITCH,
           "resolv.conf": ""}
    r = nc.with_fake_proc_net({}, [ROUTE], netns=lab.ns("a"), etc=etc)
    lines = r.stdout.splitlines()
    c.true("names: default, *, hosts and networks",
           "default         edge.test       0.0.0.0         UG    0      0        0 zna0" in lines
           and "ten             *               255.0.0.0       !     0      0        0 *" in lines
           and "labnet          *               255.255.255.0   U     0      0        0 zna0" in lines
           and "203.0.113.0     gw2.test        255.255.255.0   UG    0      0        0 zna0"
           in lines, r.stdout + r.stderr)
    r = nc.with_fake_proc_net({}, [ROUTE, "add", "-net", "labnet", "netmask", "255.255.255.0",
                                   "gw", "ten"], netns=lab.ns("a"), etc=etc)
    c.eq("a gateway that is a network", (r.returncode, r.stderr),
         (1, "route: gateway ten is a NETWORK\n"))

    for words in (["del", "-host", "203.0.113.77", "gw", "198.51.100.3"],
                  ["delete", "default"], ["del", "-net", "10.0.0.0", "netmask", "255.0.0.0",
                                          "reject"]):
        r = run(lab, *words)
        c.eq(" ".join(words), (r.returncode, r.stderr), (0, ""))
    table = kernel_routes(lab)
    c.true("deleted routes are gone", "203.0.113.77" not in table and "default" not in table
           and "10.0.0.0" not in table, table)


def check_errors(c, lab):
    before = kernel_routes(lab)
    errors = [  # words, status, stderr (None: the usage text)
        (["add", "-net", "10.0.0.0", "netmask", "255.0.255.0", "dev", "zna0"], 1,
         "route: bogus netmask 255.0.255.0\n"),
        (["add", "-net", "10.0.0.1", "netmask", "255.0.0.0", "dev", "zna0"], 1,
         "route: netmask and route address conflict\n"),
        (["add", "-host", "10.0.0.1", "netmask", "255.0.0.0"], 1,
         "route: netmask 00ffffff and host route conflict\n"),
        (["add", "default", "gw", "198.51.100.1", "zna0", "metric", "2"], 1, None),
        (["add", "-net", "10.0.0.0", "netmask", "255.0.0.0", "netmask", "255.0.0.0"], 1, None),
        (["add", "203.0.113.128", "netmask", "255.255.255.128", "dev", "zna0"], 1,
         "route: netmask 0000007f and host route conflict\n"),
        (["add", "default", "gw", "198.51.100.1", "gw", "198.51.100.2"], 1, None),
        (["add", "default", "dev", "zna0", "dev", "zna0"], 1, None),
        (["add", "default", "gw"], 1, None),
        (["add"], 1, None), (["add", "-net"], 1, None), (["flip", "default"], 1, None),
        (["-A", "inet6"], 1, None), (["-x"], 1, None),
        (["add", "-host", "10.0.0.1", "mss", "63", "dev", "zna0"], 1, None),
        (["add", "-host", "10.0.0.1", "window", "127", "dev", "zna0"], 1, None),
        (["add", "-host", "10.0.0.1", "metric", "x", "dev", "zna0"], 1, None),
        (["add", "-host", "10.0.0.1", "dev", "zn9"], 1,
         "route: SIOC[ADD|DEL]RT: No such device\n"),
        (["del", "-host", "10.0.0.99", "dev", "zna0"], 1,
         "route: SIOC[ADD|DEL]RT: No such process\n"),
        (["add", "-host", "nosuch", "dev", "zna0"], 1, "route: resolving nosuch\n"),
        (["add", "-host", "10.0.0.1", "gw", "nosuch"], 1, "route: resolving nosuch\n"),
    ]
    etc = {"hosts": "", "networks": "", "nsswitch.conf": nc.NSSWITCH, "resolv.conf": ""}
    for words, status, err in errors:
        r = nc.with_fake_proc_net({}, [ROUTE] + words, netns=lab.ns("a"), etc=etc)
        if err is None:
            c.true(" ".join(words) + ": usage", r.returncode == 1
                   and "\nUsage: route [{add|del|delete}]\n" in r.stderr, r.stderr)
        else:
            c.eq(" ".join(words), (r.returncode, r.stderr), (status, err))
    c.eq("errors leave the table alone", kernel_routes(lab), before)
    r = run(lab, "-A", "inet", "-n")
    c.eq("-A inet lists", r.returncode, 0)

    if nc.emulated():
        print("skipped the malformed table: qemu-user rewrites /proc/net/route for a target "
              "of the other byte order and drops lines it cannot read")
        return
    bad = ("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
           "zna0\t0064A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
           "zna0\tzz\n")
    r = nc.with_fake_proc_net({"route": bad}, [ROUTE, "-n"], netns=lab.ns("a"))
    c.true("a malformed table line dies with fscanf", r.returncode == 1
           and r.stderr == "route: fscanf\n" and r.stdout.startswith(HEADER), r.stdout + r.stderr)


def main():
    global ROUTE
    nc.need_root()
    ROUTE = nc.applet("route")
    return nc.run_in_pair_lab([check_adds, check_errors])


if __name__ == "__main__":
    sys.exit(main())
