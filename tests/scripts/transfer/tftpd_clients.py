#!/usr/bin/env python3
# label: namespace
"""Who may upload to our tftpd, in two network namespaces joined by a veth link: the
server's side holds 198.51.100.1/24; the client's side 198.51.100.2/24 (the server's
own network) and 203.0.113.2/24 (a routed network). By default a sender on the network
of the interface the request arrived on is served and the other gets ERROR 2 "Access
violation" before anything else happens; -a ADDRESS[/BITS] names the allowed senders
instead. Every sender is logged.
"""

import os
import shutil
import sys
import tempfile

import zxrun
from nsbox import Lab
from _tftp_common import PYTHON_CLIENT, check, finish
from _tftpd_common import Server

CLIENT = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 0))
s.settimeout(3)
s.sendto(b"\0\2file\0octet\0", ("198.51.100.1", int(sys.argv[2])))
try:
    print(s.recvfrom(600)[0].hex())
except socket.timeout:
    print("none")
"""


def main():
    if os.geteuid() != 0 or not shutil.which("ip"):
        print("SKIP: needs root and ip for network namespaces")
        return zxrun.SKIP
    tmp = tempfile.mkdtemp(prefix="zr-tftpd-ns-")
    try:
        with Lab(prefix=f"zr-tftpd-{os.getpid()}") as lab:
            lab.node("srv")
            lab.node("cli")
            s_if, c_if = lab.veth("srv", "cli", "198.51.100.1/24", "198.51.100.2/24")
            lab.run("cli", ["ip", "addr", "add", "203.0.113.2/24", "dev", c_if], check=True)
            lab.run("srv", ["ip", "route", "add", "203.0.113.0/24", "dev", s_if], check=True)
            prefix = ["ip", "netns", "exec", lab.ns("srv")]
            for name, args, source, want in [
                ("default: the arrival network is served", [], "198.51.100.2", "00040000"),
                ("default: a routed network is refused", [], "203.0.113.2",
                 "00050002" + b"Access violation\0".hex()),
                ("-a NETWORK serves that network", ["-a", "203.0.113.0/24"], "203.0.113.2",
                 "00040000"),
                ("-a NETWORK refuses the others", ["-a", "203.0.113.0/24"], "198.51.100.2",
                 "00050002" + b"Access violation\0".hex()),
                ("-a ADDRESS", ["-a", "198.51.100.2"], "198.51.100.2", "00040000"),
            ]:
                d = tempfile.mkdtemp(dir=tmp)
                with Server(d, args, host="198.51.100.1", prefix=prefix) as srv:
                    r = lab.run("cli", [PYTHON_CLIENT, "-c", CLIENT, source, str(srv.port)],
                                capture_output=True)
                    if want == "00040000":
                        # the upload itself is not part of this test
                        out, err, rc = "", "", 0
                    else:
                        out, err, rc = srv.finish(timeout=10)
                got = r.stdout.strip()
                logged = f"request from {source}:" in err
                check(name, got == want and (want == "00040000" or logged),
                      repr((got, out, err)))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
