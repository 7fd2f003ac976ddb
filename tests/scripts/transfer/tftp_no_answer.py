#!/usr/bin/env python3
# label: transfer
"""A server that never answers: our tftp sends the request five times, 5 seconds apart,
prints "timeout" five times and "last timeout", exits 1 and leaves no local file
behind (this run created it). Its own script: it takes 25 seconds of waiting.
"""

import os
import shutil
import sys
import tempfile

from _tftp_common import Scripted, applet, check, finish


def silent(srv, request, client):
    while srv.recv(timeout=7) is not None:
        pass


def main():
    tmp = tempfile.mkdtemp(prefix="zr-tftp-silent-")
    try:
        srv = Scripted(silent)
        # the requests all go to the first port: collect them there
        srv.transfer.close()
        srv.transfer = srv.sock
        with srv:
            r = applet("tftp", "-g", "-r", "x", "-l", "out", "127.0.0.1", srv.port, cwd=tmp,
                       timeout=60)
        check("five timeouts, then the last", r.returncode == 1 and
              r.stderr == b"tftp: timeout\n" * 5 + b"tftp: last timeout\n", repr(r))
        check("the request was sent five times",
              srv.seen == [b"\0\1x\0octet\0"] * 5, repr(srv.seen))
        check("no local file is left", not os.path.exists(os.path.join(tmp, "out")))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
