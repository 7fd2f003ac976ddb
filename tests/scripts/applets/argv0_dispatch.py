#!/usr/bin/env python3
# label: applets
"""The applet is chosen by argv[0]: one leading "-" (a login shell) is dropped, then only the
last path component counts; a name not in the table acts as zentrix. Checked with argv[0]
set freely, which a link in a directory cannot do (a leading "-", a trailing "/")."""

import re
import subprocess
import sys

import zxrun

FTPGET_USAGE = (
    "\n\nUsage: ftpget [options] remote-host local-file remote-file\n\n"
    "Retrieve a remote file via FTP.\n\nOptions:\n"
    "\t-c, --continue         Continue a previous transfer\n"
    "\t-v, --verbose          Verbose\n"
    "\t-u, --username         Username to be used\n"
    "\t-p, --password         Password to be used\n"
    "\t-P, --port             Port number to be used\n\n")
USAGE, LISTING, NO_HELP = "usage", "listing", "nohelp"

# (argv[0], arguments, what is expected on stderr, status, applet the case needs)
CASES = [
    ("-/x/y/ftpget", ["--help"], USAGE, 1, "ftpget"),
    ("/x/y/ftpget", ["--help"], USAGE, 1, "ftpget"),
    ("-ftpget", ["--help"], USAGE, 1, "ftpget"),
    ("ftpget", ["-x", "host", "a", "b"], "", 0, "ftpget"),
    ("-/x/y/ftpget", ["-x", "host"], "", 0, "ftpget"),
    ("x/-ftpget", ["--help"], LISTING, 0, None),      # the dash is only dropped at the start
    ("--ftpget", ["--help"], LISTING, 0, None),       # only one dash is dropped
    ("/x/y/", ["--help"], LISTING, 0, None),          # empty last component: no applet
    ("-", [], LISTING, 0, None),
    ("FTPGET", [], LISTING, 0, None),                 # whole, exact names only
    ("ftpge", [], LISTING, 0, None),
    ("/x/nosuch", ["ftpget", "--help"], USAGE, 1, "ftpget"),
    ("/x/nosuch", ["nosuch2"], "nosuch2: applet not found\n", 1, None),
    ("-/x/zentrix", ["ftpget", "--help"], USAGE, 1, "ftpget"),
    ("-/bin/sh", ["--help"], NO_HELP, 1, "sh"),
    ("/sbin/init", ["--help"], "init-usage", 1, "init"),
]


def expected(kind, banner):
    if kind == USAGE:
        return banner + FTPGET_USAGE
    if kind == NO_HELP:
        return banner + "\n\nNo help available.\n\n"
    return kind


def main():
    names = zxrun.applet_names()
    failures = ran = 0
    for argv0, args, want_err, want_rc, needs in CASES:
        label = f"argv[0]={argv0!r} {' '.join(args)}".rstrip()
        if needs and needs not in names:
            print(f"skip {label}: no {needs} applet in this build")
            continue
        ran += 1
        argv, exe = zxrun.command(argv0, args)
        r = subprocess.run(argv, executable=exe, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=20 if zxrun.emulator() else 5)
        err = r.stderr.decode("utf-8", "replace")
        banner = err.split("\n", 1)[0]
        if want_err == LISTING:
            ok = err == zxrun.expected_listing(names, banner, 80)
        elif want_err == "init-usage":
            ok = err.startswith(banner + "\n\nUsage: init ")
        else:
            ok = err == expected(want_err, banner)
        if want_err not in ("", ) and want_err != "nosuch2: applet not found\n":
            ok = ok and re.fullmatch(zxrun.BANNER_RE, banner) is not None
        ok = ok and r.returncode == want_rc and r.stdout == b""
        if ok:
            print(f"ok   {label}")
        else:
            failures += 1
            print(f"FAIL {label}: status {r.returncode} (want {want_rc})\n  stderr {err!r}\n"
                  f"  stdout {r.stdout!r}")
    if not ran:
        return zxrun.SKIP
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
