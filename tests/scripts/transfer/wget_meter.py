#!/usr/bin/env python3
# The progress meter on a real pty: its line with the bar, the size and the ETA; the
# stalled state of a server that stops sending; no bar on a narrow terminal; and no
# meter at all when quiet, for -O - or when standard error is not a terminal.
# label: script
import os
import re

from _wget import SLOW, WGET, check, crashed, finish, read, run, scratch
import peers
import ptydrive

tmp = scratch("meter")
www = os.path.join(tmp, "www")
os.makedirs(www)


def on_pty(args, cols=80, timeout=30):
    return ptydrive.run([WGET] + args, cols=cols, on_pty="2", cwd=tmp, timeout=timeout * SLOW,
                        env={"http_proxy": "", "ftp_proxy": ""})


try:
    with peers.HttpPeer(www, lifetime=120 * SLOW) as h:
        base = f"http://127.0.0.1:{h.port}"
        # 80 columns: a bar of 29; 2000000 bytes show as 1953 KB.
        r = on_pty(["-O", "big.out", base + "/bytes/2000000"])
        lines = r.pty.split("\r")
        final = lines[-1]
        want = re.compile(r"big\.out              100% \|\*{29}\|  1953 KB (   --:--|   00:0\d) ETA\n$")
        check("final meter line", r.status == ("exit", 0) and want.match(final), repr(r.pty[-300:]))
        check("one line, redrawn with CR", r.pty.count("\n") == 1 and r.pty.startswith("\r"), repr(r.pty[:200]))
        check("body intact", os.path.getsize(os.path.join(tmp, "big.out")) == 2000000)
        check("Connecting line on stdout", r.stdout.startswith(b"Connecting to 127.0.0.1[127.0.0.1]:"), r.stdout)

        # A chunked body has no total: 100% and no ETA; a small size has no unit letter.
        r = on_pty(["-O", "c.out", base + "/chunked"])
        check("chunked meter", r.status == ("exit", 0) and
              re.search(r"\rc\.out                100% \|\*{29}\|    20    (   --:--) ETA\n$", r.pty),
              repr(r.pty))

        # Narrow: width - 51 is not above 0, no bar.
        r = on_pty(["-O", "n.out", base + "/plain"], cols=51)
        check("no bar at 51 columns", r.status == ("exit", 0) and
              re.search(r"\rn\.out                100%     12    (   --:--|   00:00) ETA\n$", r.pty),
              repr(r.pty))

        # A server that sends one byte, then nothing for 7 seconds: " - stalled -".
        r = on_pty(["-O", "s.out", base + "/slow/7"], timeout=40)
        check("stalled", r.status == ("exit", 0) and " - stalled -" in r.pty and
              read(os.path.join(tmp, "s.out")) == b"slow body\n", repr(r.pty[-400:]))
        check("stalled line", re.search(r"s\.out                 10% \|\*{2} {27}\|     1     - stalled -",
                                        r.pty), repr(r.pty[-400:]))

        # While the rate is 0 (1 byte in 2 s) there is no ETA, never a division by it.
        check("rate 0: no ETA", re.search(r"\|     1 {4}   --:-- ETA", r.pty), repr(r.pty[-400:]))

        # A paced body of known length: the percentage grows and an ETA is shown.
        r = on_pty(["-O", "e.out", base + "/paced/100000/4"], timeout=40)
        etas = re.findall(r"e\.out +(\d+)% \|\**\s*\| +\d+ [ KMGTP][ B] +(\d\d:\d\d|--:--) ETA", r.pty)
        check("paced: ETA counted down", r.status == ("exit", 0) and
              any(e != "--:--" and p != "100" for p, e in etas), repr(r.pty[-600:]))
        check("paced: percentages grow", [int(p) for p, _ in etas] == sorted(int(p) for p, _ in etas)
              and etas and etas[-1][0] == "100", etas)

        # No meter: -q, -O -, and standard error not a terminal.
        for what, args in [("-q", ["-q", "-O", "q.out"]), ("-O -", ["-O", "-"])]:
            r = on_pty(args + [base + "/bytes/200000"])
            check(f"no meter with {what}", r.status == ("exit", 0) and r.pty == "", repr(r.pty))
        r = run(["-O", "p.out", base + "/bytes/200000"], tmp)
        check("no meter when stderr is a pipe", r.returncode == 0 and r.stderr == b"", r)
except BaseException:
    crashed()
finally:
    finish()
