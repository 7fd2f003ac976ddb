#!/usr/bin/env python3
# label: namespace
"""nslookup against a real DNS server (dnsmasq) inside a network namespace of the test,
with a private /etc whose resolv.conf names it: the server block, one address, six
addresses over two lines, a reverse lookup, an address without a name, a name that does
not exist, a server given on the command line, a resolv.conf whose first server is not
IPv4, and the argument checks."""

import shutil
import sys

import _netconf as nc
import peers

NSLOOKUP = None


def main():
    global NSLOOKUP
    nc.need_root()
    NSLOOKUP = nc.applet("nslookup")
    if not shutil.which("dnsmasq") or not shutil.which("dig"):
        nc.skip("needs dnsmasq and dig")
    c = nc.Checker()
    with nc.lab() as lab:
        lab.node("a")
        many = [("many.test", f"198.51.100.{i}") for i in range(11, 17)]
        dns = peers.DnsPeer(hosts=[("dns.test", "127.0.0.1"), ("router.test", "198.51.100.1")]
                            + many, prefix=["ip", "netns", "exec", lab.ns("a")], lifetime=60)
        dns.start()
        try:
            etc = {"resolv.conf": "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n",
                   "nsswitch.conf": "hosts: dns\n", "hosts": ""}

            def ask(*args, resolv=None):
                e = dict(etc)
                if resolv is not None:
                    e["resolv.conf"] = resolv
                return nc.with_fake_proc_net({}, [NSLOOKUP] + list(args), netns=lab.ns("a"),
                                             etc=e)
            server = "Server:     dns.test\nAddress:    127.0.0.1\n\n"
            r = ask("router.test")
            c.eq("one address", (r.returncode, r.stdout, r.stderr),
                 (0, server + "Name:       router.test\nAddress:    198.51.100.1\n", ""))
            r = ask("many.test")
            lines = r.stdout.split("\n")
            c.eq("six addresses: five on the first line", (r.returncode, lines[4][:11],
                                                           lines[4].count(", "), lines[5][:10],
                                                           len(lines[5].split("."))),
                 (0, "Addresses: ", 4, " " * 10, 4))
            got = sorted((lines[4][12:].split(", ") + [lines[5].strip()]))
            c.eq("the six addresses", got, sorted(a for _, a in many))
            r = ask("198.51.100.1")
            c.eq("reverse lookup", (r.returncode, r.stdout),
                 (0, server + "Name:       router.test\nAddress:    198.51.100.1\n"))
            r = ask("198.51.100.99")
            c.eq("an address without a name", (r.returncode, r.stdout),
                 (1, server + "*** Unknown host\n"))
            r = ask("nosuch.test")
            c.eq("a name that does not exist", (r.returncode, r.stdout, r.stderr),
                 (1, server, "nslookup: nosuch.test: Unknown host\n"))
            r = ask("router.test", "127.0.0.1", resolv="nameserver 198.51.100.250\n")
            c.eq("a server on the command line", (r.returncode, r.stdout),
                 (0, server + "Name:       router.test\nAddress:    198.51.100.1\n"))
            r = ask("router.test", "dns.test")
            c.eq("a server that is not a dotted quad is ignored", r.returncode, 0)
            r = ask("router.test", resolv="nameserver ::1\n")
            c.true("a first server that is not IPv4 prints as 0.0.0.0",
                   r.stdout.startswith("Server:") or r.stdout.startswith("*** Unknown host\n"),
                   r.stdout + r.stderr)
            c.true("  ...and never as garbage", "0.0.0.0" in r.stdout
                   or r.stdout.startswith("*** Unknown host\n"), r.stdout)
            for args in ([], ["-x"], ["-"], ["a", "b", "c"]):
                r = ask(*args)
                c.true(f"usage for {args}", r.returncode == 1
                       and "\nUsage: nslookup [HOST] [SERVER]\n" in r.stderr, r.stderr)
        finally:
            dns.stop()
    return c.status()


if __name__ == "__main__":
    sys.exit(main())
